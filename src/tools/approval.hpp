// Whether the side-car may run a tool of the user's MCP servers or read a
// web page: answered at once where the configuration decides, otherwise by
// asking the user in the bubble and waiting a limited time for the answer.
// The questions wait in the pending-approval table of the tool state.
#pragma once

#include "brain/client.hpp"
#include "core/command.hpp"
#include "brain/host_context.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// How long a question waits for the user.
inline constexpr std::chrono::milliseconds kApprovalWait{120'000};

// Decides one host.authorize request {token, ticket, grant, summary} and
// sets `allowed`. A question goes out as "approval.ask" through `notify`
// (the side-car notifications' path) and is always followed by
// "approval.closed"; the call then blocks for up to `wait`, holding no lock.
// A failure text means the request was malformed or its ticket is already
// waiting; `allowed` is then false.
std::optional<std::string> authorize_tool(HostContext& context, const json& params, const BrainEventCallback& notify,
                                          std::chrono::milliseconds wait, bool& allowed);

// The user's answer to the question `id`: "once", "deny" or "always"
// (which also stores a web-reader grant for good).
std::optional<std::string> approve_tool(HostContext& context, std::string_view id, std::string_view choice);

// Ends every question of the conversation `token` as not allowed.
void cancel_approvals(HostContext& context, std::string_view token);

// approve_tool {id, choice}: any window; null.
CommandResult cmd_approve_tool(CommandCall& call);

}  // namespace tovel
