// The pages' commands over the user's MCP servers (add, replace or remove a
// server, switch it on or off, forget a permission, read everything), the
// shared save-and-swap behind the changing ones, and what other parts read
// of the tool state: a copy of the configuration, the web-reader test and
// the answer to the side-car's host.mcpConnection.
#pragma once

#include "brain/client.hpp"
#include "core/command.hpp"
#include "tools/external.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace tovel {

struct Companion;

// A copy of the configuration in force, taken under its lock; an empty one
// when the context has no tool state.
Config external_config_snapshot(HostContext& context);

// Whether the grant is the built-in web reader's for one http(s) address
// without credentials. Never fails.
bool is_web_read_grant(const Grant& grant);

// Saves `next` and makes it the configuration in force, after dropping the
// enabled copies and grants of servers that are no longer configured and
// the pending approvals that are no longer allowed. `config_lock` holds the
// state's configuration lock on entry and is released on every return. A
// failed save changes nothing and returns its text.
std::optional<std::string> commit_config(ExternalState& state, std::unique_lock<std::mutex>& config_lock,
                                         Config next);

// Asks the side-car to close its connection to the server or catalogue tool
// called `name`. Success when no side-car runs; otherwise waits for the
// answer (up to the ordinary request limit), so never on the main thread.
std::optional<std::string> send_disconnect_mcp(Companion& companion, const std::string& name);

// host.mcpConnection {server}: {} when an identical server is switched on.
BrainResult host_mcp_connection(HostContext& context, const json& params);

// set_mcp and enable_mcp wait for the side-car: they must run as tasks.
CommandResult cmd_set_mcp(CommandCall& call);
CommandResult cmd_enable_mcp(CommandCall& call);
// probe_mcp {server}: {tools: n} once the side-car has reached a server that
// is switched on, or why it could not. Waits for the side-car.
CommandResult cmd_probe_mcp(CommandCall& call);
CommandResult cmd_revoke_tool(CommandCall& call);
CommandResult cmd_external_config(CommandCall& call);

}  // namespace tovel
