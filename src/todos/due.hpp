// Due to-dos: a to-do's alert or snooze instant comes, the to-do becomes
// due, the bubble shows it with the pet's reminder motion and voice, and the
// user answers with done, a snooze or a dismissal. The due thread keeps one
// connection of its own; every change of the list wakes it through the
// channel that `Todos` holds.
#pragma once

#include "core/command.hpp"
#include "core/database.hpp"
#include "todos/todos.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovel {

// The due thread's wake-up: a count of empty messages. Closing it (the
// sender is gone) ends the thread.
class TodoWake {
 public:
  void send();
  void close();
  // Takes one message, or waits at most `timeout` for one; false once closed.
  bool wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  std::uint64_t pending_ = 0;
  bool closed_ = false;
};

// The to-do list's managed state.
struct Todos {
  explicit Todos(std::filesystem::path folder) : folder(std::move(folder)) {}
  ~Todos();
  const std::filesystem::path folder;  // holds todos.sqlite3
  std::mutex mutex;                    // guards `wake` and `due_thread`
  std::shared_ptr<TodoWake> wake;
  std::thread due_thread;
};

// The folder of todos.sqlite3: the `Todos` state's, else the companion's.
std::optional<std::filesystem::path> todo_folder(App& app);
// Opens the store of todo_folder; "disabled" before there is one.
std::optional<std::string> open_todo_store(App& app, Database& out);

// todos-changed with null to every window, then one wake of the due thread:
// the one way a change of the list is told.
void emit_todos_changed(App& app);
// todo-done with null to the pet window, which waves.
void emit_todo_done();

// ---- The store's part of the due cycle ----

// Open to-dos whose alert or snooze has come become due (the earlier of the
// two instants, a due_since already set stays); both instants are cleared.
std::optional<std::string> mark_due_todos(Database& db, std::int64_t now);
// The earliest alert or snooze of the open to-dos, past ones included.
std::optional<std::string> next_todo_alert(Database& db, std::optional<std::int64_t>& out);
// The due list: open to-dos with due_since, longest due first.
std::optional<std::string> query_due_todos(Database& db, TodoDay today, std::vector<TodoItem>& out);
// Future alerts computed again in the zone the computer is in now.
std::optional<std::string> rearm_todo_alerts(Database& db, const TodoClock& clock);
// "done", "dismiss", "snooze10", "snooze60", "tonight" or "tomorrow" for
// each id in order; the first error ends it.
std::optional<std::string> answer_due_todo(Database& db, const std::vector<std::int64_t>& ids, std::string_view action,
                                           const TodoClock& clock);

// ---- The due loop ----

inline constexpr std::int64_t kTodoIdleWaitMs = 600'000;
inline constexpr std::int64_t kTodoHeldWaitMs = 5'000;
inline constexpr std::int64_t kTodoLongestAlertWaitMs = 30'000;

// The wait before the next pass: until the next alert (at least 1 ms), at
// most 30 s and the bound; the bound itself without an alert.
std::chrono::milliseconds todo_due_wait(std::optional<std::int64_t> next_alert, std::int64_t now_ms,
                                        std::int64_t bound_ms);

// What the due thread keeps from pass to pass.
struct TodoDueRun {
  App* app = nullptr;
  std::filesystem::path folder;
  Database db;
  std::vector<std::int64_t> announced;
};

// One pass at `clock`: marks, announces what is newly due unless the focus
// timer holds it back, and answers how long to wait.
std::chrono::milliseconds todo_due_pass(TodoDueRun& run, const TodoClock& clock);

// The set-up step: registers `Todos`, re-arms the alerts, links the focus
// timer's sessions to the to-do in focus, and starts the due thread.
void start_todos(App& app);
// Closes the wake channel and waits for the due thread to end after its
// pass; before the application is torn down.
void stop_todos(App& app);

CommandResult cmd_todo_answer(CommandCall& call);
CommandResult cmd_todo_pending(CommandCall& call);

}  // namespace tovel
