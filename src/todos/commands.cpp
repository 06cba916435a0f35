#include "todos/commands.hpp"

#include "brain/client.hpp"
#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "brain/companion.hpp"
#include "chat/tips.hpp"
#include "todos/due.hpp"
#include "core/locale.hpp"
#include "todos/todos.hpp"

#include <mutex>


namespace tovel {

namespace {

using Error = std::optional<std::string>;

TodoFields fields_of(const CommandCall& call) {
  TodoFields fields;
  // The dispatch has already checked the record.
  (void)read_value(call.value("fields"), fields);
  return fields;
}

CommandResult answer(Error error, const TodoItem& item) {
  if (error) return CommandResult::failure(*error);
  return CommandResult::success(json(todo_item_json(item)));
}

// The common course of an edit: open, read the clock, run `edit`, announce.
template <class Edit>
CommandResult edit_todo(CommandCall& call, Edit edit) {
  Database db;
  if (Error error = open_todo_store(call.app, db)) return CommandResult::failure(*error);
  const TodoClock clock = todo_now();
  TodoItem item;
  if (Error error = edit(db, clock, item)) return CommandResult::failure(*error);
  emit_todos_changed(call.app);
  return answer(std::nullopt, item);
}

}  // namespace

CommandResult cmd_todo_list(CommandCall& call) {
  Database db;
  if (Error error = open_todo_store(call.app, db)) return CommandResult::failure(*error);
  const TodoClock clock = todo_now();
  if (Error error = roll_repeating_todos(db, clock)) return CommandResult::failure(*error);
  std::vector<TodoItem> items;
  if (Error error = query_todos(db, clock.today, items)) return CommandResult::failure(*error);
  json list = json::array();
  for (const TodoItem& item : items) list.push_back(json(todo_item_json(item)));
  return CommandResult::success(std::move(list));
}

CommandResult cmd_todo_add(CommandCall& call) {
  const TodoFields fields = fields_of(call);
  const std::string source = call.opt_str("source").value_or("app");
  Database db;
  if (Error error = open_todo_store(call.app, db)) return CommandResult::failure(*error);
  const TodoClock clock = todo_now();
  TodoItem item;
  if (Error error = insert_todo(db, fields, source, std::nullopt, clock, item)) return CommandResult::failure(*error);
  tips_feature_used(call.app, "todo");
  emit_todos_changed(call.app);
  return answer(std::nullopt, item);
}

CommandResult cmd_todo_update(CommandCall& call) {
  const std::int64_t id = call.i64("id");
  const TodoFields fields = fields_of(call);
  return edit_todo(call, [&](Database& db, const TodoClock& clock, TodoItem& item) {
    return update_todo_row(db, id, fields, clock, item);
  });
}

CommandResult cmd_todo_remove(CommandCall& call) {
  // A to-do already gone is a success: a tool call may have removed it first.
  Database db;
  if (Error error = open_todo_store(call.app, db)) return CommandResult::failure(*error);
  if (Error error = delete_todo(db, call.i64("id"))) return CommandResult::failure(*error);
  emit_todos_changed(call.app);
  return CommandResult::success(nullptr);
}

CommandResult cmd_todo_complete(CommandCall& call) {
  const std::int64_t id = call.i64("id");
  Database db;
  if (Error error = open_todo_store(call.app, db)) return CommandResult::failure(*error);
  const TodoClock clock = todo_now();
  TodoItem item;
  if (Error error = complete_todo_row(db, id, clock, item)) return CommandResult::failure(*error);
  emit_todo_done();
  emit_todos_changed(call.app);
  return answer(std::nullopt, item);
}

CommandResult cmd_todo_reopen(CommandCall& call) {
  const std::int64_t id = call.i64("id");
  return edit_todo(call, [&](Database& db, const TodoClock& clock, TodoItem& item) {
    return reopen_todo_row(db, id, clock, item);
  });
}

CommandResult cmd_todo_move(CommandCall& call) {
  const std::int64_t id = call.i64("id");
  const bool today = call.boolean("today");
  const std::optional<std::int64_t> before = call.opt_i64("before");
  return edit_todo(call, [&](Database& db, const TodoClock& clock, TodoItem& item) {
    return move_todo_row(db, id, today, before, clock, item);
  });
}

CommandResult cmd_todo_ai_ready(CommandCall& call) {
  Companion* companion = call.app.try_state<Companion>();
  if (!companion) return CommandResult::success(false);
  // The client lock is held while the assistant starts, is set up anew or
  // shuts down, which may take a minute; this runs on the main thread, so
  // meanwhile the switch being applied answers instead of a wait.
  std::unique_lock<std::mutex> hold(companion->client_mutex, std::try_to_lock);
  if (!hold.owns_lock()) return CommandResult::success(companion_settings_snapshot(call.app).enabled);
  return CommandResult::success(companion->brain_client.has_value());
}

CommandResult cmd_todo_today_from_menu(CommandCall& call) {
  const json intent = {{"mode", "todo"}, {"todo", "today"}, {"at", chat_now_ms()}};
  if (Error error = show_bubble(call.app, intent, true)) return CommandResult::failure(*error);
  return CommandResult::success(nullptr);
}

}  // namespace tovel
