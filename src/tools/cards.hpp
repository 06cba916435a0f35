// Tool cards: an outside agent's proposal, delivered through the inbox, that
// the assistant may use one tool of a small built-in catalogue of remote MCP
// services. This module owns the catalogue, the database tool-cards.sqlite3
// in the data folder (pending proposals and the accepted tools), receiving
// one delivered card, and the decision file that answers the agent.
//
// The database has no lock of the program's own: every operation opens its
// own connection and SQLite's file locking, with a 3 s busy time-out,
// serialises writers. Everything here blocks on files.
#pragma once

#include "core/database.hpp"
#include "core/json_io.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// The catalogue rows {id, name, use, url, data, auth, site, tools}, parsed
// once on first use from the text compiled into the program.
const std::vector<json>& builtin_tool_catalogue();

// The row whose `id` is exactly `id` into `out` (pointing into the
// catalogue), else host.toolNotListed.
std::optional<std::string> catalog_entry(std::string_view id, const json*& out);

// A connection to tool-cards.sqlite3 of `data_dir` with its two tables in
// place; SQLite's default rollback journal, no PRAGMA. The database's error
// text on failure.
std::optional<std::string> open_tool_cards_db(const std::filesystem::path& data_dir, Database& out);

// Whether the tools row of `id` is switched on; no row is false.
std::optional<std::string> tool_enabled(const std::filesystem::path& data_dir, std::string_view id, bool& out);

// Checks the delivery folder `folder` (named `name`, "tool-" and 32 hex
// digits) and records its card as a pending proposal. `id` receives the
// card's catalogue id. A ticket already recorded keeps its stored row and
// still succeeds. The failure text is a host message or the database's.
std::optional<std::string> receive_tool_card(const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                                             std::string_view name, std::string& id);

// One short plain sentence of letters, a few punctuation marks and spaces:
// no digits, links or accounts.
bool is_plain_reason(std::string_view text);

// What the agent reads back for a card, as the inbox receipt (status
// "received") and as the decision file ("enabled" or "discarded").
ordered_json tool_card_answer(std::string_view id, std::string_view status, std::string_view ticket);

// Writes inbox/.decision-<ticket>.json of `data_dir`.
std::optional<std::string> write_tool_decision(const std::filesystem::path& data_dir, std::string_view id,
                                               std::string_view status, std::string_view ticket);

}  // namespace tovel
