#include "todos/todos.hpp"

#include "todos/rows.hpp"

#include "core/locale.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <limits>

namespace tovel {

namespace {

using namespace todo_rows;

constexpr const char* kTodoSchema =
    "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"
    "CREATE TABLE IF NOT EXISTS todos("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " title TEXT NOT NULL,"
    " day TEXT,"
    " time TEXT,"
    " repeat TEXT,"
    " alert_at INTEGER,"
    " snooze_at INTEGER,"
    " due_since INTEGER,"
    " done_at INTEGER,"
    " tomatoes INTEGER NOT NULL DEFAULT 0,"
    " created_at INTEGER NOT NULL,"
    " source TEXT NOT NULL DEFAULT 'app',"
    " request_key TEXT UNIQUE);"
    "CREATE INDEX IF NOT EXISTS todo_alerts ON todos(done_at, alert_at, snooze_at);"
    "CREATE TABLE IF NOT EXISTS focus_on("
    " one INTEGER PRIMARY KEY CHECK(one=1),"
    " todo INTEGER REFERENCES todos(id) ON DELETE SET NULL);"
    "CREATE TABLE IF NOT EXISTS spent("
    " at INTEGER PRIMARY KEY,"
    " todo INTEGER REFERENCES todos(id) ON DELETE SET NULL,"
    " title TEXT NOT NULL);";

// Older databases ordered the list by day and time; their first position
// keeps that order.
constexpr const char* kAddPosition =
    "ALTER TABLE todos ADD COLUMN position REAL;"
    "UPDATE todos SET position=(SELECT count(*) FROM todos o WHERE"
    " (o.day IS NULL, o.day, o.time IS NULL, o.time, o.id) <="
    " (todos.day IS NULL, todos.day, todos.time IS NULL, todos.time, todos.id));";

constexpr std::string_view kColumns = "SELECT id,title,day,time,repeat,done_at,tomatoes,due_since ";

using Error = std::optional<std::string>;

const char* todo_column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Null";
}

// One row of the shared column list as a to-do.
Error todo_from_row(const Statement& row, TodoDay today, TodoItem& out) {
  if (Error error = row_type_error(row, {{"id", ColumnType::Integer},
                                         {"title", ColumnType::Text},
                                         {"day", ColumnType::Text, true},
                                         {"time", ColumnType::Text, true},
                                         {"repeat", ColumnType::Text, true},
                                         {"done_at", ColumnType::Integer, true},
                                         {"tomatoes", ColumnType::Integer},
                                         {"due_since", ColumnType::Integer, true}}))
    return error;
  const std::int64_t tomatoes = row.column_int(6);
  if (tomatoes < 0 || tomatoes > std::numeric_limits<std::uint32_t>::max())
    return "Integer " + std::to_string(tomatoes) + " out of range at index 6";
  out = TodoItem{};
  out.id = row.column_int(0);
  out.title = row.column_text(1);
  out.day = optional_text(row, 2);
  out.time = optional_text(row, 3);
  if (const std::optional<std::string> repeat = optional_text(row, 4)) out.repeat = parse_todo_repeat(*repeat);
  out.doneAt = optional_int(row, 5);
  out.tomatoes = static_cast<std::uint32_t>(tomatoes);
  out.due = !row.column_null(7);
  const std::optional<TodoDay> day = out.day ? parse_todo_day(*out.day) : std::nullopt;
  if (out.doneAt) {
    out.group = TodoGroup::Done;
  } else {
    out.group = (!day || *day > today) ? TodoGroup::Later : TodoGroup::Today;
    out.carried = day && *day < today;
  }
  return std::nullopt;
}

// The first column of the first row as a real number; none for no row or NULL.
template <class Fill>
Error query_real(Database& db, std::string_view sql, Fill fill, std::optional<double>& out) {
  Statement statement;
  if (Error error = db.prepare(sql, statement)) return error;
  fill(statement);
  bool has_row = false;
  if (Error error = statement.step(has_row)) return error;
  out = (has_row && !statement.column_null(0)) ? std::optional<double>(statement.column_double(0)) : std::nullopt;
  return std::nullopt;
}

std::optional<std::string> repeat_text(const std::optional<TodoRepeat>& repeat) {
  if (!repeat) return std::nullopt;
  return std::string(todo_repeat_name(*repeat));
}

}  // namespace

namespace todo_rows {

std::optional<std::string> optional_text(const Statement& row, int column) {
  if (row.column_null(column)) return std::nullopt;
  return row.column_text(column);
}
std::optional<std::string> row_type_error(const Statement& row, std::initializer_list<ColumnKind> columns) {
  int index = 0;
  for (const ColumnKind& kind : columns) {
    const ColumnType stored = row.column_type(index);
    if (stored != kind.type && !(stored == ColumnType::Null && kind.nullable))
      return std::string("Invalid column type ") + todo_column_type_name(stored) + " at index: " + std::to_string(index) +
             ", name: " + std::string(kind.name);
    ++index;
  }
  return std::nullopt;
}

std::optional<std::int64_t> optional_int(const Statement& row, int column) {
  if (row.column_null(column)) return std::nullopt;
  return row.column_int(column);
}

std::optional<std::string> read_items(Database& db, std::string_view from, std::optional<std::int64_t> bound,
                                      TodoDay today, std::vector<TodoItem>& out) {
  Statement statement;
  if (Error error = db.prepare(std::string(kColumns) + std::string(from), statement)) return error;
  if (bound) statement.bind_int(1, *bound);
  for (;;) {
    bool has_row = false;
    if (Error error = statement.step(has_row)) return error;
    if (!has_row) return std::nullopt;
    TodoItem item;
    if (Error error = todo_from_row(statement, today, item)) return error;
    out.push_back(std::move(item));
  }
}

void bind_opt(Statement& statement, int index, const std::optional<std::string>& text) {
  if (text) statement.bind_text(index, *text);
  else statement.bind_null(index);
}
void bind_opt(Statement& statement, int index, const std::optional<std::int64_t>& number) {
  if (number) statement.bind_int(index, *number);
  else statement.bind_null(index);
}

}  // namespace todo_rows

ordered_json todo_item_json(const TodoItem& item) {
  static constexpr const char* kGroups[] = {"today", "later", "done"};
  ordered_json out = ordered_json::object();
  out["id"] = item.id;
  out["title"] = item.title;
  out["day"] = item.day ? ordered_json(*item.day) : ordered_json(nullptr);
  out["time"] = item.time ? ordered_json(*item.time) : ordered_json(nullptr);
  out["repeat"] = item.repeat ? ordered_json(std::string(todo_repeat_name(*item.repeat))) : ordered_json(nullptr);
  out["doneAt"] = item.doneAt ? ordered_json(*item.doneAt) : ordered_json(nullptr);
  out["tomatoes"] = item.tomatoes;
  out["due"] = item.due;
  out["group"] = kGroups[static_cast<int>(item.group)];
  out["carried"] = item.carried;
  return out;
}

ReadError read_value(const json& value, TodoFields& out) {
  return RecordReader(value, "Fields")
      .field("title", out.title)
      .field("day", out.day)
      .field("time", out.time)
      .field("repeat", out.repeat)
      .finish();
}

ReadError check_todo_fields_record(const json& value) {
  TodoFields fields;
  return read_value(value, fields);
}

std::optional<std::string> open_todos_db(const std::filesystem::path& folder, Database& out) {
  DatabaseOptions options;
  options.busy_timeout_ms = 3000;
  options.schema = kTodoSchema;
  Database db;
  if (Error error = open_database(folder / "todos.sqlite3", db, options)) return error;
  Statement check;
  if (Error error = db.prepare("SELECT 1 FROM pragma_table_info('todos') WHERE name='position'", check)) return error;
  bool has_column = false;
  if (Error error = check.step(has_column)) return error;
  check = Statement();
  if (!has_column)
    if (Error error = db.exec(kAddPosition)) return error;
  out = std::move(db);
  return std::nullopt;
}

std::optional<std::string> load_todo(Database& db, std::int64_t id, TodoDay today, TodoItem& out) {
  std::vector<TodoItem> found;
  if (Error error = read_items(db, "FROM todos WHERE id=?", id, today, found)) return error;
  if (found.empty()) return host_message("host.todoMissing");
  out = std::move(found.front());
  return std::nullopt;
}

std::optional<std::string> query_todos(Database& db, TodoDay today, std::vector<TodoItem>& out) {
  std::vector<TodoItem> open;
  if (Error error = read_items(db, "FROM todos WHERE done_at IS NULL ORDER BY position, id", std::nullopt, today, open))
    return error;
  std::stable_sort(open.begin(), open.end(), [](const TodoItem& a, const TodoItem& b) {
    if (a.group != b.group) return a.group < b.group;
    return a.carried > b.carried;
  });
  std::vector<TodoItem> done;
  if (Error error = read_items(db, "FROM todos WHERE done_at IS NOT NULL ORDER BY done_at DESC LIMIT 30", std::nullopt,
                               today, done))
    return error;
  open.insert(open.end(), std::make_move_iterator(done.begin()), std::make_move_iterator(done.end()));
  out = std::move(open);
  return std::nullopt;
}

std::optional<std::string> check_todo_title(std::string_view title, std::string& out) {
  std::string joined;
  for (std::string_view piece : split_white_space(title)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  const std::size_t length = scalar_count(joined);
  if (length < 1 || length > 200) return host_message("host.todoTitleBad");
  out = std::move(joined);
  return std::nullopt;
}

std::optional<std::string> insert_todo(Database& db, const TodoFields& fields, std::string_view source,
                                       const std::optional<std::string>& request_key, const TodoClock& clock,
                                       TodoItem& out) {
  if (request_key) {
    Statement lookup;
    if (Error error = db.prepare("SELECT id FROM todos WHERE request_key=?", lookup)) return error;
    lookup.bind_text(1, *request_key);
    bool has_row = false;
    if (Error error = lookup.step(has_row)) return error;
    if (has_row) return load_todo(db, lookup.column_int(0), clock.today, out);
  }
  std::string title;
  if (Error error = check_todo_title(fields.title.value_or(""), title)) return error;
  TodoWhen when{fields.day, fields.time, fields.repeat};
  if (Error error = parse_todo_when(when, clock.today)) return error;
  const std::optional<std::int64_t> alert = todo_alert_at(when.day, when.time, clock);
  if (Error error = run(db,
                        "INSERT INTO todos(title,day,time,repeat,alert_at,created_at,source,request_key,position)"
                        "VALUES(?,?,?,?,?,?,?,?,(SELECT coalesce(max(position),0)+1 FROM todos))",
                        [&](Statement& s) {
                          s.bind_text(1, title);
                          bind_opt(s, 2, when.day);
                          bind_opt(s, 3, when.time);
                          bind_opt(s, 4, when.repeat);
                          bind_opt(s, 5, alert);
                          s.bind_int(6, clock.now_ms);
                          s.bind_text(7, source);
                          bind_opt(s, 8, request_key);
                        }))
    return error;
  return load_todo(db, db.last_insert_id(), clock.today, out);
}

std::optional<std::string> update_todo_row(Database& db, std::int64_t id, const TodoFields& fields,
                                           const TodoClock& clock, TodoItem& out) {
  TodoItem stored;
  if (Error error = load_todo(db, id, clock.today, stored)) return error;
  std::string title = stored.title;
  if (fields.title)
    if (Error error = check_todo_title(*fields.title, title)) return error;
  TodoWhen when{fields.day ? fields.day : stored.day, fields.time ? fields.time : stored.time,
                fields.repeat ? fields.repeat : repeat_text(stored.repeat)};
  if (Error error = parse_todo_when(when, clock.today)) return error;
  const std::optional<std::int64_t> alert =
      stored.doneAt ? std::nullopt : todo_alert_at(when.day, when.time, clock);
  if (Error error = run(db,
                        "UPDATE todos SET title=?,day=?,time=?,repeat=?,alert_at=?,snooze_at=NULL,due_since=NULL "
                        "WHERE id=?",
                        [&](Statement& s) {
                          s.bind_text(1, title);
                          bind_opt(s, 2, when.day);
                          bind_opt(s, 3, when.time);
                          bind_opt(s, 4, when.repeat);
                          bind_opt(s, 5, alert);
                          s.bind_int(6, id);
                        }))
    return error;
  return load_todo(db, id, clock.today, out);
}

std::optional<std::string> todo_position_before(Database& db, double position, std::int64_t id,
                                                std::optional<double>& out) {
  return query_real(
      db, "SELECT max(position) FROM todos WHERE position<? AND id<>?",
      [&](Statement& s) { s.bind_double(1, position).bind_int(2, id); }, out);
}

std::optional<std::string> move_todo_row(Database& db, std::int64_t id, bool today, std::optional<std::int64_t> before,
                                         const TodoClock& clock, TodoItem& out) {
  TodoItem stored;
  if (Error error = load_todo(db, id, clock.today, stored)) return error;
  if (stored.doneAt) {
    out = std::move(stored);
    return std::nullopt;
  }

  // Filled in two steps: GCC's warning about an unset optional trips over the
  // conditional expression.
  std::optional<TodoDay> day;
  if (stored.day) day = parse_todo_day(*stored.day);
  std::optional<std::string> new_day = stored.day;
  std::optional<std::string> new_time = stored.time;
  if (today) {
    if (day != clock.today) new_day = format_todo_day(clock.today);
  } else if (day && *day <= clock.today) {
    if (stored.repeat) {
      new_day = format_todo_day(next_repeat_day(*stored.repeat, *day, clock.today));
    } else {
      new_day.reset();
      new_time.reset();
    }
  }

  double position = 0;
  if (before && *before != id) {
    std::optional<double> target;
    Statement read;
    if (Error error = db.prepare("SELECT position FROM todos WHERE id=?", read)) return error;
    read.bind_int(1, *before);
    bool has_row = false;
    if (Error error = read.step(has_row)) return error;
    if (!has_row) return host_message("host.todoMissing");
    const double p = read.column_null(0) ? 0.0 : read.column_double(0);
    std::optional<double> q;
    if (Error error = todo_position_before(db, p, id, q)) return error;
    position = q ? (p + *q) * 0.5 : p - 1;
  } else {
    std::optional<double> last;
    if (Error error = query_real(
            db, "SELECT coalesce(max(position),0)+1 FROM todos WHERE id<>?", [&](Statement& s) { s.bind_int(1, id); },
            last))
      return error;
    position = last.value_or(1);
  }

  Error error;
  if (new_day != stored.day || new_time != stored.time) {
    const std::optional<std::int64_t> alert = todo_alert_at(new_day, new_time, clock);
    error = run(db, "UPDATE todos SET day=?,time=?,alert_at=?,snooze_at=NULL,due_since=NULL,position=? WHERE id=?",
                [&](Statement& s) {
                  bind_opt(s, 1, new_day);
                  bind_opt(s, 2, new_time);
                  bind_opt(s, 3, alert);
                  s.bind_double(4, position);
                  s.bind_int(5, id);
                });
  } else {
    error = run(db, "UPDATE todos SET position=? WHERE id=?",
                [&](Statement& s) { s.bind_double(1, position).bind_int(2, id); });
  }
  if (error) return error;
  return load_todo(db, id, clock.today, out);
}

std::optional<std::string> complete_todo_row(Database& db, std::int64_t id, const TodoClock& clock, TodoItem& out) {
  TodoItem stored;
  if (Error error = load_todo(db, id, clock.today, stored)) return error;
  if (stored.doneAt) {
    out = std::move(stored);
    return std::nullopt;
  }
  const std::optional<TodoDay> day = stored.day ? parse_todo_day(*stored.day) : std::nullopt;
  Error error;
  if (day && stored.repeat) {
    const std::string next = format_todo_day(next_repeat_day(*stored.repeat, *day, clock.today));
    const std::optional<std::int64_t> alert = todo_alert_at(next, stored.time, clock);
    error = run(db, "UPDATE todos SET day=?,alert_at=?,snooze_at=NULL,due_since=NULL WHERE id=?", [&](Statement& s) {
      s.bind_text(1, next);
      bind_opt(s, 2, alert);
      s.bind_int(3, id);
    });
  } else {
    error = run(db, "UPDATE todos SET done_at=?,alert_at=NULL,snooze_at=NULL,due_since=NULL WHERE id=?",
                [&](Statement& s) { s.bind_int(1, clock.now_ms).bind_int(2, id); });
  }
  if (error) return error;
  if (Error cleared = run(db, "UPDATE focus_on SET todo=NULL WHERE todo=?", [&](Statement& s) { s.bind_int(1, id); }))
    return cleared;
  return load_todo(db, id, clock.today, out);
}

std::optional<std::string> reopen_todo_row(Database& db, std::int64_t id, const TodoClock& clock, TodoItem& out) {
  TodoItem stored;
  if (Error error = load_todo(db, id, clock.today, stored)) return error;
  const std::optional<std::int64_t> alert = todo_alert_at(stored.day, stored.time, clock);
  if (Error error = run(db, "UPDATE todos SET done_at=NULL,alert_at=? WHERE id=?", [&](Statement& s) {
        bind_opt(s, 1, alert);
        s.bind_int(2, id);
      }))
    return error;
  return load_todo(db, id, clock.today, out);
}

std::optional<std::string> delete_todo(Database& db, std::int64_t id) {
  return run(db, "DELETE FROM todos WHERE id=?", [&](Statement& s) { s.bind_int(1, id); });
}

std::optional<std::string> roll_repeating_todos(Database& db, const TodoClock& clock) {
  struct Row {
    std::int64_t id;
    std::string day, repeat;
    std::optional<std::string> time;
  };
  std::vector<Row> rows;
  {
    Statement read;
    if (Error error = db.prepare(
            "SELECT id,day,repeat,time FROM todos WHERE done_at IS NULL AND repeat IS NOT NULL AND day<?", read))
      return error;
    read.bind_text(1, format_todo_day(clock.today));
    for (;;) {
      bool has_row = false;
      if (Error error = read.step(has_row)) return error;
      if (!has_row) break;
      if (Error error = row_type_error(read, {{"id", ColumnType::Integer},
                                              {"day", ColumnType::Text},
                                              {"repeat", ColumnType::Text},
                                              {"time", ColumnType::Text, true}}))
        return error;
      rows.push_back({read.column_int(0), read.column_text(1), read.column_text(2), optional_text(read, 3)});
    }
  }
  const TodoDay yesterday = clock.today - std::chrono::days(1);
  for (const Row& row : rows) {
    const std::optional<TodoRepeat> repeat = parse_todo_repeat(row.repeat);
    const std::optional<TodoDay> day = parse_todo_day(row.day);
    if (!repeat || !day) continue;
    const std::string next = format_todo_day(next_repeat_day(*repeat, *day, yesterday));
    const std::optional<std::int64_t> alert = todo_alert_at(next, row.time, clock);
    if (Error error = run(db, "UPDATE todos SET day=?,alert_at=?,snooze_at=NULL,due_since=NULL WHERE id=?",
                          [&](Statement& s) {
                            s.bind_text(1, next);
                            bind_opt(s, 2, alert);
                            s.bind_int(3, row.id);
                          }))
      return error;
  }
  return std::nullopt;
}

}  // namespace tovel
