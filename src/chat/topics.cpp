/*
 * Keeps chat topics, stored as sessions rows with their turns, and answers the commands that list,
 * read, start, reopen and delete them. The closed column holds a topic's state: 0 is open, 1 is
 * closed but still listed, and 2 is deleted and hidden from every read here. Database helpers
 * return nullopt on success and a message on failure, with results going to an out parameter, so a
 * truthy return means trouble. Commands that change topics refuse while a chat is busy and emit
 * chat-updated only once their change has gone through. Deleting works on a connection that also
 * sees the reminder tables under the schema name tasks, so one transaction covers a topic and its
 * reminders.
 */
#include "chat/topics.hpp"

#include "chat/state.hpp"
#include "brain/companion.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "brain/host_context.hpp"

#include <functional>
#include <utility>

namespace tovel {

namespace fs = std::filesystem;

namespace {

// Matches only the ASCII bracket. The full-width ］ is several bytes in UTF-8 and its last byte is
// not ']', so labels that end in it get no extra space in topic_title.
bool ends_with_bracket(const std::string& text) { return !text.empty() && text.back() == ']'; }

// The empty check comes first so that no scalar is decoded from an empty text, which counts as not
// starting with white space.
bool starts_with_white_space(std::string_view text) {
  std::size_t length = 0;
  return !text.empty() && is_white_space(scalar_at(text, 0, length));
}

// The reminder tables that exist on the connection, by name.
struct TaskTables {
  // Tasks can be linked to a topic only when both this table and task_origins exist; without
  // either one, listing and removal do nothing and report success.
  bool reminders = false;
  // Optional: without it each task is named after its message.
  bool names = false;
  bool origins = false;
  // Needed only to tell whether a task is running; when it is absent, none is.
  bool runs = false;
};

// Main is for a connection opened on the reminder file itself, Attached for one where that file
// hangs beside the history as tasks. The result ends with the dot, so a table name can follow
// directly.
const char* schema_prefix(TaskSchema schema) { return schema == TaskSchema::Main ? "main." : "tasks."; }

// The reminder database may still be a fresh file that its own subsystem has
// not given tables yet; its absent tables stand for "no tasks".
std::optional<std::string> task_tables(Database& db, TaskSchema schema, TaskTables& out) {
  Statement query;
  // Each database on a connection has its own sqlite_master, so the prefix decides whose tables
  // are looked up.
  const std::string sql = std::string("SELECT name FROM ") + schema_prefix(schema) + "sqlite_master WHERE type='table'";
  if (auto failure = db.prepare(sql, query)) return failure;
  // Collected apart from the out parameter, which therefore changes only when the whole query has
  // succeeded.
  TaskTables found;
  auto failure = each_row(query, [&](const Statement& row) {
    const std::string name = row.column_text(0);
    if (name == "reminders") found.reminders = true;
    if (name == "reminder_names") found.names = true;
    if (name == "task_origins") found.origins = true;
    if (name == "task_runs") found.runs = true;
  });
  if (failure) return failure;
  out = found;
  return std::nullopt;
}

// The reminder database on a connection of its own, created empty when
// missing; its tables are its own subsystem's to make.
std::optional<std::string> open_reminders_file(const fs::path& brain_dir, Database& out) {
  Database db;
  if (auto failure = open_database(brain_dir / "reminders.sqlite3", db)) return failure;
  // SQLite keeps this setting per connection and normally starts with it off, so it has to be set
  // again after each open.
  if (auto failure = db.exec("PRAGMA foreign_keys=ON")) return failure;
  out = std::move(db);
  return std::nullopt;
}

std::optional<fs::path> brain_folder(CommandCall& call) { return companion_folder(call.app); }

// Whether a run of one of the topic's tasks is in progress.
std::optional<std::string> topic_task_running(Database& db, const TaskTables& tables, std::int64_t topic,
                                              bool& running) {
  // Set before the table check, so absent tables read as "not running" instead of leaving the
  // caller's old value.
  running = false;
  if (!tables.runs || !tables.origins) return std::nullopt;
  Statement query;
  if (auto failure = db.prepare(
          "SELECT EXISTS(SELECT 1 FROM tasks.task_runs r JOIN tasks.task_origins o ON o.reminder=r.reminder "
          "WHERE r.status='running' AND o.topic=?)",
          query))
    return failure;
  query.bind_int(1, topic);
  bool has_row = false;
  if (auto failure = query.step(has_row)) return failure;
  // SELECT EXISTS yields one row holding 0 or 1, so the value decides and not the mere presence of
  // a row.
  running = has_row && query.column_int(0) != 0;
  return std::nullopt;
}

// The reminders made from the topic go; their dependent rows follow through
// the reminder database's own foreign keys.
std::optional<std::string> remove_topic_tasks(Database& db, const TaskTables& tables, std::int64_t topic) {
  // A topic cannot have linked reminders without both tables, so this is a success with nothing to
  // delete.
  if (!tables.reminders || !tables.origins) return std::nullopt;
  Statement remove;
  // The tasks schema is written into the statement, so this works only on a connection with the
  // reminder database attached.
  if (auto failure = db.prepare(
          "DELETE FROM tasks.reminders WHERE id IN (SELECT reminder FROM tasks.task_origins WHERE topic=?)", remove))
    return failure;
  return remove.bind_int(1, topic).run();
}

// Starts from an empty array, so a topic or history without turns reaches the page as [] and not
// as null.
CommandResult turns_result(const std::vector<ChatTurn>& turns) {
  json out = json::array();
  for (const ChatTurn& turn : turns) out.push_back(json(chat_turn_json(turn)));
  return CommandResult::success(std::move(out));
}

}  // namespace

ordered_json topic_summary_json(const TopicSummary& topic) {
  ordered_json out = ordered_json::object();
  out["id"] = topic.id;
  out["title"] = topic.title;
  out["lastAt"] = topic.last_at;
  out["turns"] = topic.turns;
  out["pet"] = topic.pet;
  return out;
}

ordered_json linked_task_json(const LinkedTask& task) {
  ordered_json out = ordered_json::object();
  out["id"] = task.id;
  out["name"] = task.name;
  return out;
}

ordered_json current_topic_json(const CurrentTopic& topic) {
  ordered_json out = ordered_json::object();
  // With no open topic the id is null, while turns is still an array, an empty one.
  out["id"] = topic.id ? ordered_json(*topic.id) : ordered_json(nullptr);
  ordered_json turns = ordered_json::array();
  for (const ChatTurn& turn : topic.turns) turns.push_back(chat_turn_json(turn));
  out["turns"] = std::move(turns);
  return out;
}

// Builds a title from the first line of a question: leading attachment markers are replaced by
// their translated labels, the remaining text is appended, and the result is cut. If the labels
// were "[S]" and "[F a.txt]", the question "［截图］［文件：a.txt］hello" would become "[S] [F a.txt]
// hello".
std::string topic_title(std::string_view question) {
  std::string_view rest = question.substr(0, question.find('\n'));
  // Drops the carriage return of a CRLF line end. The size test is true only when a newline was
  // found, so "a\r\nb" gives "a" while a lone "a\r" keeps its last character.
  if (rest.size() < question.size() && !rest.empty() && rest.back() == '\r') rest.remove_suffix(1);

  // Questions keep their markers in the stored form; titles speak the
  // interface language of the moment.
  static constexpr std::string_view kSnip = "［截图］";
  static constexpr std::string_view kImage = "［图片］";
  static constexpr std::string_view kFileOpen = "［文件：";
  static constexpr std::string_view kFileClose = "］";
  std::string title;
  // At most one screenshot or picture marker is replaced, and only at the very start; a file
  // marker may stand after it or alone.
  if (rest.starts_with(kSnip)) {
    title = host_message("host.topicMedia.snip");
    rest.remove_prefix(kSnip.size());
  } else if (rest.starts_with(kImage)) {
    title = host_message("host.topicMedia.image");
    rest.remove_prefix(kImage.size());
  }
  if (rest.starts_with(kFileOpen)) {
    // The search starts behind the opening marker and takes the first closing bracket, so a name
    // that itself contains ］ ends there. Without a closing bracket the marker stays in the title
    // as ordinary text.
    const std::size_t close = rest.find(kFileClose, kFileOpen.size());
    if (close != std::string_view::npos) {
      const std::string_view names = rest.substr(kFileOpen.size(), close - kFileOpen.size());
      if (ends_with_bracket(title)) title += ' ';
      title += host_message_with_args("host.topicMedia.file", {{"name", names}});
      rest.remove_prefix(close + kFileClose.size());
    }
  }
  // The space is added only between a label ending in ']' and text that brings no white space of
  // its own. A question without markers has an empty title at this point and gets none.
  if (ends_with_bracket(title) && !rest.empty() && !starts_with_white_space(rest)) title += ' ';
  title += rest;
  // The cut comes after translation, so the labels count towards the 40. It counts scalars and not
  // bytes, so no multi-byte character is split.
  return std::string(first_scalars(title, 40));
}

// Finds the topic that the pet's next message would continue. Finding none is a success with an
// empty out, so callers must check both the return value and out.
std::optional<std::string> find_open_topic(const fs::path& brain_dir, std::string_view pet, std::int64_t now,
                                           std::optional<std::int64_t>& out) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  Statement query;
  if (auto failure = db.prepare(
          "SELECT id FROM sessions WHERE closed=0 AND pet=? AND ?-last_at<=? ORDER BY id DESC LIMIT 1", query))
    return failure;
  // The pause is inclusive: a topic whose last_at lies exactly kTopicPause back still counts, one
  // millisecond more and it does not. Such an expired topic may still have closed=0 in its row.
  query.bind_text(1, pet).bind_int(2, now).bind_int(3, kTopicPause);
  bool has_row = false;
  if (auto failure = query.step(has_row)) return failure;
  out = has_row ? std::optional<std::int64_t>(query.column_int(0)) : std::nullopt;
  return std::nullopt;
}

// Lists up to 200 topics, latest activity first, that have at least one turn whose question or
// answer contains the query. The title comes from the topic's first turn even when the match is in
// a later one.
std::optional<std::string> list_topics(const fs::path& brain_dir, std::string_view query,
                                       std::optional<std::string_view> pet, std::vector<TopicSummary>& out) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  // instr() keeps the search a plain, case-sensitive substring match; an
  // empty query is found in every turn.
  Statement rows;
  if (auto failure = db.prepare(
          "SELECT s.id,(SELECT question FROM turns WHERE session=s.id ORDER BY id LIMIT 1),s.last_at,"
          "(SELECT COUNT(*) FROM turns WHERE session=s.id),s.pet FROM sessions s "
          "WHERE s.closed<>2 AND (?1 IS NULL OR s.pet=?1) AND EXISTS(SELECT 1 FROM turns t WHERE t.session=s.id "
          "AND (instr(t.question,?2)>0 OR instr(t.answer,?2)>0)) "
          "ORDER BY s.last_at DESC,s.id DESC LIMIT 200",
          rows))
    return failure;
  // A null first parameter switches the pet filter off through "?1 IS NULL", so a missing pet
  // means the topics of all pets.
  if (pet)
    rows.bind_text(1, *pet);
  else
    rows.bind_null(1);
  rows.bind_text(2, query);
  std::vector<TopicSummary> topics;
  auto failure = each_row(rows, [&](const Statement& row) {
    topics.push_back({row.column_int(0), topic_title(row.column_text(1)), row.column_int(2), row.column_int(3),
                      row.column_text(4)});
  });
  if (failure) return failure;
  out = std::move(topics);
  return std::nullopt;
}

// An unknown or deleted topic matches no rows and gives an empty list, not a failure.
std::optional<std::string> load_topic_turns(const fs::path& brain_dir, std::int64_t topic,
                                            std::vector<ChatTurn>& out) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  Statement rows;
  if (auto failure = db.prepare(
          "SELECT t.question,t.answer,t.at,t.time_note,s.pet,(SELECT data FROM turn_sources WHERE turn=t.id),"
          "(SELECT data FROM turn_steps WHERE turn=t.id),t.id,(SELECT png FROM turn_thumbnails WHERE turn=t.id) "
          "FROM turns t JOIN sessions s ON s.id=t.session WHERE t.session=? AND s.closed<>2 ORDER BY t.id",
          rows))
    return failure;
  rows.bind_int(1, topic);
  std::vector<ChatTurn> turns;
  if (auto failure = each_row(rows, [&](const Statement& row) { turns.push_back(read_turn_row(row, 9)); }))
    return failure;
  // Handed over only after all rows were read, so a failure halfway leaves the caller's list as it
  // was.
  out = std::move(turns);
  return std::nullopt;
}

// Serves both connections: the schema says where the reminder tables are. The result is in
// ascending id order, which cmd_delete_chat_topic relies on when it compares lists.
std::optional<std::string> list_linked_tasks(Database& db, TaskSchema schema, std::int64_t topic,
                                             std::vector<LinkedTask>& out) {
  TaskTables tables;
  if (auto failure = task_tables(db, schema, tables)) return failure;
  // Cleared before the early return, so that absent tables give an empty list and not whatever the
  // caller had in it.
  out.clear();
  if (!tables.reminders || !tables.origins) return std::nullopt;

  const std::string s = schema_prefix(schema);
  // A literal NULL stands in for the missing names table. The query keeps its three columns either
  // way, and the row reader below needs no second form.
  const std::string name = tables.names ? "(SELECT name FROM " + s + "reminder_names WHERE reminder=r.id)" : "NULL";
  const std::string sql = "SELECT r.id," + name + ",r.message FROM " + s + "reminders r WHERE r.id IN (SELECT reminder FROM " +
                          s + "task_origins WHERE topic=?) ORDER BY r.id";
  Statement rows;
  if (auto failure = db.prepare(sql, rows)) return failure;
  rows.bind_int(1, topic);
  std::vector<LinkedTask> tasks;
  auto failure = each_row(rows, [&](const Statement& row) {
    // A task without a name shows the first 50 scalars of its message instead.
    std::string task_name =
        row.column_null(1) ? std::string(first_scalars(row.column_text(2), 50)) : row.column_text(1);
    tasks.push_back({row.column_int(0), std::move(task_name)});
  });
  if (failure) return failure;
  out = std::move(tasks);
  return std::nullopt;
}

// Deletes the content of a topic but keeps its sessions row, marked closed=2. Must run inside the
// caller's transaction, because a failure partway leaves the earlier statements already carried
// out.
std::optional<std::string> delete_topic_rows(Database& db, std::int64_t topic) {
  Statement mark;
  if (auto failure = db.prepare("UPDATE sessions SET closed=2 WHERE id=? AND closed<>2", mark)) return failure;
  if (auto failure = mark.bind_int(1, topic).run()) return failure;
  // No changed row means the id is unknown or already deleted. Stopping here keeps a second delete
  // from reporting success.
  if (db.changes() == 0) return std::string(kHistoryNoRow);

  // Turn ids of the deleted topic are never handed out again.
  Statement limit;
  // Has to run while the turns still exist, since it reads their highest id. The stored limit only
  // grows: with 40 stored, a topic ending at turn 35 leaves 40, and one ending at 52 raises it to
  // 52. A topic without turns counts as 0.
  if (auto failure = db.prepare(
          "INSERT INTO deleted_turn_limit(singleton,last_id) VALUES(1,(SELECT coalesce(max(id),0) FROM turns "
          "WHERE session=?)) ON CONFLICT(singleton) DO UPDATE SET last_id=max(last_id,excluded.last_id)",
          limit))
    return failure;
  if (auto failure = limit.bind_int(1, topic).run()) return failure;

  // Turns go last: the statements before find their rows through them.
  static constexpr const char* kRemovals[] = {
      "DELETE FROM turn_search WHERE rowid IN (SELECT id FROM turns WHERE session=?)",
      "DELETE FROM turn_sources WHERE turn IN (SELECT id FROM turns WHERE session=?)",
      "DELETE FROM turn_steps WHERE turn IN (SELECT id FROM turns WHERE session=?)",
      "DELETE FROM turn_files WHERE turn IN (SELECT id FROM turns WHERE session=?)",
      "DELETE FROM search_urls WHERE session=?",
      "DELETE FROM memory_context WHERE session=?",
      "DELETE FROM turns WHERE session=?",
  };
  // Each statement takes the topic as its single parameter, which a new entry in the list must
  // also do.
  for (const char* sql : kRemovals) {
    Statement remove;
    if (auto failure = db.prepare(sql, remove)) return failure;
    if (auto failure = remove.bind_int(1, topic).run()) return failure;
  }
  return std::nullopt;
}

// Closes the open topics of all pets, not just the current one. Deleted topics keep their 2,
// because only rows with 0 are touched.
std::optional<std::string> close_open_topics(const fs::path& brain_dir) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  return db.exec("UPDATE sessions SET closed=1 WHERE closed=0");
}

CommandResult cmd_chat_history(CommandCall& call) {
  CurrentPet pet;
  // A failed pet lookup ends the command with its message, although the pet's id plays no part in
  // which turns are read.
  if (auto failure = current_pet_id(call.app, pet)) return CommandResult::failure(*failure);
  const std::optional<fs::path> brain_dir = brain_folder(call);
  if (!brain_dir) return CommandResult::failure(host_message("host.topicsRead"));
  std::vector<ChatTurn> turns;
  if (auto failure = recent_turns(*brain_dir, turns)) return CommandResult::failure(*failure);
  return turns_result(turns);
}

CommandResult cmd_chat_topics(CommandCall& call) {
  const std::string query = call.str("query");
  // Refused before the text reaches the database, with a message of its own instead of the general
  // read failure.
  if (contains_nul(query)) return CommandResult::failure(host_message("host.textNul"));
  const std::optional<fs::path> brain_dir = brain_folder(call);
  std::vector<TopicSummary> topics;
  // The order matters: the folder is dereferenced only once it is known to exist. A failure text
  // from list_topics counts as true here and is replaced by the general message.
  if (!brain_dir || list_topics(*brain_dir, query, std::nullopt, topics))
    return CommandResult::failure(host_message("host.topicsRead"));
  json out = json::array();
  for (const TopicSummary& topic : topics) out.push_back(json(topic_summary_json(topic)));
  return CommandResult::success(std::move(out));
}

CommandResult cmd_chat_topic_turns(CommandCall& call) {
  const std::optional<fs::path> brain_dir = brain_folder(call);
  std::vector<ChatTurn> turns;
  if (!brain_dir || load_topic_turns(*brain_dir, call.i64("id"), turns))
    return CommandResult::failure(host_message("host.topicsRead"));
  return turns_result(turns);
}

CommandResult cmd_current_chat_topic(CommandCall& call) {
  CurrentPet pet;
  if (auto failure = current_pet_id(call.app, pet)) return CommandResult::failure(*failure);
  const std::optional<fs::path> brain_dir = brain_folder(call);
  CurrentTopic current;
  // A topic that is past its pause is not found, so the page then gets a null id and no turns.
  if (!brain_dir || find_open_topic(*brain_dir, pet.id, chat_now_ms(), current.id))
    return CommandResult::failure(host_message("host.topicsRead"));
  if (current.id && load_topic_turns(*brain_dir, *current.id, current.turns))
    return CommandResult::failure(host_message("host.topicsRead"));
  return CommandResult::success(json(current_topic_json(current)));
}

// Starts afresh by closing what is open; no session row is created here. With nothing open, the
// next find_open_topic comes back empty.
CommandResult cmd_new_topic(CommandCall& call) {
  if (chat_busy(call.app)) return CommandResult::failure(host_message("chat.stopFirst"));
  CurrentPet pet;
  if (auto failure = current_pet_id(call.app, pet)) return CommandResult::failure(*failure);
  const std::optional<fs::path> brain_dir = brain_folder(call);
  if (!brain_dir) return CommandResult::failure(host_message("host.topicsRead"));
  if (auto failure = close_open_topics(*brain_dir)) return CommandResult::failure(*failure);
  emit_all("chat-updated", nullptr);
  return CommandResult::success();
}

CommandResult cmd_reopen_chat_topic(CommandCall& call) {
  if (chat_busy(call.app)) return CommandResult::failure(host_message("chat.stopFirst"));
  CurrentPet pet;
  if (auto failure = current_pet_id(call.app, pet)) return CommandResult::failure(*failure);
  const std::int64_t now = chat_now_ms();
  const std::int64_t topic = call.i64("id");
  const std::optional<fs::path> brain_dir = brain_folder(call);
  Database db;
  // This command reports a missing folder, a database error and an unknown topic all with the same
  // message.
  if (!brain_dir || open_history(*brain_dir, db)) return CommandResult::failure(host_message("host.topicDeleted"));

  // The topic moves to the current pet and its 30 minutes start again, so
  // the next message continues it.
  auto failure = transaction_immediate(db, [&]() -> std::optional<std::string> {
    Statement exists;
    if (auto failure = db.prepare("SELECT 1 FROM sessions WHERE id=? AND closed<>2", exists)) return failure;
    exists.bind_int(1, topic);
    bool has_row = false;
    if (auto failure = exists.step(has_row)) return failure;
    // Checked before anything is changed, so an unknown or deleted id does not cost the user the
    // topic that is open now.
    if (!has_row) return std::string(kHistoryNoRow);
    Statement close_others;
    // Leaves the reopened topic as the only open one, whichever pet the others belonged to.
    if (auto failure = db.prepare("UPDATE sessions SET closed=1 WHERE closed=0 AND id<>?", close_others))
      return failure;
    if (auto failure = close_others.bind_int(1, topic).run()) return failure;
    Statement reopen;
    // find_open_topic matches on pet, closed and last_at, so all three must be set together for
    // the topic to be found again.
    if (auto failure = db.prepare("UPDATE sessions SET closed=0,pet=?,last_at=? WHERE id=?", reopen)) return failure;
    return reopen.bind_text(1, pet.id).bind_int(2, now).bind_int(3, topic).run();
  });
  if (failure) return CommandResult::failure(host_message("host.topicDeleted"));
  emit_all("chat-updated", nullptr);
  return CommandResult::success();
}

// Deletes a topic, and its reminders too if asked, provided the linked tasks are still those the
// page showed. The checks and the deletions share one immediate transaction, so no other writer
// can change the tasks in between.
CommandResult cmd_delete_chat_topic(CommandCall& call) {
  if (chat_busy(call.app)) return CommandResult::failure(host_message("host.finishReply"));
  const std::int64_t topic = call.i64("id");
  const bool remove_tasks = call.boolean("removeTasks");
  const std::vector<std::int64_t> expected = call.i64s("expected");
  const std::optional<fs::path> brain_dir = brain_folder(call);
  if (!brain_dir) return CommandResult::failure(host_message("host.topicsRead"));
  Database db;
  if (auto failure = open_history_with_tasks(*brain_dir, db)) return CommandResult::failure(*failure);

  auto failure = transaction_immediate(db, [&]() -> std::optional<std::string> {
    std::vector<LinkedTask> tasks;
    if (auto failure = list_linked_tasks(db, TaskSchema::Attached, topic, tasks)) return failure;
    // The user confirmed exactly these tasks; anything else must be seen
    // again before it is deleted or kept.
    bool same = tasks.size() == expected.size();
    // Compares by position, after the size test has made the index valid for both lists. With
    // tasks 3 and 7, an expected list of 3, 7 passes, while 7, 3 or just 3 is turned down.
    for (std::size_t i = 0; same && i < tasks.size(); ++i) same = tasks[i].id == expected[i];
    if (!same) return host_message("host.tasksChanged");

    TaskTables tables;
    if (auto failure = task_tables(db, TaskSchema::Attached, tables)) return failure;
    bool running = false;
    // Checked whether or not the tasks are to be removed, so a running task blocks the deletion of
    // its topic in both cases.
    if (auto failure = topic_task_running(db, tables, topic, running)) return failure;
    if (running) return host_message("host.taskRunning");
    if (remove_tasks)
      if (auto failure = remove_topic_tasks(db, tables, topic)) return failure;
    // When the tasks are kept, their reminders and origin rows stay untouched and only the history
    // side is deleted.
    return delete_topic_rows(db, topic);
  });
  if (failure) return CommandResult::failure(*failure);

  // Removed tasks stop at once, not at the scheduler's next look.
  if (remove_tasks) {
    // Done after the transaction, so the scheduler finds the reminders already gone. Without a
    // Companion there is nothing to wake, but the pages are still told.
    if (Companion* companion = call.app.try_state<Companion>()) wake_reminder_scheduler(*companion->host_context);
    emit_all("reminders-changed", nullptr);
  }
  emit_all("chat-updated", nullptr);
  return CommandResult::success();
}

// Gives the tasks a page shows before a topic is deleted, in the same id order that
// cmd_delete_chat_topic expects back. It needs only the reminder file, so that file is the main
// database here and the history is not opened.
CommandResult cmd_linked_topic_tasks(CommandCall& call) {
  const std::optional<fs::path> brain_dir = brain_folder(call);
  if (!brain_dir) return CommandResult::failure(host_message("host.topicsRead"));
  Database db;
  if (auto failure = open_reminders_file(*brain_dir, db)) return CommandResult::failure(*failure);
  std::vector<LinkedTask> tasks;
  if (auto failure = list_linked_tasks(db, TaskSchema::Main, call.i64("id"), tasks))
    return CommandResult::failure(*failure);
  json out = json::array();
  for (const LinkedTask& task : tasks) out.push_back(json(linked_task_json(task)));
  return CommandResult::success(std::move(out));
}

}  // namespace tovel
