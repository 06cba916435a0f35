#include "todos/due.hpp"

#include "brain/companion.hpp"
#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "core/locale.hpp"
#include "focus/focus.hpp"
#include "todos/focus_link.hpp"
#include "todos/rows.hpp"
#include "voice/speech.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace tovel {

namespace {

using namespace todo_rows;
using Error = std::optional<std::string>;

// A snooze's instant for `action`, or the failure of the answer.
Error snooze_instant(std::string_view action, const TodoClock& clock, std::int64_t& out) {
  if (action == "snooze10") {
    out = clock.now_ms + 600'000;
    return std::nullopt;
  }
  if (action == "snooze60") {
    out = clock.now_ms + 3'600'000;
    return std::nullopt;
  }
  if (action == "tonight") {
    const auto at = clock.instant(clock.today, 20 * 60);
    if (!at || *at <= clock.now_ms) return host_message("host.todoWhenBad");
    out = *at;
    return std::nullopt;
  }
  if (action == "tomorrow") {
    const auto at = clock.instant(clock.today + std::chrono::days(1), 9 * 60);
    if (!at) return host_message("host.todoWhenBad");
    out = *at;
    return std::nullopt;
  }
  return host_message("host.todoMissing");
}

std::vector<std::int64_t> ids_of(const std::vector<TodoItem>& items) {
  std::vector<std::int64_t> ids;
  for (const TodoItem& item : items) ids.push_back(item.id);
  return ids;
}

// Shows the due list in the bubble, then lets the pet move and speak unless
// the user focuses. No list travels: the bubble reads it with todo_pending.
void announce_due(App& app, const std::vector<TodoItem>& due) {
  if (window_exists("bubble") && window_visible("bubble")) {
    emit_to("bubble", "todo-due", nullptr);
  } else if (show_bubble(app, json{{"mode", "todo"}, {"todo", "due"}, {"at", chat_now_ms()}}, false)) {
    return;
  }
  if (!is_focusing(app)) {
    emit_to("pet", "companion-motion", json{{"kind", "reminder"}});
    speak_text(app, due.front().title);
  }
  // Straight to the windows: a wake here would only wake this loop.
  emit_all("todos-changed", nullptr);
}

void todo_due_thread(App* app, std::filesystem::path folder, std::shared_ptr<TodoWake> wake) {
  TodoDueRun run;
  run.app = app;
  run.folder = std::move(folder);
  while (wake->wait(todo_due_pass(run, todo_now()))) {
  }
}

json items_json(const std::vector<TodoItem>& items) {
  json list = json::array();
  for (const TodoItem& item : items) list.push_back(json(todo_item_json(item)));
  return list;
}

}  // namespace

// ---- The wake channel ----

void TodoWake::send() {
  {
    std::lock_guard hold(mutex_);
    ++pending_;
  }
  signal_.notify_one();
}

void TodoWake::close() {
  {
    std::lock_guard hold(mutex_);
    closed_ = true;
  }
  signal_.notify_all();
}

bool TodoWake::wait(std::chrono::milliseconds timeout) {
  std::unique_lock hold(mutex_);
  signal_.wait_for(hold, timeout, [this] { return pending_ > 0 || closed_; });
  if (closed_) return false;
  if (pending_ > 0) --pending_;
  return true;
}

Todos::~Todos() {
  if (wake) wake->close();
  join_serving_main(due_thread);
}

std::optional<std::filesystem::path> todo_folder(App& app) {
  if (Todos* todos = app.try_state<Todos>()) return todos->folder;
  if (Companion* companion = app.try_state<Companion>()) return companion->brain_dir;
  return std::nullopt;
}

std::optional<std::string> open_todo_store(App& app, Database& out) {
  const auto folder = todo_folder(app);
  if (!folder) return std::string("disabled");
  return open_todos_db(*folder, out);
}

void emit_todos_changed(App& app) {
  emit_all("todos-changed", nullptr);
  Todos* todos = app.try_state<Todos>();
  if (!todos) return;
  std::lock_guard hold(todos->mutex);
  if (todos->wake) todos->wake->send();
}

void emit_todo_done() { emit_to("pet", "todo-done", nullptr); }

// ---- Store ----

std::optional<std::string> mark_due_todos(Database& db, std::int64_t now) {
  return run(db,
             "UPDATE todos SET due_since=coalesce(due_since,min(coalesce(alert_at,?1),coalesce(snooze_at,?1))),"
             "alert_at=NULL,snooze_at=NULL\n"
             "WHERE done_at IS NULL AND (alert_at<=?1 OR snooze_at<=?1)",
             [&](Statement& s) { s.bind_int(1, now); });
}

std::optional<std::string> next_todo_alert(Database& db, std::optional<std::int64_t>& out) {
  Statement read;
  if (Error error = db.prepare("SELECT min(at) FROM (SELECT alert_at at FROM todos WHERE done_at IS NULL UNION ALL "
                               "SELECT snooze_at FROM todos WHERE done_at IS NULL)",
                               read))
    return error;
  bool has_row = false;
  if (Error error = read.step(has_row)) return error;
  out = has_row ? optional_int(read, 0) : std::nullopt;
  return std::nullopt;
}

std::optional<std::string> query_due_todos(Database& db, TodoDay today, std::vector<TodoItem>& out) {
  std::vector<TodoItem> found;
  if (Error error = read_items(db, "FROM todos WHERE due_since IS NOT NULL AND done_at IS NULL ORDER BY due_since, id",
                               std::nullopt, today, found))
    return error;
  out = std::move(found);
  return std::nullopt;
}

std::optional<std::string> rearm_todo_alerts(Database& db, const TodoClock& clock) {
  struct Row {
    std::int64_t id;
    std::optional<std::string> day, time;
  };
  std::vector<Row> rows;
  {
    Statement read;
    if (Error error =
            db.prepare("SELECT id,day,time FROM todos WHERE done_at IS NULL AND due_since IS NULL AND alert_at>?", read))
      return error;
    read.bind_int(1, clock.now_ms);
    for (;;) {
      bool has_row = false;
      if (Error error = read.step(has_row)) return error;
      if (!has_row) break;
      if (Error error = row_type_error(
              read, {{"id", ColumnType::Integer}, {"day", ColumnType::Text, true}, {"time", ColumnType::Text, true}}))
        return error;
      rows.push_back({read.column_int(0), optional_text(read, 1), optional_text(read, 2)});
    }
  }
  for (const Row& row : rows) {
    const std::optional<std::int64_t> alert = todo_alert_at(row.day, row.time, clock);
    if (Error error = run(db, "UPDATE todos SET alert_at=? WHERE id=?", [&](Statement& s) {
          bind_opt(s, 1, alert);
          s.bind_int(2, row.id);
        }))
      return error;
  }
  return std::nullopt;
}

std::optional<std::string> answer_due_todo(Database& db, const std::vector<std::int64_t>& ids, std::string_view action,
                                           const TodoClock& clock) {
  for (const std::int64_t id : ids) {
    if (action == "done") {
      TodoItem item;
      if (Error error = complete_todo_row(db, id, clock, item)) return error;
      continue;
    }
    if (action == "dismiss") {
      if (Error error = run(db, "UPDATE todos SET due_since=NULL WHERE id=?", [&](Statement& s) { s.bind_int(1, id); }))
        return error;
      continue;
    }
    std::int64_t at = 0;
    if (Error error = snooze_instant(action, clock, at)) return error;
    if (Error error = run(db, "UPDATE todos SET snooze_at=?,due_since=NULL WHERE id=? AND done_at IS NULL",
                          [&](Statement& s) { s.bind_int(1, at).bind_int(2, id); }))
      return error;
  }
  return std::nullopt;
}

// ---- The loop ----

std::chrono::milliseconds todo_due_wait(std::optional<std::int64_t> next_alert, std::int64_t now_ms,
                                        std::int64_t bound_ms) {
  if (!next_alert) return std::chrono::milliseconds(bound_ms);
  const std::int64_t until = std::max<std::int64_t>(*next_alert - now_ms, 1);
  return std::chrono::milliseconds(std::min({until, bound_ms, kTodoLongestAlertWaitMs}));
}

std::chrono::milliseconds todo_due_pass(TodoDueRun& run, const TodoClock& clock) {
  const auto closed_wait = std::chrono::milliseconds(kTodoHeldWaitMs);
  if (!run.db.is_open() && open_todos_db(run.folder, run.db)) return closed_wait;
  (void)roll_repeating_todos(run.db, clock);
  const bool marked = !mark_due_todos(run.db, clock.now_ms);
  std::vector<TodoItem> due;
  if (query_due_todos(run.db, clock.today, due)) due.clear();

  std::int64_t bound = kTodoIdleWaitMs;
  const std::vector<std::int64_t> ids = ids_of(due);
  const bool fresh = std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) {
    return std::find(run.announced.begin(), run.announced.end(), id) == run.announced.end();
  });
  if (fresh && holds_reminders(*run.app)) {
    bound = kTodoHeldWaitMs;
  } else {
    if (fresh) announce_due(*run.app, due);
    run.announced = ids;
  }

  std::optional<std::int64_t> next;
  if (next_todo_alert(run.db, next)) run.db.close();
  if (!marked) run.db.close();
  if (!run.db.is_open()) return closed_wait;
  return todo_due_wait(next, clock.now_ms, bound);
}

void start_todos(App& app) {
  const std::filesystem::path folder = app.state<Companion>().brain_dir;
  Todos& todos = app.manage<Todos>(folder);
  {
    Database db;
    if (!open_todos_db(folder, db)) (void)rearm_todo_alerts(db, todo_now());
  }
  link_todos_to_focus(app, folder);
  auto wake = std::make_shared<TodoWake>();
  std::thread previous;
  {
    std::lock_guard hold(todos.mutex);
    if (todos.wake) todos.wake->close();
    todos.wake = wake;
    previous = std::move(todos.due_thread);
  }
  join_serving_main(previous);
  std::lock_guard hold(todos.mutex);
  try {
    todos.due_thread = std::thread(todo_due_thread, &app, folder, wake);
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

void stop_todos(App& app) {
  Todos* todos = app.try_state<Todos>();
  if (!todos) return;
  std::thread thread;
  {
    std::lock_guard hold(todos->mutex);
    if (todos->wake) todos->wake->close();
    todos->wake.reset();
    thread = std::move(todos->due_thread);
  }
  // A pass may be waiting on the main thread, which serves it meanwhile.
  join_serving_main(thread);
}

// ---- Commands ----

CommandResult cmd_todo_answer(CommandCall& call) {
  const std::vector<std::int64_t> ids = call.i64s("ids");
  const std::string action = call.str("action");
  Database db;
  if (Error error = open_todo_store(call.app, db)) return CommandResult::failure(*error);
  if (Error error = answer_due_todo(db, ids, action, todo_now())) return CommandResult::failure(*error);
  if (action == "done") emit_todo_done();
  emit_todos_changed(call.app);
  std::vector<TodoItem> due;
  if (Error error = query_due_todos(db, todo_now().today, due)) return CommandResult::failure(*error);
  return CommandResult::success(items_json(due));
}

CommandResult cmd_todo_pending(CommandCall& call) {
  Database db;
  if (Error error = open_todo_store(call.app, db)) return CommandResult::failure(*error);
  std::vector<TodoItem> due;
  if (Error error = query_due_todos(db, todo_now().today, due)) return CommandResult::failure(*error);
  return CommandResult::success(items_json(due));
}

}  // namespace tovel
