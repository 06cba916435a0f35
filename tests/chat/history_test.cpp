#include "chat/history.hpp"

#include "core/image.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// 2026-12-14, a Monday, 20:30 UTC.
constexpr std::int64_t kMonday = 1797280200000;
constexpr std::int64_t kMinute = 60'000;

// Sets TZ for one test and puts the old value back afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

class ChatHistoryTest : public ::testing::Test {
 protected:
  fixtures::TempDir dir_{"tovel-history"};
  ZoneScope utc_{"UTC0"};

  const fs::path& brain() const { return dir_.path(); }

  BegunTurn begin(const std::string& pet, const std::string& question, std::int64_t at,
                  TopicChoice choice = {}, const ChatPicture* picture = nullptr) {
    BegunTurn begun;
    const auto failure = begin_chat_turn(brain(), pet, question, at, choice, picture, begun);
    EXPECT_FALSE(failure) << failure->text;
    return begun;
  }

  void answer(std::int64_t turn, const std::string& text) {
    const auto failure = save_turn_answer(brain(), turn, text, nullptr, nullptr);
    EXPECT_FALSE(failure) << failure->text;
  }

  void exec(const char* sql) {
    Database db;
    ASSERT_EQ(open_history(brain(), db), std::nullopt);
    ASSERT_EQ(db.exec(sql), std::nullopt) << sql;
  }

  // What deleting a topic does to the tables: the turn-id limit raised
  // first, then the topic's turns and their rows gone; its files are left to
  // the next turn.
  void delete_topic(std::int64_t topic) {
    const std::string id = std::to_string(topic);
    exec(("INSERT INTO deleted_turn_limit VALUES(1,coalesce((SELECT max(id) FROM turns WHERE session=" + id +
          "),0)) ON CONFLICT(singleton) DO UPDATE SET last_id=max(last_id,excluded.last_id);"
          "DELETE FROM turn_search WHERE rowid IN (SELECT id FROM turns WHERE session=" + id + ");"
          "DELETE FROM turns WHERE session=" + id + "; UPDATE sessions SET closed=2 WHERE id=" + id + ";")
             .c_str());
  }

  // The first column of every row of a query, as text.
  std::vector<std::string> column(const std::string& sql) {
    Database db;
    EXPECT_EQ(open_history(brain(), db), std::nullopt);
    Statement query;
    EXPECT_EQ(db.prepare(sql, query), std::nullopt) << sql;
    std::vector<std::string> out;
    for (bool has_row = true;;) {
      EXPECT_EQ(query.step(has_row), std::nullopt) << sql;
      if (!has_row) return out;
      out.push_back(query.column_text(0));
    }
  }
  std::string value(const std::string& sql) {
    const std::vector<std::string> values = column(sql);
    return values.empty() ? "(none)" : values[0];
  }

  // "id pet closed" of every topic.
  std::vector<std::string> topics() { return column("SELECT id||' '||pet||' '||closed FROM sessions ORDER BY id"); }
};

using Texts = std::vector<std::string>;

TEST_F(ChatHistoryTest, FirstTurnOfAnEmptyDatabaseOpensTopicOne) {
  const BegunTurn first = begin("cat", "你好", kMonday);
  EXPECT_EQ(first.turn_id, 1);
  EXPECT_TRUE(first.earlier.empty());
  EXPECT_EQ(topics(), (Texts{"1 cat 0"}));

  std::int64_t topic = 0;
  std::string note;
  ASSERT_FALSE(turn_topic_and_note(brain(), 1, topic, note));
  EXPECT_EQ(topic, 1);
  EXPECT_EQ(note, "［现在 20:30。］");

  const auto missing = turn_topic_and_note(brain(), 2, topic, note);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->no_row);
}

TEST_F(ChatHistoryTest, AutomaticTopicContinuesForThirtyMinutesOfTheSamePet) {
  begin("cat", "one", kMonday);
  const BegunTurn second = begin("cat", "two", kMonday + 30 * kMinute);
  ASSERT_EQ(second.earlier.size(), 1u);
  EXPECT_EQ(second.earlier[0].question, "one");
  EXPECT_EQ(topics().size(), 1u);

  // One millisecond more and the old topic is closed for a new one.
  const BegunTurn third = begin("cat", "three", kMonday + 60 * kMinute + 1);
  EXPECT_TRUE(third.earlier.empty());
  EXPECT_EQ(topics(), (Texts{"1 cat 1", "2 cat 0"}));

  // Another pet's open topic is never continued, however recent.
  begin("dog", "four", kMonday + 60 * kMinute + 2);
  EXPECT_EQ(topics(), (Texts{"1 cat 1", "2 cat 1", "3 dog 0"}));

  // The note measures from the last turn of any topic.
  EXPECT_EQ(column("SELECT time_note FROM turns ORDER BY id")[1], "［现在 21:00，星期一。距上次说话 30 分钟。］");
}

TEST_F(ChatHistoryTest, GivenTopicMustBeUsableAndIsThenTheOnlyOpenOne) {
  const ChatPicture picture{"full-png", "thumb-png"};
  begin("cat", "first", kMonday, {}, &picture);                                      // topic 1
  ASSERT_FALSE(save_turn_files(brain(), 1, {{"a.txt", "alpha"}}));
  begin("dog", "other pet", kMonday + kMinute);                                        // topic 2
  begin("cat", "doomed", kMonday + 2 * kMinute, {TopicChoice::Kind::New});             // topic 3
  delete_topic(3);
  begin("cat", "current", kMonday + 3 * kMinute, {TopicChoice::Kind::New});            // topic 4
  const auto before = topics();

  for (const std::int64_t unusable : {3, 2, 99}) {
    BegunTurn begun;
    const auto failure = begin_chat_turn(brain(), "cat", "x", kMonday + 4 * kMinute,
                                         {TopicChoice::Kind::Given, unusable}, &picture, begun);
    ASSERT_TRUE(failure) << unusable;
    EXPECT_TRUE(failure->no_row) << unusable;
    EXPECT_EQ(topics(), before) << unusable;
    EXPECT_EQ(value("SELECT count(*) FROM turns"), "3");
    EXPECT_EQ(value("SELECT count(*) FROM turn_images"), "1");
  }

  const BegunTurn reopened = begin("cat", "again", kMonday + 5 * kMinute, {TopicChoice::Kind::Given, 1});
  EXPECT_EQ(topics(), (Texts{"1 cat 0", "2 dog 1", "3 cat 2", "4 cat 1"}));
  ASSERT_EQ(reopened.earlier.size(), 1u);
  const ChatTurn& earlier = reopened.earlier[0];
  EXPECT_EQ(earlier.question, "first");
  EXPECT_EQ(earlier.image_data, base64_encode("full-png"));
  ASSERT_EQ(earlier.files.size(), 1u);
  EXPECT_EQ(earlier.files[0].text, "alpha");
}

TEST_F(ChatHistoryTest, AFailedBeginLeavesNoTopicChangeNoTurnAndNoPicture) {
  begin("cat", "first", kMonday);
  // A stray thumbnail under the next turn id makes storing the picture fail
  // after the topic change and the turn.
  exec("INSERT INTO turn_thumbnails VALUES(2, x'00')");
  const ChatPicture picture{"png", "thumb"};
  BegunTurn begun;
  const auto failure =
      begin_chat_turn(brain(), "cat", "second", kMonday + kMinute, {TopicChoice::Kind::New}, &picture, begun);
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->no_row);
  EXPECT_EQ(topics(), (Texts{"1 cat 0"}));
  EXPECT_EQ(value("SELECT count(*) FROM turns"), "1");
  EXPECT_EQ(value("SELECT count(*) FROM turn_images"), "0");
}

TEST_F(ChatHistoryTest, TimeNotes) {
  struct Case {
    std::optional<std::int64_t> gap;
    std::string note;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "［现在 20:30。］"},
      {9 * kMinute + 59'000, "［现在 20:30。］"},
      {10 * kMinute, "［现在 20:30，星期一。距上次说话 10 分钟。］"},
      {59 * kMinute, "［现在 20:30，星期一。距上次说话 59 分钟。］"},
      {60 * kMinute, "［现在 20:30，星期一。距上次说话 1 小时。］"},
      {(23 * 60 + 59) * kMinute, "［现在 20:30，星期一。距上次说话 23 小时。］"},
      {24 * 60 * kMinute, "［现在 20:30，星期一。距上次说话 1 天。］"},
      {-1, "［现在 20:30。］"},  // a previous turn after this one
  };
  for (const Case& c : cases) {
    const std::optional<std::int64_t> previous = c.gap ? std::optional(kMonday - *c.gap) : std::nullopt;
    EXPECT_EQ(build_time_note(kMonday, previous), c.note) << (c.gap ? *c.gap : -2);
  }

  // Tuesday 01:30 UTC is still Monday evening five hours west.
  const ZoneScope west("EST5");
  EXPECT_EQ(build_time_note(kMonday + 5 * 60 * kMinute, kMonday - 60 * kMinute),
            "［现在 20:30，星期一。距上次说话 6 小时。］");
}

TEST_F(ChatHistoryTest, TurnIdsStayAboveThoseOfADeletedTopic) {
  begin("cat", "one", kMonday);
  begin("dog", "two", kMonday + kMinute);
  begin("dog", "three", kMonday + 2 * kMinute);
  ASSERT_FALSE(save_turn_files(brain(), 3, {{"gone.txt", "left behind"}}));
  delete_topic(2);

  EXPECT_EQ(begin("cat", "four", kMonday + 3 * kMinute).turn_id, 4);
  EXPECT_EQ(value("SELECT count(*) FROM turn_files"), "0");
}

TEST_F(ChatHistoryTest, ReviewIsDueAtEverySixthAnsweredTurnOnce) {
  const auto take = [&] {
    std::optional<std::vector<ChatTurn>> turns;
    EXPECT_EQ(take_review_turns(brain(), turns), std::nullopt);
    std::vector<std::string> questions;
    if (turns)
      for (const ChatTurn& turn : *turns) questions.push_back(turn.question);
    return turns ? std::optional(questions) : std::nullopt;
  };
  using Questions = std::optional<std::vector<std::string>>;

  for (int n = 1; n <= 7; ++n) {
    const std::int64_t id = begin(n % 2 ? "cat" : "dog", "q" + std::to_string(n), kMonday + n * kMinute).turn_id;
    if (n != 6) answer(id, "a" + std::to_string(n));  // turn 6 stays unanswered
    if (n < 7) {
      EXPECT_EQ(take(), std::nullopt) << n;
    }
  }
  EXPECT_EQ(take(), (Questions{{"q1", "q2", "q3", "q4", "q5", "q7"}}));
  EXPECT_EQ(take(), std::nullopt);

  for (int n = 8; n <= 13; ++n) {
    answer(begin("cat", "q" + std::to_string(n), kMonday + n * kMinute).turn_id, "a");
    if (n < 13) {
      EXPECT_EQ(take(), std::nullopt) << n;
    }
  }
  EXPECT_EQ(take(), (Questions{{"q8", "q9", "q10", "q11", "q12", "q13"}}));

  // Falling back below twelve and climbing to it again starts no second review.
  exec("DELETE FROM turns WHERE id=13");
  answer(6, "late");
  EXPECT_EQ(take(), std::nullopt);
}

TEST_F(ChatHistoryTest, AnswerStepsAndSourcesReadBackAsTurns) {
  const ChatPicture picture{"png", "thumb"};
  begin("cat", "q", kMonday, {}, &picture);
  const json steps = json::array();
  const json sources_empty = json::array();
  ASSERT_FALSE(save_turn_answer(brain(), 1, "first", &sources_empty, &steps));
  EXPECT_EQ(column("SELECT data FROM turn_steps"), Texts{"[]"});
  EXPECT_TRUE(column("SELECT data FROM turn_sources").empty());

  const json sources = json::array({{{"title", "t"}, {"url", "https://a.example/"}}});
  const json not_steps = json::object();
  ASSERT_FALSE(save_turn_answer(brain(), 1, "second", &sources, &not_steps));

  const auto gone = save_turn_answer(brain(), 7, "lost", &sources, &steps);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->no_row);
  EXPECT_EQ(value("SELECT count(*) FROM turn_sources"), "1");

  Database db;
  ASSERT_EQ(open_history(brain(), db), std::nullopt);
  Statement query;
  ASSERT_EQ(db.prepare("SELECT question,answer,at,time_note,pet,src.data,st.data,t.id,th.png FROM turns t "
                       "JOIN sessions s ON s.id=t.session LEFT JOIN turn_sources src ON src.turn=t.id "
                       "LEFT JOIN turn_steps st ON st.turn=t.id LEFT JOIN turn_thumbnails th ON th.turn=t.id",
                       query),
            std::nullopt);
  bool has_row = false;
  ASSERT_EQ(query.step(has_row), std::nullopt);
  ASSERT_TRUE(has_row);
  EXPECT_EQ(chat_turn_json(read_turn_row(query, 9)).dump(),
            R"({"id":1,"thumbnail":"data:image/png;base64,dGh1bWI=","steps":[],)"
            R"("sources":[{"title":"t","url":"https://a.example/"}],"question":"q","answer":"second",)"
            R"("at":1797280200000,"timeNote":"［现在 20:30。］","pet":"cat"})");

  // The five-column reads have no id, steps, sources or thumbnail.
  ASSERT_FALSE(rewrite_turn_question(brain(), 1, "rewritten"));
  std::vector<ChatTurn> recent;
  ASSERT_EQ(recent_turns(brain(), recent), std::nullopt);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(chat_turn_json(recent[0]).dump(),
            R"({"id":null,"steps":null,"sources":[],"question":"rewritten","answer":"second",)"
            R"("at":1797280200000,"timeNote":"［现在 20:30。］","pet":"cat"})");
}

TEST_F(ChatHistoryTest, SnapshotFreezesTheBooksAndFollowsProfileAndPersonality) {
  const auto snapshot = [&](std::int64_t turn, const json& fresh) {
    std::string kept;
    EXPECT_EQ(topic_memory_snapshot(brain(), turn, fresh.dump(), kept), std::nullopt);
    return kept;
  };
  const auto parsed = [](const std::string& text) { return json::parse(text, nullptr, false); };

  begin("cat", "one", kMonday);
  const json first = {{"user", "u1"}, {"notes", "n1"}, {"profile", "p1"}, {"personality", "x1"}};
  EXPECT_EQ(parsed(snapshot(1, first)), first);
  begin("cat", "two", kMonday + kMinute);
  EXPECT_EQ(parsed(snapshot(2, {{"user", "u2"}, {"notes", "n2"}, {"profile", "p2"}, {"personality", "x2"}})),
            (json{{"user", "u1"}, {"notes", "n1"}, {"profile", "p2"}, {"personality", "x2"}}));

  // A snapshot from before profiles loses the lines the profile now carries,
  // and only then: a kept profile leaves the user book alone.
  exec(R"(UPDATE memory_context SET body='{"user":"- （用户写的）mine\n  more\n- （你记的）seen","notes":"n"}')");
  const json fresh = {{"user", "new"}, {"profile", "p3"}};
  EXPECT_EQ(parsed(snapshot(2, fresh)), (json{{"user", "- （你记的）seen"}, {"notes", "n"}, {"profile", "p3"}}));
  exec(R"(UPDATE memory_context SET body='{"user":"- （用户写的）kept","profile":"old"}')");
  EXPECT_EQ(parsed(snapshot(2, fresh)), (json{{"user", "- （用户写的）kept"}, {"profile", "p3"}}));

  exec("UPDATE memory_context SET body='not json'");
  EXPECT_EQ(snapshot(2, fresh), "not json");

  // A closed topic's snapshot goes; the next topic freezes its own.
  begin("cat", "three", kMonday + 2 * kMinute, {TopicChoice::Kind::New});
  EXPECT_EQ(parsed(snapshot(3, first)), first);
  EXPECT_EQ(column("SELECT session FROM memory_context"), Texts{"2"});

  std::string kept;
  EXPECT_TRUE(topic_memory_snapshot(brain(), 9, first.dump(), kept));
}

TEST_F(ChatHistoryTest, FilesOfOneNameKeepTheLaterText) {
  begin("cat", "q", kMonday);
  ASSERT_FALSE(save_turn_files(brain(), 1, {{"a.txt", "first"}, {"b.txt", "b"}, {"a.txt", "second"}}));
  const BegunTurn next = begin("cat", "next", kMonday + kMinute);
  ASSERT_EQ(next.earlier.size(), 1u);
  const std::vector<AttachedFile>& files = next.earlier[0].files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "b.txt");
  EXPECT_EQ(files[1].name, "a.txt");
  EXPECT_EQ(files[1].text, "second");
  EXPECT_EQ(chat_turn_json(next.earlier[0])["files"].dump(),
            R"([{"name":"b.txt","text":"b"},{"name":"a.txt","text":"second"}])");
}

TEST_F(ChatHistoryTest, TaskTurnsNeverTakeOverTheOpenConversation) {
  begin("cat", "open", kMonday);                                            // topic 1, open
  begin("cat", "doomed", kMonday + kMinute, {TopicChoice::Kind::New});      // topic 2
  delete_topic(2);
  exec("UPDATE sessions SET closed=0 WHERE id=1");

  Database db;
  ASSERT_EQ(open_history_with_tasks(brain(), db), std::nullopt);
  struct Case {
    std::optional<std::int64_t> origin;
    std::int64_t topic;
  };
  // Deleted, missing, another pet's topic or none: a new closed topic each.
  exec("INSERT INTO sessions(pet,last_at) VALUES('dog',0)");  // topic 3
  const std::vector<Case> cases = {{2, 4}, {77, 5}, {3, 6}, {std::nullopt, 7}, {1, 1}};
  std::int64_t expected_turn = 3;
  for (const Case& c : cases) {
    std::int64_t turn = 0, topic = 0;
    ASSERT_EQ(transaction_immediate(db, [&] { return insert_task_turn(db, "cat", "task", kMonday - kMinute, c.origin, turn, topic); }),
              std::nullopt);
    EXPECT_EQ(topic, c.topic) << (c.origin ? *c.origin : -1);
    EXPECT_EQ(turn, expected_turn++);
  }
  // The origin stays open; the new topics are born closed.
  EXPECT_EQ(topics(), (Texts{"1 cat 0", "2 cat 2", "3 dog 0", "4 cat 1", "5 cat 1", "6 cat 1", "7 cat 1"}));
  // The origin's last use does not move back to the earlier task time.
  EXPECT_EQ(value("SELECT last_at FROM sessions WHERE id=1"), std::to_string(kMonday));
  EXPECT_EQ(value("SELECT time_note FROM turns WHERE id=7"), "［现在 20:29。］");
  EXPECT_TRUE(fs::exists(brain() / "reminders.sqlite3"));
}

TEST_F(ChatHistoryTest, OlderFilesGetTheTimeNoteColumn) {
  {
    Database db;
    ASSERT_EQ(open_database(history_path(brain()), db), std::nullopt);
    ASSERT_EQ(db.exec("CREATE TABLE turns(id INTEGER PRIMARY KEY, session INTEGER NOT NULL, question TEXT NOT NULL, "
                      "answer TEXT NOT NULL DEFAULT '', at INTEGER NOT NULL);"
                      "INSERT INTO turns(session,question,at) VALUES(1,'old',5)"),
              std::nullopt);
  }
  EXPECT_EQ(begin("cat", "new", kMonday).turn_id, 2);
  EXPECT_EQ(value("SELECT time_note FROM turns WHERE id=1"), "");
}

}  // namespace
}  // namespace tovel
