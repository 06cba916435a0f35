// The program's command table, its index and the command hook that start-up
// sets; how a row's signature reads is in core/command_spec.hpp.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command_spec.hpp"
#include "core/dispatch.hpp"

#include <span>

namespace tovel {

// The program's 221 commands, grouped by owning subsystem.
std::span<const CommandSpec> command_table();
// The record readers that the owning subsystems provide for arguments.
std::span<const RecordReaderEntry> record_readers();

// The index of the program's table.
const CommandIndex& command_index();

// The program's table as a command hook: false, with `call` untouched, only
// when no row with a handler has the call's name (see invoke_dispatch_with).
bool invoke_dispatch(App& app, Invocation& call);

// The program's command hook: the shell's own dialog and window-drag calls,
// which never reach the table, then the table.
bool route_command(App& app, Invocation& call);

}  // namespace tovel
