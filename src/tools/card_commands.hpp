// The hub's commands over tool cards and accepted catalogue tools, and what
// the assistant side learns of catalogue tools: the enabled ones for every
// chat and task request, and the answers to the side-car's
// host.mcpConnection (for servers named "catalog:<id>") and
// host.catalogAllowed. Nothing is cached: every answer reads the current
// row of tool-cards.sqlite3.
//
// The key of a "bearer" tool lives only in the credential store, account
// "catalog-tool-<id>"; it leaves the host only in the connection answer.
#pragma once

#include "brain/client.hpp"
#include "core/command.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// The credential-store account of catalogue tool `id`.
std::string catalog_tool_account(std::string_view id);

// {url, name, tools, key} of an enabled catalogue tool; `key` is the stored
// key of a "bearer" tool, null otherwise. Fails with host.toolNotListed,
// host.toolOff, host.reenterKey, a key-store message or a database text.
std::optional<std::string> catalog_tool_connection(const std::filesystem::path& data_dir, std::string_view id,
                                                   json& out);

// Whether `tool` is one of the MCP tools of catalogue tool `id` while it is
// switched on (false while off).
std::optional<std::string> catalog_tool_allowed(const std::filesystem::path& data_dir, std::string_view id,
                                                std::string_view tool, bool& out);

// The side-car entries {name "catalog:<id>", url, args []} of the enabled
// catalogue tools; ids the catalogue does not know are left out.
std::optional<std::string> enabled_catalog_tools(const std::filesystem::path& data_dir, json& out);

// host.mcpConnection for a server named "catalog:<id>": the connection,
// handed out only when the request asks for the catalogue's own address
// with no arguments. `data_dir` empty: the host has no tool folder.
BrainResult catalog_mcp_connection(const std::filesystem::path& data_dir, std::string_view id,
                                   std::string_view url, bool args_empty);

// host.catalogAllowed {id, tool}: the boolean of catalog_tool_allowed.
BrainResult host_catalog_allowed(const std::filesystem::path& data_dir, const json& params);

// Commands of the hub window only. decide_tool_card and
// manage_catalog_tool use the credential store and wait for the side-car,
// so they must run as tasks, off the main thread.
CommandResult cmd_tool_cards(CommandCall& call);
CommandResult cmd_decide_tool_card(CommandCall& call);
CommandResult cmd_manage_catalog_tool(CommandCall& call);

}  // namespace tovel
