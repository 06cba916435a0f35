// The tools of outside services: the MCP servers the user switched on and
// the catalogue tools the user accepted, as the chat request's
// "mcpServers" lists them. The host confirms each server before it is
// reached and each call before it runs.
#pragma once

#include "tools/toolbox.hpp"

#include "core/cancel.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace sidecar::tools {

// At most this many services are reached in one turn.
constexpr std::size_t kMaxServices = 16;

// Reaches every listed service at once and offers the tools of those that
// answer; the ones that cannot be reached are named to the pages.
void add_service_tools(Toolbox& box, ToolTurn& turn, const nlohmann::json& servers);

// Reaches one of the user's own servers ({name, url, args}) and counts its
// tools: {"tools": n}, or nothing with `error` set. The session is kept for
// the next turn. Catalogue tools are not probed here.
std::optional<std::size_t> probe_service(const nlohmann::json& server, CancelToken* cancel, std::string& error);

// A tool name every model protocol accepts, from the service's own:
// letters, digits, "_" and "-", at most 64 characters.
std::string model_tool_name(std::size_t service, const std::string& tool);

}  // namespace sidecar::tools
