#include "tools/card_commands.hpp"

#include "brain/api_keys.hpp"
#include "brain/companion.hpp"
#include "tools/external_commands.hpp"
#include "core/locale.hpp"
#include "core/settings.hpp"
#include "tools/cards.hpp"

#include <utility>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCatalogPrefix = "catalog:";

bool is_bearer(const json& row) { return row.at("auth") == "bearer"; }

// The data folder of the calling application, or the failure of a command
// called before the settings exist.
std::optional<std::string> data_dir_of(const CommandCall& call, fs::path& out) {
  const State* state = call.app.try_state<State>();
  if (!state) return "state `State` is not managed for command `" + std::string(call.name) + "`";
  out = state->data_dir;
  return std::nullopt;
}

// Runs `sql`, which binds the tool id as its last parameter and maybe a
// truth value before it.
std::optional<std::string> run_on_tool(Database& db, const char* sql, std::string_view id,
                                       std::optional<bool> enabled = std::nullopt) {
  Statement statement;
  if (auto error = db.prepare(sql, statement)) return error;
  int index = 1;
  if (enabled) statement.bind_int(index++, *enabled ? 1 : 0);
  statement.bind_text(index, id);
  return statement.run();
}

// The key that accepting a bearer card uses: the one typed, checked and
// stored, or the one stored before.
std::optional<std::string> settle_bearer_key(std::string_view id, const std::optional<std::string>& typed) {
  const std::string account = catalog_tool_account(id);
  if (typed && !typed->empty()) {
    std::string key;
    if (auto error = key_text_check(*typed, key)) return error;
    return model_key_save(account, key);
  }
  std::optional<std::string> stored;
  if (auto error = model_key_read(account, stored)) return error;
  if (!stored || stored->empty()) return host_message("host.enterKey");
  return std::nullopt;
}

// Forgets the stored key of a deleted bearer tool.
std::optional<std::string> forget_bearer_key(std::string_view id) {
  const std::string account = catalog_tool_account(id);
  std::optional<std::string> stored;
  if (auto error = model_key_read(account, stored)) return error;
  if (!stored) return std::nullopt;
  return model_key_clear(account);
}

}  // namespace

std::string catalog_tool_account(std::string_view id) { return "catalog-tool-" + std::string(id); }

std::optional<std::string> catalog_tool_connection(const fs::path& data_dir, std::string_view id, json& out) {
  const json* row = nullptr;
  if (auto error = catalog_entry(id, row)) return error;
  bool enabled = false;
  if (auto error = tool_enabled(data_dir, id, enabled)) return error;
  if (!enabled) return host_message("host.toolOff");
  json key = nullptr;
  if (is_bearer(*row)) {
    std::optional<std::string> stored;
    if (auto error = model_key_read(catalog_tool_account(id), stored)) return error;
    if (!stored || stored->empty()) return host_message("host.reenterKey");
    key = std::move(*stored);
  }
  out = json{{"url", row->at("url")}, {"name", row->at("name")}, {"tools", row->at("tools")}, {"key", key}};
  return std::nullopt;
}

std::optional<std::string> catalog_tool_allowed(const fs::path& data_dir, std::string_view id, std::string_view tool,
                                                bool& out) {
  bool enabled = false;
  if (auto error = tool_enabled(data_dir, id, enabled)) return error;
  out = false;
  if (!enabled) return std::nullopt;
  const json* row = nullptr;
  if (auto error = catalog_entry(id, row)) return error;
  for (const json& name : row->at("tools"))
    if (name.get_ref<const std::string&>() == tool) out = true;
  return std::nullopt;
}

std::optional<std::string> enabled_catalog_tools(const fs::path& data_dir, json& out) {
  Database db;
  if (auto error = open_tool_cards_db(data_dir, db)) return error;
  Statement select;
  if (auto error = db.prepare("SELECT id FROM tools WHERE enabled=1", select)) return error;
  json entries = json::array();
  for (;;) {
    bool has_row = false;
    if (auto error = select.step(has_row)) return error;
    if (!has_row) break;
    const std::string id = select.column_text(0);
    const json* row = nullptr;
    if (catalog_entry(id, row)) continue;
    entries.push_back(json{{"name", std::string(kCatalogPrefix) + id}, {"url", row->at("url")}, {"args", json::array()}});
  }
  out = std::move(entries);
  return std::nullopt;
}

BrainResult catalog_mcp_connection(const fs::path& data_dir, std::string_view id, std::string_view url,
                                   bool args_empty) {
  if (data_dir.empty()) return BrainResult::failure("缺少工具目录");
  json connection;
  if (auto error = catalog_tool_connection(data_dir, id, connection)) return BrainResult::failure(std::move(*error));
  // The side-car connects where the request says, so a key goes out only
  // for the catalogue's own address.
  if (connection.at("url") != url || !args_empty) return BrainResult::failure("工具地址不符");
  return BrainResult::success(std::move(connection));
}

BrainResult host_catalog_allowed(const fs::path& data_dir, const json& params) {
  const auto id = params.find("id");
  if (id == params.end() || !id->is_string()) return BrainResult::failure("缺少工具编号");
  if (data_dir.empty()) return BrainResult::failure("缺少工具目录");
  const auto tool = params.find("tool");
  const std::string name = tool != params.end() && tool->is_string() ? tool->get<std::string>() : std::string();
  bool allowed = false;
  if (auto error = catalog_tool_allowed(data_dir, id->get_ref<const std::string&>(), name, allowed))
    return BrainResult::failure(std::move(*error));
  return BrainResult::success(allowed);
}

CommandResult cmd_tool_cards(CommandCall& call) {
  if (call.window != "nesto") return CommandResult::failure(host_message("host.useSettings"));
  fs::path data_dir;
  if (auto error = data_dir_of(call, data_dir)) return CommandResult::outcome(std::move(error));
  Database db;
  if (auto error = open_tool_cards_db(data_dir, db)) return CommandResult::outcome(std::move(error));

  json pending = json::array();
  Statement cards;
  if (auto error = db.prepare("SELECT ticket,id,reason FROM proposals WHERE status='received' ORDER BY rowid", cards))
    return CommandResult::outcome(std::move(error));
  for (bool has_row = true;;) {
    if (auto error = cards.step(has_row)) return CommandResult::outcome(std::move(error));
    if (!has_row) break;
    pending.push_back(json{{"ticket", cards.column_text(0)}, {"id", cards.column_text(1)}, {"reason", cards.column_text(2)}});
  }

  json tools = json::array();
  Statement rows;
  if (auto error = db.prepare("SELECT id,enabled FROM tools ORDER BY id", rows))
    return CommandResult::outcome(std::move(error));
  for (bool has_row = true;;) {
    if (auto error = rows.step(has_row)) return CommandResult::outcome(std::move(error));
    if (!has_row) break;
    tools.push_back(json{{"id", rows.column_text(0)}, {"enabled", rows.column_int(1) != 0}});
  }
  return CommandResult::success(json{{"pending", std::move(pending)}, {"tools", std::move(tools)}});
}

CommandResult cmd_decide_tool_card(CommandCall& call) {
  if (call.window != "nesto") return CommandResult::failure(host_message("host.useSettings"));
  const std::string ticket = call.str("ticket");
  const bool enable = call.boolean("enable");
  const std::optional<std::string> key = call.opt_str("key");
  fs::path data_dir;
  if (auto error = data_dir_of(call, data_dir)) return CommandResult::outcome(std::move(error));
  Database db;
  if (auto error = open_tool_cards_db(data_dir, db)) return CommandResult::outcome(std::move(error));

  const std::string status = enable ? "enabled" : "discarded";
  std::string id;
  // BEGIN IMMEDIATE takes the write lock before the card is read, so a
  // second decision on the same card sees the first one's outcome.
  auto decide = [&]() -> std::optional<std::string> {
    Statement select;
    if (db.prepare("SELECT id,status FROM proposals WHERE ticket=?", select)) return host_message("host.cardGone");
    select.bind_text(1, ticket);
    bool has_row = false;
    if (select.step(has_row) || !has_row) return host_message("host.cardGone");
    id = select.column_text(0);
    const std::string stored = select.column_text(1);
    if (stored != "received") {
      if (stored == status) return std::nullopt;  // a repeat only rewrites the decision file
      return host_message("host.cardDone");
    }
    if (enable) {
      const json* row = nullptr;
      if (auto error = catalog_entry(id, row)) return error;
      if (is_bearer(*row)) {
        if (auto error = settle_bearer_key(id, key)) return error;
      }
      if (auto error = run_on_tool(db, "INSERT OR REPLACE INTO tools VALUES(?,1)", id)) return error;
    }
    Statement update;
    if (auto error = db.prepare("UPDATE proposals SET status=? WHERE ticket=?", update)) return error;
    update.bind_text(1, status).bind_text(2, ticket);
    return update.run();
  };
  if (auto error = transaction_immediate(db, decide)) return CommandResult::outcome(std::move(error));
  return CommandResult::outcome(write_tool_decision(data_dir, id, status, ticket));
}

CommandResult cmd_manage_catalog_tool(CommandCall& call) {
  if (call.window != "nesto") return CommandResult::failure(host_message("host.useSettings"));
  const std::string id = call.str("id");
  const std::string action = call.str("action");
  const json* row = nullptr;
  if (auto error = catalog_entry(id, row)) return CommandResult::outcome(std::move(error));
  fs::path data_dir;
  if (auto error = data_dir_of(call, data_dir)) return CommandResult::outcome(std::move(error));
  Database db;
  if (auto error = open_tool_cards_db(data_dir, db)) return CommandResult::outcome(std::move(error));

  // Enabling never creates a row: only an accepted card does.
  std::optional<std::string> changed;
  if (action == "enable" || action == "disable")
    changed = run_on_tool(db, "UPDATE tools SET enabled=? WHERE id=?", id, action == "enable");
  else if (action == "delete")
    changed = run_on_tool(db, "DELETE FROM tools WHERE id=?", id);
  else
    return CommandResult::failure(host_message("host.unknownAction"));
  if (changed) return CommandResult::outcome(std::move(changed));
  db.close();
  if (action == "enable") return CommandResult::success();

  std::optional<std::string> failure;
  if (Companion* companion = call.app.try_state<Companion>())
    failure = send_disconnect_mcp(*companion, std::string(kCatalogPrefix) + id);
  // A deleted tool's key goes even when the side-car could not be told: the
  // user asked for the tool to be forgotten.
  if (action == "delete" && is_bearer(*row)) {
    if (auto error = forget_bearer_key(id); error && !failure) failure = std::move(error);
  }
  return CommandResult::outcome(std::move(failure));
}

}  // namespace tovel
