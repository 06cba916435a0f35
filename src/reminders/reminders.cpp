#include "reminders/reminders.hpp"

#include "core/locale.hpp"
#include "reminders/scheduled_tasks.hpp"
#include "core/text.hpp"

#include <utility>

namespace tovel {

namespace {

constexpr const char* kSchemaReminders = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS reminders(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  pet TEXT NOT NULL,
  message TEXT NOT NULL,
  rule TEXT NOT NULL,
  next_at INTEGER,
  snooze_at INTEGER,
  local_zone TEXT,
  paused INTEGER NOT NULL DEFAULT 0,
  request_key TEXT NOT NULL,
  UNIQUE(pet, request_key));
CREATE TABLE IF NOT EXISTS reminder_names(
  reminder INTEGER PRIMARY KEY REFERENCES reminders(id) ON DELETE CASCADE,
  name TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS next_reminder ON reminders(paused, next_at);
CREATE TABLE IF NOT EXISTS pending(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  reminder INTEGER NOT NULL UNIQUE REFERENCES reminders(id) ON DELETE CASCADE,
  due INTEGER NOT NULL,
  missed INTEGER NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1);
)sql";

constexpr const char* kSchemaTasks = R"sql(
CREATE TABLE IF NOT EXISTS task_origins(
  reminder INTEGER PRIMARY KEY REFERENCES reminders(id) ON DELETE CASCADE,
  topic INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS task_modes(
  reminder INTEGER PRIMARY KEY REFERENCES reminders(id) ON DELETE CASCADE,
  mode TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS task_runs(
  id INTEGER PRIMARY KEY,
  reminder INTEGER NOT NULL REFERENCES reminders(id) ON DELETE CASCADE,
  due INTEGER NOT NULL,
  instruction TEXT NOT NULL,
  pet TEXT NOT NULL,
  mode TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued',
  result TEXT,
  UNIQUE(reminder, due));
CREATE TABLE IF NOT EXISTS task_actions(
  run INTEGER PRIMARY KEY REFERENCES task_runs(id) ON DELETE CASCADE,
  action TEXT NOT NULL);
)sql";

constexpr std::size_t kMaxMessage = 1000;
constexpr std::size_t kNameFromMessage = 50;

// A message trimmed of white space and within 1 to 1000 characters.
std::optional<std::string> trimmed_message(std::string_view message) {
  std::string text = trim_white_space(message);
  const std::size_t length = scalar_count(text);
  if (length == 0 || length > kMaxMessage) return std::nullopt;
  return text;
}

std::optional<std::string> run_statement(Database& db, std::string_view sql,
                                         const std::function<void(Statement&)>& bind) {
  Statement statement;
  if (auto error = db.prepare(sql, statement)) return error;
  bind(statement);
  return statement.run();
}

std::optional<std::string> drop_alert_and_queued_runs(Database& db, std::int64_t id) {
  if (auto error = run_statement(db, "DELETE FROM pending WHERE reminder=?", [&](Statement& s) { s.bind_int(1, id); }))
    return error;
  return run_statement(db, "DELETE FROM task_runs WHERE reminder=? AND status='queued'",
                       [&](Statement& s) { s.bind_int(1, id); });
}

void bind_optional_text(Statement& statement, int index, const std::optional<std::string>& text) {
  if (text)
    statement.bind_text(index, *text);
  else
    statement.bind_null(index);
}

// The first occurrence of a rule now, with the zone to store beside it.
std::optional<std::string> first_firing(const Schedule& schedule, std::int64_t now, std::int64_t& next,
                                        std::optional<std::string>& local_zone) {
  std::string zone;
  if (auto error = machine_zone(zone)) return error;
  if (auto error = schedule_next_from(schedule, now, zone, next)) return error;
  local_zone = schedule_uses_local_zone(schedule) ? std::optional<std::string>(zone) : std::nullopt;
  return std::nullopt;
}

json int_or_null(const Statement& statement, int column) {
  return statement.column_null(column) ? json(nullptr) : json(statement.column_int(column));
}

}  // namespace

std::optional<std::string> open_reminders_db(const std::filesystem::path& folder, Database& out) {
  Database db;
  if (auto error = open_database(folder / "reminders.sqlite3", db)) return error;
  if (auto error = db.exec(kSchemaReminders)) return error;
  if (auto error = db.exec(kSchemaTasks)) return error;
  out = std::move(db);
  return std::nullopt;
}

std::optional<std::string> save_reminder_name(Database& db, std::int64_t id, std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  const std::string trimmed = trim_white_space(*name);
  if (trimmed.empty()) return std::nullopt;
  return run_statement(db,
                       "INSERT INTO reminder_names(reminder,name) VALUES(?,?) "
                       "ON CONFLICT(reminder) DO UPDATE SET name=excluded.name",
                       [&](Statement& s) { s.bind_int(1, id).bind_text(2, trimmed); });
}

std::optional<std::string> reminder_create(const std::filesystem::path& folder, std::string_view pet,
                                           std::string_view message, const Schedule& schedule,
                                           std::string_view request_key, std::int64_t now, std::string_view mode,
                                           std::optional<std::int64_t> topic, std::optional<std::string_view> name,
                                           json& out) {
  const std::optional<std::string> text = trimmed_message(message);
  if (!text) return host_message("host.reminderLength");
  std::string zone;
  if (auto error = machine_zone(zone)) return error;

  Database db;
  if (auto error = open_reminders_db(folder, db)) return error;
  json answer;
  auto error = transaction_immediate(db, [&]() -> std::optional<std::string> {
    // A repeated request names the reminder the first one made.
    Statement existing;
    if (auto e = db.prepare("SELECT id,next_at FROM reminders WHERE pet=? AND request_key=?", existing)) return e;
    existing.bind_text(1, pet).bind_text(2, request_key);
    bool found = false;
    if (auto e = existing.step(found)) return e;
    if (found) {
      answer = {{"id", existing.column_int(0)}, {"nextAt", int_or_null(existing, 1)}};
      return std::nullopt;
    }

    std::int64_t next = 0;
    if (auto e = schedule_next_from(schedule, now, zone, next)) return e;
    std::string rule;
    if (write_schedule(schedule, rule)) return rule_text_error();
    const std::optional<std::string> local_zone =
        schedule_uses_local_zone(schedule) ? std::optional<std::string>(zone) : std::nullopt;

    Statement insert;
    if (auto e = db.prepare(
            "INSERT INTO reminders(pet,message,rule,next_at,local_zone,request_key) VALUES(?,?,?,?,?,?)", insert))
      return e;
    insert.bind_text(1, pet).bind_text(2, *text).bind_text(3, rule).bind_int(4, next);
    bind_optional_text(insert, 5, local_zone);
    insert.bind_text(6, request_key);
    if (auto e = insert.run()) return e;
    const std::int64_t id = db.last_insert_id();

    std::string display = name ? trim_white_space(*name) : std::string();
    if (display.empty()) display = trim_white_space(first_scalars(*text, kNameFromMessage));
    if (auto e = save_reminder_name(db, id, display)) return e;
    if (auto e = save_task_mode(db, id, mode)) return e;
    if (topic)
      if (auto e = run_statement(db, "INSERT INTO task_origins VALUES(?,?)",
                                 [&](Statement& s) { s.bind_int(1, id).bind_int(2, *topic); }))
        return e;
    answer = {{"id", id}, {"nextAt", next}};
    return std::nullopt;
  });
  if (error) return error;
  out = std::move(answer);
  return std::nullopt;
}

std::optional<std::string> query_reminders(const std::filesystem::path& folder, json& out) {
  Database db;
  if (auto error = open_reminders_db(folder, db)) return error;
  Statement query;
  if (auto error = db.prepare(
          "SELECT r.id,r.message,r.rule,r.next_at,r.snooze_at,r.paused,p.id IS NOT NULL,"
          "coalesce(m.mode,'notify'),coalesce(n.name,substr(r.message,1,50)) "
          "FROM reminders r LEFT JOIN pending p ON p.reminder=r.id LEFT JOIN task_modes m ON m.reminder=r.id "
          "LEFT JOIN reminder_names n ON n.reminder=r.id "
          "ORDER BY r.paused<>0,coalesce(r.snooze_at,r.next_at,9223372036854775807),r.id",
          query))
    return error;
  json rows = json::array();
  for (;;) {
    bool has_row = false;
    if (auto error = query.step(has_row)) return error;
    if (!has_row) break;
    json rule;
    ParseOptions lenient;
    lenient.refuse_duplicate_keys = false;
    if (parse_json(query.column_text(2), rule, lenient)) rule = nullptr;
    rows.push_back({{"id", query.column_int(0)},
                    {"message", query.column_text(1)},
                    {"name", query.column_text(8)},
                    {"mode", query.column_text(7)},
                    {"rule", std::move(rule)},
                    {"nextAt", int_or_null(query, 3)},
                    {"snoozeAt", int_or_null(query, 4)},
                    {"paused", query.column_int(5) != 0},
                    {"pending", query.column_int(6) != 0}});
  }
  out = std::move(rows);
  return std::nullopt;
}

std::optional<std::string> reminder_edit(const std::filesystem::path& folder, std::int64_t id,
                                         std::optional<std::string_view> message,
                                         std::optional<std::string_view> mode, const std::optional<Schedule>& schedule,
                                         std::int64_t now, std::optional<std::string_view> name) {
  std::optional<std::string> text;
  if (message) {
    text = trimmed_message(*message);
    if (!text) return host_message("host.taskLength");
  }
  Database db;
  if (auto error = open_reminders_db(folder, db)) return error;
  return transaction_immediate(db, [&]() -> std::optional<std::string> {
    // Also proves that the reminder exists.
    Statement update;
    if (auto e = db.prepare("UPDATE reminders SET message=coalesce(?,message) WHERE id=?", update)) return e;
    bind_optional_text(update, 1, text);
    update.bind_int(2, id);
    if (auto e = update.run()) return e;
    if (db.changes() != 1) return host_message("host.taskMissing");

    if (schedule) {
      std::int64_t next = 0;
      std::optional<std::string> local_zone;
      if (auto e = first_firing(*schedule, now, next, local_zone)) return e;
      std::string rule;
      if (auto e = write_schedule(*schedule, rule)) return e;
      Statement store;
      if (auto e = db.prepare("UPDATE reminders SET rule=?,next_at=?,snooze_at=NULL,local_zone=? WHERE id=?", store))
        return e;
      store.bind_text(1, rule).bind_int(2, next);
      bind_optional_text(store, 3, local_zone);
      store.bind_int(4, id);
      if (auto e = store.run()) return e;
    }
    if (message || schedule || mode)
      if (auto e = drop_alert_and_queued_runs(db, id)) return e;
    if (auto e = save_reminder_name(db, id, name)) return e;
    if (mode)
      if (auto e = save_task_mode(db, id, *mode)) return e;
    return std::nullopt;
  });
}

std::optional<std::string> reminder_manage(const std::filesystem::path& folder, std::int64_t id,
                                           std::string_view action, std::int64_t now) {
  Database db;
  if (auto error = open_reminders_db(folder, db)) return error;
  return transaction_immediate(db, [&]() -> std::optional<std::string> {
    Statement read;
    if (db.prepare("SELECT rule,paused,next_at FROM reminders WHERE id=?", read))
      return host_message("host.reminderMissing");
    read.bind_int(1, id);
    bool found = false;
    if (read.step(found) || !found) return host_message("host.reminderMissing");
    const std::string rule_text = read.column_text(0);
    const bool paused = read.column_int(1) != 0;
    // A plain pair rather than an optional: GCC cannot see that the value is
    // only read when set, and warns.
    const bool has_next = !read.column_null(2);
    const std::int64_t stored_next = has_next ? read.column_int(2) : 0;
    const auto by_id = [&](Statement& s) { s.bind_int(1, id); };

    if (action == "run") {
      if (auto e = queue_task_run(db, id, now)) return e;
      return run_statement(db,
                           "INSERT INTO pending(reminder,due,missed) VALUES(?,?,0) ON CONFLICT(reminder) "
                           "DO UPDATE SET due=excluded.due,missed=0,revision=revision+1",
                           [&](Statement& s) { s.bind_int(1, id).bind_int(2, now); });
    }
    if (action == "pause") {
      if (paused) return std::nullopt;
      if (auto e = drop_alert_and_queued_runs(db, id)) return e;
      return run_statement(db, "UPDATE reminders SET paused=1,snooze_at=NULL WHERE id=?", by_id);
    }
    if (action == "resume") {
      if (!paused) return std::nullopt;
      Schedule schedule;
      if (read_schedule(std::string_view(rule_text), schedule)) return stored_rule_error();
      std::string zone;
      if (auto e = machine_zone(zone)) return e;
      // A once reminder keeps its time, fired at the next scan when it has
      // passed; with none left it fires at once.
      std::int64_t next = has_next ? stored_next : now;
      if (!std::holds_alternative<Schedule::Once>(schedule.rule))
        if (auto e = schedule_next_from(schedule, now, zone, next)) return e;
      const std::optional<std::string> local_zone =
          schedule_uses_local_zone(schedule) ? std::optional<std::string>(zone) : std::nullopt;
      return run_statement(db, "UPDATE reminders SET paused=0,next_at=?,local_zone=? WHERE id=?", [&](Statement& s) {
        s.bind_int(1, next);
        bind_optional_text(s, 2, local_zone);
        s.bind_int(3, id);
      });
    }
    if (action == "delete") return run_statement(db, "DELETE FROM reminders WHERE id=?", by_id);
    return host_message("host.reminderOp");
  });
}

}  // namespace tovel
