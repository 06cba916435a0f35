// The reminder commands of the pages and the side-car's reminder requests:
// thin layers that read their arguments, call the reminder operations on
// the companion's folder and wake the scheduler after a change.
#pragma once

#include "brain/client.hpp"
#include "core/command.hpp"
#include "brain/host_context.hpp"
#include "core/json_io.hpp"

#include <string_view>

namespace tovel {

// The argument check of the record "Schedule".
ReadError check_schedule_record(const json& value);

CommandResult cmd_list_reminders(CommandCall& call);
CommandResult cmd_edit_reminder(CommandCall& call);
CommandResult cmd_manage_reminder(CommandCall& call);

// host.reminder_create, _list, _edit and _manage, after the dispatcher has
// resolved the token and checked that reminders are on.
BrainResult host_reminder_create(HostContext& context, const json& params, std::string_view token,
                                 const TokenEntry& conversation);
BrainResult host_reminder_list(HostContext& context);
BrainResult host_reminder_edit(HostContext& context, const json& params);
BrainResult host_reminder_manage(HostContext& context, const json& params);

}  // namespace tovel
