// The page commands of the to-do list: each opens its own connection to the
// store in the companion folder, runs one store operation and announces a
// change with todos-changed.
#pragma once

#include "core/command.hpp"

namespace tovel {

CommandResult cmd_todo_list(CommandCall& call);
CommandResult cmd_todo_add(CommandCall& call);
CommandResult cmd_todo_update(CommandCall& call);
CommandResult cmd_todo_remove(CommandCall& call);
CommandResult cmd_todo_complete(CommandCall& call);
CommandResult cmd_todo_reopen(CommandCall& call);
CommandResult cmd_todo_move(CommandCall& call);
CommandResult cmd_todo_ai_ready(CommandCall& call);
CommandResult cmd_todo_today_from_menu(CommandCall& call);

}  // namespace tovel
