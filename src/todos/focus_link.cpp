#include "todos/focus_link.hpp"

#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "core/json_io.hpp"
#include "core/task_pool.hpp"
#include "focus/commands.hpp"
#include "focus/focus.hpp"
#include "todos/due.hpp"
#include "todos/rows.hpp"

#include <algorithm>
#include <cstdint>

namespace tovel {

namespace {

using namespace todo_rows;
using Error = std::optional<std::string>;

json item_or_null(const std::optional<TodoItem>& item) { return item ? json(todo_item_json(*item)) : json(nullptr); }

}  // namespace

std::optional<std::string> focused_todo_id(Database& db, TodoDay today, std::optional<TodoItem>& out) {
  Statement read;
  if (Error error = db.prepare("SELECT todo FROM focus_on WHERE one=1", read)) return error;
  bool has_row = false;
  if (Error error = read.step(has_row)) return error;
  const std::optional<std::int64_t> id = has_row ? optional_int(read, 0) : std::nullopt;
  read = Statement();
  if (!id) {
    out.reset();
    return std::nullopt;
  }
  TodoItem item;
  if (Error error = load_todo(db, *id, today, item)) return error;
  out = std::move(item);
  return std::nullopt;
}

std::optional<std::string> save_focus_on(Database& db, std::optional<std::int64_t> id) {
  return run(db, "INSERT INTO focus_on(one,todo) VALUES(1,?) ON CONFLICT(one) DO UPDATE SET todo=excluded.todo",
             [&](Statement& s) { bind_opt(s, 1, id); });
}

std::optional<std::string> focus_candidates(Database& db, const TodoClock& clock, std::vector<TodoItem>& out) {
  if (Error error = roll_repeating_todos(db, clock)) return error;
  std::optional<TodoItem> focused;
  if (Error error = focused_todo_id(db, clock.today, focused)) return error;
  const std::optional<std::int64_t> focus_id = focused ? std::optional(focused->id) : std::nullopt;
  std::vector<TodoItem> all;
  if (Error error = query_todos(db, clock.today, all)) return error;
  std::vector<TodoItem> kept;
  for (TodoItem& item : all) {
    const bool in_focus = focus_id && item.id == *focus_id && item.group != TodoGroup::Done;
    if (item.group == TodoGroup::Today || in_focus) kept.push_back(std::move(item));
  }
  if (focus_id)
    std::stable_sort(kept.begin(), kept.end(), [&](const TodoItem& a, const TodoItem& b) {
      return a.id == *focus_id && b.id != *focus_id;
    });
  if (kept.size() > 3) kept.resize(3);
  out = std::move(kept);
  return std::nullopt;
}

std::optional<std::string> log_focus_spent(Database& db, std::int64_t at) {
  return run(db,
             "INSERT OR REPLACE INTO spent(at,todo,title) SELECT ?,id,title FROM todos\n"
             "WHERE id=(SELECT todo FROM focus_on WHERE one=1)",
             [&](Statement& s) { s.bind_int(1, at); });
}

std::optional<std::string> add_focus_tomato(Database& db) {
  return run(db, "UPDATE todos SET tomatoes=tomatoes+1 WHERE id=(SELECT todo FROM focus_on WHERE one=1)",
             [](Statement&) {});
}

std::optional<std::string> query_spent(Database& db, std::int64_t from,
                                       std::vector<std::pair<std::int64_t, std::string>>& out) {
  Statement read;
  if (Error error = db.prepare("SELECT at,title FROM spent WHERE at>=? ORDER BY at", read)) return error;
  read.bind_int(1, from);
  out.clear();
  for (;;) {
    bool has_row = false;
    if (Error error = read.step(has_row)) return error;
    if (!has_row) return std::nullopt;
    if (Error error = row_type_error(read, {{"at", ColumnType::Integer}, {"title", ColumnType::Text}})) {
      out.clear();
      return error;
    }
    out.emplace_back(read.column_int(0), read.column_text(1));
  }
}

std::optional<std::string> todo_focus_set(App& app, std::optional<std::int64_t> id) {
  Database db;
  if (Error error = open_todo_store(app, db)) return error;
  if (id) {
    TodoItem item;
    if (Error error = load_todo(db, *id, todo_now().today, item)) return error;
  }
  if (Error error = save_focus_on(db, id)) return error;
  emit_todos_changed(app);
  return std::nullopt;
}

void on_focus_moment(const std::filesystem::path& folder, std::string_view payload_text) {
  json payload;
  if (parse_json(payload_text, payload)) payload = nullptr;
  const json* moment = payload.is_object() && payload.contains("moment") ? &payload["moment"] : nullptr;
  const json* ended = payload.is_object() && payload.contains("ended") ? &payload["ended"] : nullptr;
  Database db;
  if (open_todos_db(folder, db)) return;
  bool changed = false;
  const json* at = ended && ended->is_object() && ended->contains("at") ? &(*ended)["at"] : nullptr;
  std::int64_t start = 0;
  if (at && !read_value(*at, start)) changed = !log_focus_spent(db, start);
  if (moment && moment->is_string() && (*moment == "Finished" || *moment == "FinishedAway"))
    changed = !add_focus_tomato(db) || changed;
  if (changed) emit_all("todos-changed", nullptr);
}

void link_todos_to_focus(App& app, const std::filesystem::path& folder) {
  if (!app.try_state<Focus>()) return;
  listen_focus_changes(app, [folder](const json& payload) {
    // The ticker announces on the main thread; the database waits elsewhere.
    spawn_blocking_raw([folder, text = payload.dump()] { on_focus_moment(folder, text); });
  });
}

CommandResult cmd_todo_focus_set(CommandCall& call) {
  if (Error error = todo_focus_set(call.app, call.opt_i64("id"))) return CommandResult::failure(*error);
  return CommandResult::success(nullptr);
}

CommandResult cmd_todo_focus(CommandCall& call) {
  if (Error error = todo_focus_set(call.app, call.opt_i64("id"))) return CommandResult::failure(*error);
  return CommandResult::success(focus_start(call.app, std::nullopt));
}

CommandResult cmd_todo_focus_state(CommandCall& call) {
  Database db;
  if (Error error = open_todo_store(call.app, db)) return CommandResult::failure(*error);
  const TodoClock clock = todo_now();
  std::vector<TodoItem> candidates;
  if (Error error = focus_candidates(db, clock, candidates)) return CommandResult::failure(*error);
  std::optional<TodoItem> current;
  if (Error error = focused_todo_id(db, clock.today, current)) return CommandResult::failure(*error);
  json list = json::array();
  for (const TodoItem& item : candidates) list.push_back(json(todo_item_json(item)));
  return CommandResult::success(json{{"current", item_or_null(current)}, {"candidates", std::move(list)}});
}

CommandResult cmd_todo_spent(CommandCall& call) {
  Database db;
  if (Error error = open_todo_store(call.app, db)) return CommandResult::failure(*error);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  if (Error error = query_spent(db, call.i64("from"), rows)) return CommandResult::failure(*error);
  json list = json::array();
  for (const auto& [at, title] : rows) list.push_back(json{{"at", at}, {"title", title}});
  return CommandResult::success(std::move(list));
}

CommandResult cmd_todo_start_from_menu(CommandCall& call) {
  std::vector<TodoItem> candidates;
  {
    Database db;
    if (Error error = open_todo_store(call.app, db)) return CommandResult::failure(*error);
    if (Error error = focus_candidates(db, todo_now(), candidates)) return CommandResult::failure(*error);
  }
  if (!candidates.empty()) {
    if (Error error = show_bubble(call.app, json{{"mode", "todo"}, {"todo", "pick"}, {"at", chat_now_ms()}}, true))
      return CommandResult::failure(*error);
    return CommandResult::success(nullptr);
  }
  if (Error error = todo_focus_set(call.app, std::nullopt)) return CommandResult::failure(*error);
  focus_start(call.app, std::nullopt);
  return CommandResult::success(nullptr);
}

BrainResult host_focus_request(App& app, const json& params) {
  auto member = [&](const char* key) -> const json* {
    if (!params.is_object()) return nullptr;
    const auto found = params.find(key);
    return found == params.end() ? nullptr : &*found;
  };
  const json* action_value = member("action");
  const std::string action = action_value && action_value->is_string() ? action_value->get<std::string>() : "";
  std::int64_t todo_id = 0;
  const json* todo = member("todo_id");
  if (todo && action == "start" && !read_value(*todo, todo_id))
    if (auto error = todo_focus_set(app, todo_id)) return BrainResult::failure(std::move(*error));
  std::optional<std::uint32_t> minutes;
  if (const json* given = member("minutes")) {
    if (given->is_number_unsigned())
      minutes = static_cast<std::uint32_t>(std::min<std::uint64_t>(given->get<std::uint64_t>(), UINT32_MAX));
    else if (given->is_number_integer() && given->get<std::int64_t>() >= 0)
      minutes = static_cast<std::uint32_t>(std::min<std::int64_t>(given->get<std::int64_t>(), UINT32_MAX));
  }
  json answer;
  if (auto error = focus_tool(app, action, minutes, answer)) return BrainResult::failure(std::move(*error));
  return BrainResult::success(std::move(answer));
}

}  // namespace tovel
