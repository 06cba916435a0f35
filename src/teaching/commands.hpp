// The page commands of action teaching. Each reads its arguments, calls one
// operation with the data folder and, after a change, refreshes the pet
// window so that every page receives the new state before the reply.
#pragma once

#include "core/command.hpp"

namespace tovel {

CommandResult cmd_accept_draft(CommandCall& call);
CommandResult cmd_discard_draft(CommandCall& call);
CommandResult cmd_forget_custom(CommandCall& call);
CommandResult cmd_revert_custom(CommandCall& call);
CommandResult cmd_version_layer(CommandCall& call);
CommandResult cmd_set_action_plan(CommandCall& call);
CommandResult cmd_saved_actions(CommandCall& call);
CommandResult cmd_read_saved_action(CommandCall& call);
CommandResult cmd_use_saved_action(CommandCall& call);
CommandResult cmd_delete_saved_action(CommandCall& call);
CommandResult cmd_read_action_image(CommandCall& call);

}  // namespace tovel
