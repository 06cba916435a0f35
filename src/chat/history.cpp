#include "chat/history.hpp"

#include "chat/images.hpp"
#include "core/image.hpp"
#include "memory/text.hpp"
#include "shell/migrate_io.hpp"

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <utility>

namespace tovel {

namespace {

// Every statement guarded, so the script runs on every open and changes
// nothing the second time.
constexpr const char* kHistorySchema = R"sql(
CREATE TABLE IF NOT EXISTS sessions(id INTEGER PRIMARY KEY, pet TEXT NOT NULL, last_at INTEGER NOT NULL, closed INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS by_pet ON sessions(pet, id);
CREATE TABLE IF NOT EXISTS turns(id INTEGER PRIMARY KEY, session INTEGER NOT NULL, question TEXT NOT NULL, answer TEXT NOT NULL DEFAULT '', at INTEGER NOT NULL, time_note TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS deleted_turn_limit(singleton INTEGER PRIMARY KEY CHECK(singleton=1), last_id INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS by_session ON turns(session, id);
CREATE TABLE IF NOT EXISTS turn_thumbnails(turn INTEGER PRIMARY KEY, png BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS turn_images(turn INTEGER PRIMARY KEY, png BLOB NOT NULL);
CREATE TRIGGER IF NOT EXISTS drop_turn_image AFTER DELETE ON turns BEGIN DELETE FROM turn_images WHERE turn=old.id; END;
CREATE TRIGGER IF NOT EXISTS drop_thumbnail AFTER DELETE ON turns BEGIN DELETE FROM turn_thumbnails WHERE turn=old.id; END;
CREATE TABLE IF NOT EXISTS turn_steps(turn INTEGER PRIMARY KEY, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS turn_sources(turn INTEGER PRIMARY KEY, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS search_urls(session INTEGER NOT NULL, url TEXT NOT NULL, UNIQUE(session, url));
CREATE TABLE IF NOT EXISTS memory_context(session INTEGER PRIMARY KEY, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS turn_files(turn INTEGER NOT NULL, name TEXT NOT NULL, text TEXT NOT NULL, PRIMARY KEY(turn, name));
CREATE TABLE IF NOT EXISTS memory_reviews(pet TEXT NOT NULL, total INTEGER NOT NULL, PRIMARY KEY(pet, total));
CREATE VIRTUAL TABLE IF NOT EXISTS turn_search USING fts5(question, answer, tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS index_turn AFTER INSERT ON turns BEGIN INSERT INTO turn_search(rowid, question, answer) VALUES(new.id, new.question, new.answer); END;
CREATE TRIGGER IF NOT EXISTS update_turn AFTER UPDATE OF answer ON turns BEGIN UPDATE turn_search SET answer=new.answer WHERE rowid=new.id; END;
)sql";

// Files from before the time note existed.
constexpr ColumnSpec kLaterColumns[] = {{"time_note", "TEXT NOT NULL DEFAULT ''"}};

}  // namespace

std::filesystem::path history_path(const std::filesystem::path& brain_dir) { return brain_dir / "history.sqlite3"; }

std::optional<std::string> open_history(const std::filesystem::path& brain_dir, Database& out) {
  DatabaseOptions options;
  options.busy_timeout_ms = 3000;
  options.schema = kHistorySchema;
  Database db;
  if (auto failure = open_database(history_path(brain_dir), db, options)) return failure;
  if (auto failure = add_missing_columns(db, "turns", kLaterColumns)) return failure;
  out = std::move(db);
  return std::nullopt;
}

std::optional<std::string> close_migrated_history(const std::filesystem::path& work) {
  // Opened as the chat opens it, so that an older file gains the tables it
  // lacks first.
  if (!migrate_io::path_exists(history_path(work))) return std::nullopt;
  Database history;
  if (auto error = open_history(work, history)) return error;
  return history.exec("UPDATE sessions SET closed=1;DELETE FROM memory_context;");
}

namespace {

// The new turn's id stays above every id a deleted topic ever used, so ids
// kept by pages and receipts never come to name another turn.
constexpr const char* kInsertTurn =
    "INSERT INTO turns(id,session,question,at,time_note) VALUES((SELECT max(coalesce((SELECT max(id) FROM turns),0),"
    "coalesce((SELECT last_id FROM deleted_turn_limit),0))+1),?,?,?,?)";

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  return a > b ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A JSON column; nothing when it is NULL or does not parse.
std::optional<json> json_column(const Statement& row, int column) {
  if (row.column_null(column)) return std::nullopt;
  json value = json::parse(row.column_text(column), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<std::string> insert_turn(Database& db, std::int64_t topic, std::string_view question, std::int64_t at,
                                       std::string_view time_note, std::int64_t& turn_id) {
  Statement insert;
  if (auto failure = db.prepare(kInsertTurn, insert)) return failure;
  insert.bind_int(1, topic).bind_text(2, question).bind_int(3, at).bind_text(4, time_note);
  if (auto failure = insert.run()) return failure;
  turn_id = db.last_insert_id();
  return std::nullopt;
}

std::optional<std::string> read_turn_files(Database& db, std::int64_t turn_id, std::vector<AttachedFile>& out) {
  Statement files;
  if (auto failure = db.prepare("SELECT name,text FROM turn_files WHERE turn=? ORDER BY rowid", files)) return failure;
  files.bind_int(1, turn_id);
  return each_row(files, [&](const Statement& row) { out.push_back({row.column_text(0), row.column_text(1)}); });
}

// The topic's earlier turns with their files and the pictures that are
// resent with the new turn.
std::optional<std::string> read_earlier_turns(Database& db, std::int64_t topic, bool has_picture,
                                              std::vector<ChatTurn>& out) {
  Statement turns;
  if (auto failure = db.prepare(
          "SELECT question,answer,at,time_note,s.pet FROM turns JOIN sessions s ON s.id=turns.session "
          "WHERE session=? ORDER BY turns.id",
          turns))
    return failure;
  turns.bind_int(1, topic);
  if (auto failure = each_row(turns, [&](const Statement& row) { out.push_back(read_turn_row(row, 5)); }))
    return failure;

  Statement ids;
  if (auto failure = db.prepare("SELECT id FROM turns WHERE session=? ORDER BY id", ids)) return failure;
  ids.bind_int(1, topic);
  std::vector<std::int64_t> turn_ids;
  if (auto failure = each_row(ids, [&](const Statement& row) { turn_ids.push_back(row.column_int(0)); }))
    return failure;

  std::map<std::int64_t, std::string> images;
  if (auto failure = load_topic_images(db, topic, has_picture, images)) return failure;
  for (std::size_t i = 0; i < out.size() && i < turn_ids.size(); ++i) {
    if (const auto image = images.find(turn_ids[i]); image != images.end()) out[i].image_data = image->second;
    if (auto failure = read_turn_files(db, turn_ids[i], out[i].files)) return failure;
  }
  return std::nullopt;
}

// Chooses, opens or reopens the topic of a new chat turn. `no_row` is set
// when the given topic cannot be used.
std::optional<std::string> choose_topic(Database& db, std::string_view pet_id, std::int64_t at,
                                        const TopicChoice& choice, std::int64_t& topic, bool& no_row) {
  if (choice.kind == TopicChoice::Kind::Given) {
    Statement reopen;
    if (auto failure = db.prepare("UPDATE sessions SET closed=0 WHERE id=? AND pet=? AND closed<>2", reopen))
      return failure;
    if (auto failure = reopen.bind_int(1, choice.topic).bind_text(2, pet_id).run()) return failure;
    if (db.changes() == 0) {
      no_row = true;
      return kHistoryNoRow;
    }
    Statement close_others;
    if (auto failure = db.prepare("UPDATE sessions SET closed=1 WHERE closed=0 AND id<>?", close_others))
      return failure;
    if (auto failure = close_others.bind_int(1, choice.topic).run()) return failure;
    topic = choice.topic;
    return std::nullopt;
  }

  if (choice.kind == TopicChoice::Kind::Automatic) {
    Statement newest;
    if (auto failure = db.prepare("SELECT id,last_at,pet FROM sessions WHERE closed=0 ORDER BY id DESC LIMIT 1", newest))
      return failure;
    bool has_row = false;
    if (auto failure = newest.step(has_row)) return failure;
    // A last use in the future continues too: the clock may have been set back.
    if (has_row && newest.column_text(2) == pet_id && saturating_sub(at, newest.column_int(1)) <= kTopicPause) {
      topic = newest.column_int(0);
      return std::nullopt;
    }
  }

  if (auto failure = db.exec("UPDATE sessions SET closed=1 WHERE closed=0")) return failure;
  Statement insert;
  if (auto failure = db.prepare("INSERT INTO sessions(pet,last_at) VALUES(?,?)", insert)) return failure;
  if (auto failure = insert.bind_text(1, pet_id).bind_int(2, at).run()) return failure;
  topic = db.last_insert_id();
  return std::nullopt;
}

// The kept snapshot brought up to date with the fresh one: the profile and
// the personality follow, the user and notes books stay as first frozen.
// Nothing when either text is not a JSON object.
std::optional<std::string> refreshed_snapshot(const std::string& kept_text, std::string_view fresh_text) {
  json kept = json::parse(kept_text, nullptr, false);
  json fresh = json::parse(fresh_text, nullptr, false);
  if (!kept.is_object() || !fresh.is_object()) return std::nullopt;

  // Snapshots from before the profile repeated in the user book what the
  // profile now carries.
  const auto user = kept.find("user");
  if (!kept.contains("profile") && fresh.contains("profile") && user != kept.end() && user->is_string()) {
    std::string joined;
    bool first = true;
    for (const std::string_view line : format_snapshot_user_lines(user->get_ref<const std::string&>())) {
      if (!first) joined += '\n';
      joined += line;
      first = false;
    }
    *user = std::move(joined);
  }
  for (const char* key : {"profile", "personality"})
    if (const auto value = fresh.find(key); value != fresh.end()) kept[key] = *value;
  return json_text(kept);
}

}  // namespace

ChatTurn read_turn_row(const Statement& row, int columns) {
  ChatTurn turn;
  turn.question = row.column_text(0);
  turn.answer = row.column_text(1);
  turn.at = row.column_int(2);
  turn.time_note = row.column_text(3);
  turn.pet = row.column_text(4);
  if (columns > 5) turn.sources = json_column(row, 5);
  if (columns > 6) turn.steps = json_column(row, 6);
  if (columns > 7 && !row.column_null(7)) turn.id = row.column_int(7);
  if (columns > 8 && !row.column_null(8)) turn.thumbnail = data_url("image/png", row.column_blob(8));
  return turn;
}

ordered_json chat_turn_json(const ChatTurn& turn) {
  ordered_json out = ordered_json::object();
  out["id"] = turn.id ? ordered_json(*turn.id) : ordered_json(nullptr);
  if (turn.thumbnail) out["thumbnail"] = *turn.thumbnail;
  if (turn.image_data) out["image_data"] = *turn.image_data;
  out["steps"] = turn.steps ? ordered_json(*turn.steps) : ordered_json(nullptr);
  out["sources"] = turn.sources ? ordered_json(*turn.sources) : ordered_json::array();
  out["question"] = turn.question;
  out["answer"] = turn.answer;
  out["at"] = turn.at;
  out["timeNote"] = turn.time_note;
  out["pet"] = turn.pet;
  if (!turn.files.empty()) {
    ordered_json files = ordered_json::array();
    for (const AttachedFile& file : turn.files) files.push_back({{"name", file.name}, {"text", file.text}});
    out["files"] = std::move(files);
  }
  return out;
}

std::optional<std::string> open_history_with_tasks(const std::filesystem::path& brain_dir, Database& out) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  if (auto failure = db.exec("PRAGMA foreign_keys=ON")) return failure;
  // The connection may not create files, so the reminder database is made
  // (private, and never through a link) by the common opener when missing.
  const std::filesystem::path tasks = brain_dir / "reminders.sqlite3";
  {
    DatabaseOptions options;
    options.wal = false;
    Database check;
    if (auto failure = open_database(tasks, check, options)) return failure;
  }
  Statement attach;
  if (auto failure = db.prepare("ATTACH DATABASE ? AS tasks", attach)) return failure;
  if (auto failure = attach.bind_text(1, tasks.string()).run()) return failure;
  out = std::move(db);
  return std::nullopt;
}

std::string build_time_note(std::int64_t at, std::optional<std::int64_t> previous) {
  std::int64_t seconds = at / 1000;
  if (at % 1000 < 0) --seconds;
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&when, &local);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M", &local);

  const std::int64_t gap = previous ? saturating_sub(at, *previous) : 0;
  if (!previous || gap < 10 * 60 * 1000) return std::string("［现在 ") + clock + "。］";

  const std::int64_t minutes = gap / 60'000;
  std::string interval;
  if (gap < 3'600'000)
    interval = std::to_string(minutes) + " 分钟";
  else if (gap < 86'400'000)
    interval = std::to_string(minutes / 60) + " 小时";
  else
    interval = std::to_string(minutes / 1440) + " 天";
  static constexpr const char* kWeekdays[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
  const char* weekday = kWeekdays[local.tm_wday >= 0 && local.tm_wday < 7 ? local.tm_wday : 0];
  return std::string("［现在 ") + clock + "，" + weekday + "。距上次说话 " + interval + "。］";
}

std::optional<HistoryFailure> begin_chat_turn(const std::filesystem::path& brain_dir, std::string_view pet_id,
                                              std::string_view question, std::int64_t at, const TopicChoice& choice,
                                              const ChatPicture* picture, BegunTurn& out) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return HistoryFailure{*failure};
  bool no_row = false;
  BegunTurn begun;
  auto outcome = transaction_immediate(db, [&]() -> std::optional<std::string> {
    // Files of turns that a topic deletion took away.
    if (auto failure = db.exec("DELETE FROM turn_files WHERE turn NOT IN (SELECT id FROM turns)")) return failure;
    std::int64_t topic = 0;
    if (auto failure = choose_topic(db, pet_id, at, choice, topic, no_row)) return failure;
    if (auto failure = read_earlier_turns(db, topic, picture != nullptr, begun.earlier)) return failure;

    Statement touch;
    if (auto failure = db.prepare("UPDATE sessions SET last_at=? WHERE id=?", touch)) return failure;
    if (auto failure = touch.bind_int(1, at).bind_int(2, topic).run()) return failure;

    Statement last;
    if (auto failure = db.prepare("SELECT max(at) FROM turns", last)) return failure;
    bool has_row = false;
    if (auto failure = last.step(has_row)) return failure;
    std::optional<std::int64_t> previous;
    if (has_row && !last.column_null(0)) previous = last.column_int(0);

    if (auto failure = insert_turn(db, topic, question, at, build_time_note(at, previous), begun.turn_id))
      return failure;
    if (picture != nullptr) return store_turn_images(db, *picture, begun.turn_id);
    return std::nullopt;
  });
  if (outcome) return HistoryFailure{std::move(*outcome), no_row};
  out = std::move(begun);
  return std::nullopt;
}

std::optional<std::string> save_turn_files(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                           const std::vector<AttachedFile>& files) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  return transaction_deferred(db, [&]() -> std::optional<std::string> {
    Statement insert;
    if (auto failure = db.prepare("INSERT OR REPLACE INTO turn_files(turn,name,text) VALUES(?,?,?)", insert))
      return failure;
    for (const AttachedFile& file : files) {
      insert.reset();
      insert.bind_int(1, turn_id).bind_text(2, file.name).bind_text(3, file.text);
      if (auto failure = insert.run()) return failure;
    }
    return std::nullopt;
  });
}

std::optional<HistoryFailure> save_turn_answer(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                               std::string_view answer, const json* sources, const json* steps) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return HistoryFailure{*failure};
  bool no_row = false;
  auto outcome = transaction_deferred(db, [&]() -> std::optional<std::string> {
    Statement update;
    if (auto failure = db.prepare("UPDATE turns SET answer=? WHERE id=?", update)) return failure;
    if (auto failure = update.bind_text(1, answer).bind_int(2, turn_id).run()) return failure;
    if (db.changes() == 0) {
      no_row = true;
      return kHistoryNoRow;
    }
    // Steps are kept even when empty; an empty source list is no source.
    if (steps != nullptr && steps->is_array()) {
      Statement insert;
      if (auto failure = db.prepare("INSERT OR REPLACE INTO turn_steps VALUES(?,?)", insert)) return failure;
      if (auto failure = insert.bind_int(1, turn_id).bind_text(2, json_text(*steps)).run()) return failure;
    }
    if (sources != nullptr && sources->is_array() && !sources->empty()) {
      Statement insert;
      if (auto failure = db.prepare("INSERT OR REPLACE INTO turn_sources VALUES(?,?)", insert)) return failure;
      if (auto failure = insert.bind_int(1, turn_id).bind_text(2, json_text(*sources)).run()) return failure;
    }
    return std::nullopt;
  });
  if (outcome) return HistoryFailure{std::move(*outcome), no_row};
  return std::nullopt;
}

std::optional<std::string> rewrite_turn_question(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                                 std::string_view question) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  Statement update;
  if (auto failure = db.prepare("UPDATE turns SET question=? WHERE id=?", update)) return failure;
  return update.bind_text(1, question).bind_int(2, turn_id).run();
}

std::optional<HistoryFailure> turn_topic_and_note(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                                  std::int64_t& topic, std::string& time_note) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return HistoryFailure{*failure};
  Statement query;
  if (auto failure = db.prepare("SELECT session,time_note FROM turns WHERE id=?", query)) return HistoryFailure{*failure};
  query.bind_int(1, turn_id);
  bool has_row = false;
  if (auto failure = query.step(has_row)) return HistoryFailure{*failure};
  if (!has_row) return HistoryFailure{kHistoryNoRow, true};
  topic = query.column_int(0);
  time_note = query.column_text(1);
  return std::nullopt;
}

std::optional<std::string> topic_memory_snapshot(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                                 std::string_view fresh, std::string& kept) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  std::string kept_text;
  auto outcome = transaction_deferred(db, [&]() -> std::optional<std::string> {
    // Closed topics start over with a fresh snapshot when reopened.
    if (auto failure = db.exec("DELETE FROM memory_context WHERE session IN (SELECT id FROM sessions WHERE closed=1)"))
      return failure;
    Statement freeze;
    if (auto failure = db.prepare("INSERT OR IGNORE INTO memory_context SELECT session,? FROM turns WHERE id=?", freeze))
      return failure;
    if (auto failure = freeze.bind_text(1, fresh).bind_int(2, turn_id).run()) return failure;

    Statement read;
    if (auto failure = db.prepare(
            "SELECT body FROM memory_context JOIN turns ON turns.session=memory_context.session WHERE turns.id=?", read))
      return failure;
    read.bind_int(1, turn_id);
    bool has_row = false;
    if (auto failure = read.step(has_row)) return failure;
    if (!has_row) return kHistoryNoRow;
    kept_text = read.column_text(0);

    const std::optional<std::string> refreshed = refreshed_snapshot(kept_text, fresh);
    if (!refreshed || *refreshed == kept_text) return std::nullopt;
    Statement update;
    if (auto failure = db.prepare(
            "UPDATE memory_context SET body=? WHERE session=(SELECT session FROM turns WHERE id=?)", update))
      return failure;
    if (auto failure = update.bind_text(1, *refreshed).bind_int(2, turn_id).run()) return failure;
    kept_text = *refreshed;
    return std::nullopt;
  });
  if (outcome) return outcome;
  kept = std::move(kept_text);
  return std::nullopt;
}

std::optional<std::string> insert_task_turn(Database& db, std::string_view pet_id, std::string_view question,
                                            std::int64_t at, std::optional<std::int64_t> origin_topic,
                                            std::int64_t& turn_id, std::int64_t& topic_id) {
  Statement origin;
  if (auto failure = db.prepare("SELECT id FROM sessions WHERE id=? AND pet=? AND closed<>2", origin)) return failure;
  if (origin_topic)
    origin.bind_int(1, *origin_topic);
  else
    origin.bind_null(1);
  origin.bind_text(2, pet_id);
  bool found = false;
  if (auto failure = origin.step(found)) return failure;

  std::int64_t topic = 0;
  if (found) {
    topic = origin.column_int(0);
    Statement touch;
    if (auto failure = db.prepare("UPDATE sessions SET last_at=max(last_at,?) WHERE id=?", touch)) return failure;
    if (auto failure = touch.bind_int(1, at).bind_int(2, topic).run()) return failure;
  } else {
    // Born closed, so a task run never takes over the user's open conversation.
    Statement insert;
    if (auto failure = db.prepare("INSERT INTO sessions(pet,last_at,closed) VALUES(?,?,1)", insert)) return failure;
    if (auto failure = insert.bind_text(1, pet_id).bind_int(2, at).run()) return failure;
    topic = db.last_insert_id();
  }
  std::int64_t turn = 0;
  if (auto failure = insert_turn(db, topic, question, at, build_time_note(at, std::nullopt), turn)) return failure;
  turn_id = turn;
  topic_id = topic;
  return std::nullopt;
}

std::optional<std::string> take_review_turns(const std::filesystem::path& brain_dir,
                                             std::optional<std::vector<ChatTurn>>& out) {
  out.reset();
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  std::optional<std::vector<ChatTurn>> taken;
  // When no review is due nothing has been written, so the commit that ends
  // those paths stores nothing either.
  auto outcome = transaction_immediate(db, [&]() -> std::optional<std::string> {
    Statement count;
    if (auto failure = db.prepare(
            "SELECT COUNT(*) FROM turns t JOIN sessions s ON s.id=t.session WHERE t.answer<>''", count))
      return failure;
    bool has_row = false;
    if (auto failure = count.step(has_row)) return failure;
    const std::int64_t answered = has_row ? count.column_int(0) : 0;
    if (answered == 0 || answered % 6 != 0) return std::nullopt;

    Statement mark;
    if (auto failure = db.prepare("INSERT OR IGNORE INTO memory_reviews VALUES(?,?)", mark)) return failure;
    if (auto failure = mark.bind_text(1, "shared").bind_int(2, answered).run()) return failure;
    if (db.changes() == 0) return std::nullopt;

    Statement last;
    if (auto failure = db.prepare(
            "SELECT question,answer,at,time_note,pet FROM turns JOIN sessions ON sessions.id=turns.session "
            "WHERE answer<>'' ORDER BY turns.id DESC LIMIT 6",
            last))
      return failure;
    std::vector<ChatTurn> turns;
    if (auto failure = each_row(last, [&](const Statement& row) { turns.push_back(read_turn_row(row, 5)); }))
      return failure;
    std::reverse(turns.begin(), turns.end());
    taken = std::move(turns);
    return std::nullopt;
  });
  if (outcome) return outcome;
  out = std::move(taken);
  return std::nullopt;
}

std::optional<std::string> recent_turns(const std::filesystem::path& brain_dir, std::vector<ChatTurn>& out) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  Statement query;
  if (auto failure = db.prepare(
          "SELECT question,answer,at,time_note,pet FROM turns JOIN sessions ON sessions.id=turns.session "
          "ORDER BY turns.id DESC LIMIT 100",
          query))
    return failure;
  std::vector<ChatTurn> turns;
  if (auto failure = each_row(query, [&](const Statement& row) { turns.push_back(read_turn_row(row, 5)); }))
    return failure;
  out = std::move(turns);
  return std::nullopt;
}

}  // namespace tovel
