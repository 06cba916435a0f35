// The to-do store: todos.sqlite3 in the companion folder, the record in which
// a to-do leaves the host, the list, and every edit of a to-do's own columns.
// Every caller opens its own connection with open_todos_db; statements commit
// one by one. Failures are host messages in the interface language
// (host.todoMissing, host.todoTitleBad, host.todoWhenBad) or SQLite's own text.
#pragma once

#include "core/database.hpp"
#include "core/json_io.hpp"
#include "todos/days.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

enum class TodoGroup { Today, Later, Done };

// A to-do as the host hands it out; group and carried follow from the
// stored day against the caller's today.
struct TodoItem {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> day, time;
  std::optional<TodoRepeat> repeat;
  std::optional<std::int64_t> doneAt;
  std::uint32_t tomatoes = 0;
  bool due = false;
  TodoGroup group = TodoGroup::Later;
  bool carried = false;
};

ordered_json todo_item_json(const TodoItem& item);

// The `fields` argument of adding and updating: absent and null alike.
struct TodoFields {
  std::optional<std::string> title{}, day{}, time{}, repeat{};
};
ReadError read_value(const json& value, TodoFields& out);
ReadError check_todo_fields_record(const json& value);

// Opens (and creates or migrates) todos.sqlite3 in `folder`.
std::optional<std::string> open_todos_db(const std::filesystem::path& folder, Database& out);

std::optional<std::string> load_todo(Database& db, std::int64_t id, TodoDay today, TodoItem& out);
// Open to-dos (carried, then today's, then later, each in list order), then
// the 30 most recently done.
std::optional<std::string> query_todos(Database& db, TodoDay today, std::vector<TodoItem>& out);

// White space runs become one space; 1 to 200 characters.
std::optional<std::string> check_todo_title(std::string_view title, std::string& out);

// With a request key already stored, answers that to-do and writes nothing.
std::optional<std::string> insert_todo(Database& db, const TodoFields& fields, std::string_view source,
                                       const std::optional<std::string>& request_key, const TodoClock& clock,
                                       TodoItem& out);
// Absent fields keep their stored values; the empty text clears.
std::optional<std::string> update_todo_row(Database& db, std::int64_t id, const TodoFields& fields,
                                           const TodoClock& clock, TodoItem& out);
// Into the today or the later list, dropped before `before` or at the end.
std::optional<std::string> move_todo_row(Database& db, std::int64_t id, bool today, std::optional<std::int64_t> before,
                                         const TodoClock& clock, TodoItem& out);
// The largest position below `position` among the to-dos other than `id`.
std::optional<std::string> todo_position_before(Database& db, double position, std::int64_t id,
                                                std::optional<double>& out);
// A repeating to-do moves on to its next day; any other is done.
std::optional<std::string> complete_todo_row(Database& db, std::int64_t id, const TodoClock& clock, TodoItem& out);
std::optional<std::string> reopen_todo_row(Database& db, std::int64_t id, const TodoClock& clock, TodoItem& out);
// Succeeds whether or not the id exists.
std::optional<std::string> delete_todo(Database& db, std::int64_t id);

// Moves open repeating to-dos whose day is past to their first day from
// today on.
std::optional<std::string> roll_repeating_todos(Database& db, const TodoClock& clock);

}  // namespace tovel
