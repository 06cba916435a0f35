// Topics: the open-topic rule, titles in every language, listing and
// reading, and closing, reopening and deleting topics with their tasks.
#include "chat/topics.hpp"

#include "reminders/reminders.hpp"
#include "chat/topic_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;

using topic_test::kAt;
// Thirty minutes in milliseconds, 30 * 60 * 1000, the unit in which turns and topics store their
// times.
constexpr std::int64_t kHalfHour = 1'800'000;

// Adds a second store to the chat history: reminders.sqlite3 in the same companion folder. Each
// helper opens its own Database for one call and keeps none on the fixture, so a check reads what
// the command left in the files.
class TopicTest : public topic_test::TopicApp {
 protected:
  // The reminder store as the reminders keep it.
  void make_reminder_tables() {
    // The handle is dropped at once; the call matters for the tables it leaves in the file. It has
    // to come before reminders_exec, which opens the file with plain open_database and expects the
    // tables to exist.
    Database db;
    ASSERT_EQ(open_reminders_db(brain_dir(), db), std::nullopt);
  }

  // A failed ASSERT here leaves only this helper, so the calling test is marked failed but carries
  // on with its next statement.
  void reminders_exec(const std::string& sql) {
    Database db;
    ASSERT_EQ(open_database(brain_dir() / "reminders.sqlite3", db), std::nullopt);
    ASSERT_EQ(db.exec(sql.c_str()), std::nullopt) << sql;
  }

  // Returns -1 when no row matches. A count(*) query yields a row even for an empty table, so
  // there 0 means "none left" and -1 cannot be mistaken for it.
  std::int64_t reminders_number(const std::string& sql) {
    Database db;
    EXPECT_EQ(open_database(brain_dir() / "reminders.sqlite3", db), std::nullopt);
    Statement query;
    EXPECT_EQ(db.prepare(sql, query), std::nullopt);
    bool has_row = false;
    EXPECT_EQ(query.step(has_row), std::nullopt);
    return has_row ? query.column_int(0) : -1;
  }

  // `expected` is the list of linked task ids the user was shown before confirming; the command
  // refuses when it differs from the stored list. The empty default suits topics without tasks.
  CommandResult remove(std::int64_t topic, bool remove_tasks, json expected = json::array()) {
    return run(cmd_delete_chat_topic, {{"id", topic}, {"removeTasks", remove_tasks}, {"expected", expected}});
  }

  // A snapshot of the tables a deletion touches, to tell "nothing changed".
  std::string history_state() {
    Database db;
    EXPECT_EQ(open_history(brain_dir(), db), std::nullopt);
    Statement query;
    // Joins id:closed pairs, turn ids, the number of search rows and the deletion limit. One open
    // topic 1 with turn 1, indexed once and nothing deleted yet, reads "1:0|1|1|-". At least one
    // topic and one turn must exist, because group_concat over no rows is NULL and || makes the
    // whole text NULL; coalesce covers only the limit.
    EXPECT_EQ(db.prepare("SELECT (SELECT group_concat(id||':'||closed) FROM sessions)||'|'||"
                         "(SELECT group_concat(id) FROM turns)||'|'||(SELECT count(*) FROM turn_search)||'|'||"
                         "coalesce((SELECT last_id FROM deleted_turn_limit),'-')",
                         query),
              std::nullopt);
    bool has_row = false;
    EXPECT_EQ(query.step(has_row), std::nullopt);
    // A SELECT without FROM always gives one row, so the column can be read without looking at
    // has_row.
    return query.column_text(0);
  }
};

TEST_F(TopicTest, TheOpenTopicLastsThirtyMinutesAndBelongsToItsPet) {
  const std::int64_t topic = topic_of(turn("motu", "hello", "hi", kAt));
  std::optional<std::int64_t> found;

  // The limit is inclusive: exactly 1,800,000 ms after the last turn the topic is still open, and
  // one millisecond later it is not.
  ASSERT_EQ(find_open_topic(brain_dir(), "motu", kAt + kHalfHour, found), std::nullopt);
  EXPECT_EQ(found, topic);
  // `found` still holds the topic from the call before, so the expected nullopt also shows that a
  // search without a match clears the output.
  ASSERT_EQ(find_open_topic(brain_dir(), "motu", kAt + kHalfHour + 1, found), std::nullopt);
  EXPECT_EQ(found, std::nullopt);
  // A last use ahead of the clock still counts.
  ASSERT_EQ(find_open_topic(brain_dir(), "motu", kAt - 5 * kHalfHour, found), std::nullopt);
  EXPECT_EQ(found, topic);
  ASSERT_EQ(find_open_topic(brain_dir(), "kiki", kAt, found), std::nullopt);
  EXPECT_EQ(found, std::nullopt);
  exec("UPDATE sessions SET closed=1");
  // At kAt the topic is well inside its thirty minutes, so only the closed flag can hide it.
  ASSERT_EQ(find_open_topic(brain_dir(), "motu", kAt, found), std::nullopt);
  EXPECT_EQ(found, std::nullopt);
}

TEST_F(TopicTest, CurrentTopicCarriesItsTurnsWithTheirStoredExtras) {
  // Having no open topic is a normal answer with a null id, not an error.
  CommandResult none = run(cmd_current_chat_topic);
  ASSERT_TRUE(none.ok) << none.value;
  EXPECT_EQ(none.value, json::parse(R"({"id": null, "turns": []})"));

  // The command takes no time argument and measures the thirty minutes against the real clock, so
  // these turns are written near now instead of at the fixed kAt.
  const std::int64_t now = chat_now_ms();
  const std::int64_t first = turn("motu", "one", "uno", now - 1000);
  // Same pet, one second later and no explicit choice, so this turn joins the first one's topic.
  const std::int64_t second = turn("motu", "two", "", now);
  // Covers three kinds of stored extras: valid JSON, text that does not parse, and raw image
  // bytes. The first turn gets no thumbnail and the second no steps, which shows how absent rows
  // are reported.
  exec("INSERT INTO turn_steps VALUES(" + std::to_string(first) + ",'[{\"kind\":\"search\"}]');"
       "INSERT INTO turn_sources VALUES(" + std::to_string(first) + ",'not json');"
       "INSERT INTO turn_thumbnails VALUES(" + std::to_string(second) + ",x'89504e47');");
  // Another pet's open topic is not the current pet's.
  turn("kiki", "elsewhere", "", now - 2000, {TopicChoice::Kind::New});
  // Leaves both pets with an open topic, whatever starting kiki's did to motu's.
  exec("UPDATE sessions SET closed=0");

  CommandResult current = run(cmd_current_chat_topic);
  ASSERT_TRUE(current.ok) << current.value;
  EXPECT_EQ(current.value["id"], topic_of(first));
  const json& turns = current.value["turns"];
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0]["id"], first);
  EXPECT_EQ(turns[0]["steps"], json::parse(R"([{"kind":"search"}])"));
  // Unreadable stored JSON comes back as an empty list, while a turn with no stored row at all
  // gives null, as the second turn's steps do.
  EXPECT_EQ(turns[0]["sources"], json::array());
  // A missing thumbnail leaves the key out altogether; it is not sent as null.
  EXPECT_FALSE(turns[0].contains("thumbnail"));
  EXPECT_EQ(turns[1]["question"], "two");
  EXPECT_EQ(turns[1]["steps"], nullptr);
  // The four stored bytes 89 50 4e 47 in base64: the first three give "iVBO", the last one gives
  // "Rw==".
  EXPECT_EQ(turns[1]["thumbnail"], "data:image/png;base64,iVBORw==");
  EXPECT_EQ(turns[1]["pet"], "motu");
}

// One row: the language to apply, the question as stored, and the exact title expected. The stored
// markers keep their full-width Chinese form whatever the language.
struct TitleCase {
  const char* lang;
  const char* question;
  const char* title;
};

TEST_F(TopicTest, TitlesShowTheMediaMarkersInTheInterfaceLanguage) {
  // The rows fix these rules: only the first line counts, markers are translated only at the very
  // start, and an unclosed file marker stays plain text. English, Japanese and Korean put one
  // space after a marker, but do not double one already there or leave one at the end. File names
  // keep their own separator.
  const TitleCase cases[] = {
      {"zh", "［截图］这是什么", "［截图］这是什么"},
      {"en", "［截图］这是什么", "[Screenshot] 这是什么"},
      {"en", "［图片］\nmore text", "[Image]"},
      {"en", "［截图］［文件：a.txt、b.md］look", "[Screenshot] [File: a.txt、b.md] look"},
      {"zh", "［截图］［文件：a.txt、b.md］看看", "［截图］［文件：a.txt、b.md］看看"},
      {"zh-TW", "［图片］［文件：a.txt］看看", "［圖片］［檔案：a.txt］看看"},
      {"ja", "［截图］［文件：a.txt］見て", "[スクリーンショット] [ファイル: a.txt] 見て"},
      {"ko", "［图片］ 봐", "[이미지] 봐"},
      {"en", "［文件：a.txt］ spaced", "[File: a.txt] spaced"},
      {"en", "［文件：unclosed", "［文件：unclosed"},
      // Only the first marker of the two picture kinds is read.
      {"en", "［图片］［截图］x", "[Image] ［截图］x"},
      {"en", "［截图］", "[Screenshot]"},
      {"en", "first line\r\nsecond", "first line"},
      {"en", "  plain［截图］", "  plain［截图］"},
      {"en", "", ""},
  };
  for (const TitleCase& c : cases) {
    // topic_title receives only the question and takes the language from the applied locale, so it
    // has to be set before each row.
    locale_apply(c.lang);
    EXPECT_EQ(topic_title(c.question), c.title) << c.lang << ": " << c.question;
  }
  // In English the rendered marker "[Screenshot] " is 13 characters with its space, so a title cut
  // at 40 has room for 27 more.
  locale_apply("en");
  const std::string long_question(60, 'a');
  EXPECT_EQ(topic_title(long_question), std::string(40, 'a'));
  // Forty characters, not bytes, and counted after the marker is rendered.
  EXPECT_EQ(topic_title("［截图］" + std::string(60, 'b')), "[Screenshot] " + std::string(27, 'b'));
  locale_apply("zh");
  std::string chinese;
  for (int i = 0; i < 50; ++i) chinese += "字";
  std::string expected = "［图片］";
  // The marker takes 4 of the 40 characters and leaves 36. Each of these characters is three bytes
  // in UTF-8, so a cut at 40 bytes would keep far fewer.
  for (int i = 0; i < 36; ++i) expected += "字";
  EXPECT_EQ(topic_title("［图片］" + chinese), expected);
}

TEST_F(TopicTest, TopicListFiltersOrdersAndTitles) {
  const std::int64_t a = topic_of(turn("motu", "［图片］first", "Apple pie", kAt));
  // Continues topic a, which moves its lastAt to kAt + 10 and its turn count to 2, while the title
  // still comes from the first question.
  turn("motu", "later", "", kAt + 10);
  const std::int64_t b = topic_of(turn("kiki", "kiki talks", "", kAt + 20, {TopicChoice::Kind::New}));
  const std::int64_t c = topic_of(turn("motu", "tie", "", kAt + 20, {TopicChoice::Kind::New}));
  // With the latest turn of all, this topic would head the list if deletion did not take it out.
  const std::int64_t gone = topic_of(turn("motu", "apple gone", "", kAt + 30, {TopicChoice::Kind::New}));
  // An even later last_at, so a topic without turns would show up first if it were listed.
  exec("INSERT INTO sessions(pet,last_at,closed) VALUES('motu'," + std::to_string(kAt + 99) + ",0)");  // no turns
  ASSERT_TRUE(remove(gone, false).ok);

  CommandResult all = run(cmd_chat_topics, {{"query", ""}});
  ASSERT_TRUE(all.ok) << all.value;
  std::vector<std::int64_t> ids;
  for (const json& topic : all.value) ids.push_back(topic["id"]);
  // The tie in lastAt goes to the higher id.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{c, b, a}));
  // The title is rendered in the interface language from the stored Chinese marker, and lastAt is
  // that of the second turn.
  EXPECT_EQ(all.value[2], json::parse(R"({"id": )" + std::to_string(a) +
                                      R"(, "title": "[Image] first", "lastAt": )" + std::to_string(kAt + 10) +
                                      R"(, "turns": 2, "pet": "motu"})"));

  // "Apple" occurs only in an answer, so the search has to read answers as well as questions.
  CommandResult found = run(cmd_chat_topics, {{"query", "Apple"}});
  ASSERT_TRUE(found.ok);
  ASSERT_EQ(found.value.size(), 1u);
  EXPECT_EQ(found.value[0]["id"], a);
  EXPECT_EQ(run(cmd_chat_topics, {{"query", "apple"}}).value, json::array());  // case matters; deleted not found
  // The explicit length 6 keeps the NUL inside the string; without it the text would end at "Ap"
  // and be an ordinary query.
  EXPECT_EQ(run(cmd_chat_topics, {{"query", std::string("Ap\0ple", 6)}}).value, host_message("host.textNul"));

  std::vector<TopicSummary> kiki;
  // The command lists the topics of both pets; the narrowing to one pet is reached here through
  // list_topics directly.
  ASSERT_EQ(list_topics(brain_dir(), "", "kiki", kiki), std::nullopt);
  ASSERT_EQ(kiki.size(), 1u);
  EXPECT_EQ(kiki[0].id, b);
}

TEST_F(TopicTest, TopicTurnsOfAMissingOrDeletedTopicAreEmpty) {
  const std::int64_t topic = topic_of(turn("motu", "q", "a", kAt));
  EXPECT_EQ(run(cmd_chat_topic_turns, {{"id", topic}}).value.size(), 1u);
  // An id that was never given out reads as an empty list, the same as a deleted topic below, so a
  // caller cannot tell the two apart.
  EXPECT_EQ(run(cmd_chat_topic_turns, {{"id", topic + 7}}).value, json::array());
  ASSERT_TRUE(remove(topic, false).ok);
  CommandResult after = run(cmd_chat_topic_turns, {{"id", topic}});
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.value, json::array());
}

TEST_F(TopicTest, DeletingATopicRemovesEverythingKeptForItsTurnsOnAFreshReminderFile) {
  const std::int64_t first = turn("motu", "q1", "a1", kAt);
  const std::int64_t second = turn("motu", "q2", "a2", kAt + 1);
  const std::int64_t topic = topic_of(first);
  // Another topic with a higher turn id, to show that the deletion stays within its own topic.
  const std::int64_t other = turn("kiki", "stays", "yes", kAt + 2, {TopicChoice::Kind::New});
  const std::string t = std::to_string(topic), s1 = std::to_string(first), s2 = std::to_string(second);
  // Most of these rows are keyed by turn id, but search_urls and memory_context by topic id, so
  // the deletion has to clear by both keys.
  exec("INSERT INTO turn_steps VALUES(" + s1 + ",'[]'); INSERT INTO turn_sources VALUES(" + s2 + ",'[1]');"
       "INSERT INTO turn_files VALUES(" + s1 + ",'a.txt','x'); INSERT INTO search_urls VALUES(" + t + ",'https://a');"
       "INSERT INTO memory_context VALUES(" + t + ",'{}'); INSERT INTO turn_images VALUES(" + s2 + ",x'00');"
       "INSERT INTO turn_thumbnails VALUES(" + s2 + ",x'00');");

  CommandResult deleted = remove(topic, false);
  ASSERT_TRUE(deleted.ok) << deleted.value;
  EXPECT_EQ(deleted.value, nullptr);
  // The session row itself stays and is marked 2 for deleted, next to 0 for open and 1 for closed.
  EXPECT_EQ(number("SELECT closed FROM sessions WHERE id=" + t), 2);
  // The limit is the highest turn id of the deleted topic, not of the whole history, where kiki's
  // turn is higher.
  EXPECT_EQ(number("SELECT last_id FROM deleted_turn_limit"), second);
  for (const char* table : {"turn_steps", "turn_sources", "turn_files", "turn_images", "turn_thumbnails"})
    EXPECT_EQ(number(std::string("SELECT count(*) FROM ") + table), 0) << table;
  EXPECT_EQ(number("SELECT count(*) FROM search_urls"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM memory_context"), 0);
  // With a single row left, group_concat is just that row's id. The search index is checked
  // separately because it must lose the same turns.
  EXPECT_EQ(number("SELECT group_concat(id) FROM turns"), other);
  EXPECT_EQ(number("SELECT group_concat(rowid) FROM turn_search"), other);
  // No "reminders-changed" here, since no task was removed.
  EXPECT_EQ(event_names(), std::vector<std::string>{"chat-updated"});

  // Deleting it again changes nothing.
  const std::string before = history_state();
  // The row still exists with closed = 2, so the command has to treat that mark as missing;
  // finding the id is not enough.
  CommandResult again = remove(topic, false);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "Query returned no rows");
  EXPECT_EQ(history_state(), before);
  EXPECT_FALSE(remove(topic + 40, false).ok);

  // The linked-task list of a fresh reminder file is empty.
  CommandResult linked = run(cmd_linked_topic_tasks, {{"id", topic}});
  ASSERT_TRUE(linked.ok) << linked.value;
  EXPECT_EQ(linked.value, json::array());
}

TEST_F(TopicTest, TurnIdsStayAboveEveryDeletedTopic) {
  const std::int64_t low = topic_of(turn("motu", "q1", "a", kAt));
  // The choice New puts this turn in a topic of its own, so the higher turn id can be deleted
  // first.
  const std::int64_t high_turn = turn("motu", "q2", "a", kAt + 1, {TopicChoice::Kind::New});
  ASSERT_TRUE(remove(topic_of(high_turn), false).ok);
  // A later deletion of lower ids does not lower the limit.
  ASSERT_TRUE(remove(low, false).ok);
  EXPECT_EQ(number("SELECT last_id FROM deleted_turn_limit"), high_turn);
  // Both topics are gone and the turns table is empty. If the deleted turns were 1 and 2,
  // numbering from the remaining rows would start at 1 again; the stored limit of 2 pushes the
  // next id to at least 3.
  EXPECT_GT(turn("motu", "q3", "", kAt + 2), high_turn);
  // A topic without turns leaves the limit where it was.
  exec("INSERT INTO sessions(pet,last_at) VALUES('motu',1)");
  // The highest session id is the row just inserted, which has no turns and so no highest turn id
  // to record.
  ASSERT_TRUE(remove(number("SELECT max(id) FROM sessions"), false).ok);
  EXPECT_EQ(number("SELECT last_id FROM deleted_turn_limit"), high_turn);
}

TEST_F(TopicTest, DeletionIsRefusedWhileATurnRunsAndWhenTheTaskListChanged) {
  make_reminder_tables();
  const std::int64_t topic = topic_of(turn("motu", "plan", "ok", kAt));
  const std::string t = std::to_string(topic);
  // Task 5 goes in before task 3 so that the listing has to sort by id. Task 5 has no name and a
  // message of 60 characters; task 9 belongs to the next topic id and must not appear.
  reminders_exec("INSERT INTO reminders(id,pet,message,rule,request_key) VALUES(5,'motu','" + std::string(60, 'm') + "','{}','k5'),(3,'motu','water the plants','{}','k3');"
                 "INSERT INTO reminder_names VALUES(3,'Plants');"
                 "INSERT INTO task_origins VALUES(5," + t + "),(3," + t + ");"
                 "INSERT INTO reminders(id,pet,message,rule,request_key) VALUES(9,'motu','elsewhere','{}','k9'); INSERT INTO task_origins VALUES(9," + t + "+1);");

  CommandResult linked = run(cmd_linked_topic_tasks, {{"id", topic}});
  ASSERT_TRUE(linked.ok) << linked.value;
  // A task without a name is shown by the first 50 characters of its message.
  EXPECT_EQ(linked.value, json::parse(R"([{"id": 3, "name": "Plants"}, {"id": 5, "name": ")" +
                                      std::string(50, 'm') + R"("}])"));

  const std::string before = history_state();
  set_busy(true);
  // The list passed is the correct one, so the running turn alone causes this refusal.
  EXPECT_EQ(remove(topic, true, {3, 5}).value, "Wait for the current reply to finish first");
  set_busy(false);
  // In turn: nothing, the right ids in the wrong order, one missing, and one from another topic.
  // Only exactly [3, 5] would match, order included.
  for (const json& expected : {json::array(), json::array({5, 3}), json::array({3}), json::array({3, 5, 9})}) {
    CommandResult refused = remove(topic, true, expected);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "The linked tasks have changed. Please look again and confirm.") << expected;
  }
  EXPECT_EQ(history_state(), before);
  // Three counts task 9 of the other topic too.
  EXPECT_EQ(reminders_number("SELECT count(*) FROM reminders"), 3);
  EXPECT_TRUE(event_names().empty());
}

TEST_F(TopicTest, ARunningTaskBlocksDeletionAndRemovedTasksTakeTheirRowsAlong) {
  make_reminder_tables();
  const std::int64_t topic = topic_of(turn("motu", "plan", "ok", kAt));
  const std::string t = std::to_string(topic);
  reminders_exec("INSERT INTO reminders(id,pet,message,rule,request_key) VALUES(3,'motu','water','{}','k3'); INSERT INTO reminder_names VALUES(3,'Plants');"
                 "INSERT INTO task_origins VALUES(3," + t + "); INSERT INTO task_runs(reminder,due,instruction,pet,mode,status) "
                 "VALUES(3,1,'water','motu','agent','running');");

  // The list is correct in both rounds, so the running task blocks the deletion even when the
  // tasks are to be kept.
  for (bool remove_tasks : {false, true}) {
    CommandResult refused = remove(topic, remove_tasks, {3});
    EXPECT_EQ(refused.value, "A task in this topic is running. Delete it after this round ends.");
  }
  EXPECT_EQ(number("SELECT closed FROM sessions WHERE id=" + t), 0);

  int wakes = 0;
  // Replaces the scheduler's wake-up with a counter, so the test sees the request itself without a
  // scheduler running.
  companion_->host_context->scheduler_wake->send = [&] { ++wakes; };
  reminders_exec("UPDATE task_runs SET status='done'");
  CommandResult deleted = remove(topic, true, {3});
  ASSERT_TRUE(deleted.ok) << deleted.value;
  EXPECT_EQ(reminders_number("SELECT count(*) FROM reminders"), 0);
  EXPECT_EQ(reminders_number("SELECT count(*) FROM reminder_names"), 0);
  EXPECT_EQ(reminders_number("SELECT count(*) FROM task_runs"), 0);
  // The order is part of the check: the reminder event comes before the chat event.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"reminders-changed", "chat-updated"}));
  // The removed tasks stop at once, not at the scheduler's next look.
  EXPECT_EQ(wakes, 1);
  // The lambda holds a reference to the local `wakes`, so it is taken out before that variable
  // goes out of scope.
  companion_->host_context->scheduler_wake->send = nullptr;
}

TEST_F(TopicTest, KeptTasksStayWhenOnlyTheChatIsDeleted) {
  make_reminder_tables();
  const std::int64_t topic = topic_of(turn("motu", "plan", "ok", kAt));
  reminders_exec("INSERT INTO reminders(id,pet,message,rule,request_key) VALUES(3,'motu','water','{}','k3'); INSERT INTO task_origins VALUES(3," +
                 std::to_string(topic) + ");");
  ASSERT_TRUE(remove(topic, false, {3}).ok);
  // The link row stays as well and goes on naming the deleted topic's id.
  EXPECT_EQ(reminders_number("SELECT topic FROM task_origins WHERE reminder=3"), topic);
  EXPECT_EQ(event_names(), std::vector<std::string>{"chat-updated"});
}

TEST_F(TopicTest, ReopeningMovesTheTopicToTheCurrentPetAndClosesTheOthers) {
  const std::int64_t kiki_topic = topic_of(turn("kiki", "old", "a", kAt));
  const std::int64_t open_topic = topic_of(turn("motu", "open", "a", kAt + 1));
  // Read before the command runs, as a lower bound for the new last_at. The comparison allows
  // equality because both may fall in the same millisecond.
  const std::int64_t before = chat_now_ms();

  CommandResult reopened = run(cmd_reopen_chat_topic, {{"id", kiki_topic}});
  ASSERT_TRUE(reopened.ok) << reopened.value;
  const std::string k = std::to_string(kiki_topic);
  EXPECT_EQ(number("SELECT closed FROM sessions WHERE id=" + k), 0);
  EXPECT_EQ(number("SELECT closed FROM sessions WHERE id=" + std::to_string(open_topic)), 1);
  // `number` returns only integers, so the pet is checked by counting the rows that match it.
  EXPECT_EQ(number("SELECT count(*) FROM sessions WHERE id=" + k + " AND pet='motu'"), 1);
  EXPECT_GE(number("SELECT last_at FROM sessions WHERE id=" + k), before);
  EXPECT_EQ(event_names(), std::vector<std::string>{"chat-updated"});
  // The next message continues it.
  EXPECT_EQ(topic_of(turn("motu", "again", "", chat_now_ms())), kiki_topic);
}

TEST_F(TopicTest, ReopeningAndNewTopicsAreRefusedWhileATurnRunsOrTheTopicIsGone) {
  const std::int64_t topic = topic_of(turn("motu", "q", "a", kAt));
  set_busy(true);
  EXPECT_EQ(run(cmd_reopen_chat_topic, {{"id", topic}}).value, "Stop the previous message first");
  EXPECT_EQ(run(cmd_new_topic).value, "Stop the previous message first");
  set_busy(false);
  // Neither refused command touched the topic; a new topic would have closed it.
  EXPECT_EQ(number("SELECT closed FROM sessions WHERE id=" + std::to_string(topic)), 0);

  EXPECT_EQ(run(cmd_reopen_chat_topic, {{"id", topic + 5}}).value, "This topic no longer exists");
  ASSERT_TRUE(remove(topic, false).ok);
  // The deleted topic still has its row but gets the same answer as an id that never existed, and
  // the mark stays 2 instead of going back to 0.
  EXPECT_EQ(run(cmd_reopen_chat_topic, {{"id", topic}}).value, "This topic no longer exists");
  EXPECT_EQ(number("SELECT closed FROM sessions WHERE id=" + std::to_string(topic)), 2);
}

TEST_F(TopicTest, NewTopicClosesEveryOpenTopic) {
  turn("kiki", "a", "", kAt);
  exec("UPDATE sessions SET closed=0");
  turn("motu", "b", "", kAt + 1, {TopicChoice::Kind::New});
  // Set again after the second turn, so that two topics of different pets are open at once when
  // the command runs.
  exec("UPDATE sessions SET closed=0");
  CommandResult done = run(cmd_new_topic);
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(number("SELECT count(*) FROM sessions WHERE closed=0"), 0);
  EXPECT_EQ(event_names(), std::vector<std::string>{"chat-updated"});
}

TEST_F(TopicTest, CommandsThatNeedThePetSayChooseAPet) {
  {
    // The inner block ends the settings lock before the handlers below are called.
    SettingsLock settings(app_.state<State>());
    Settings changed = settings.current();
    changed.activeId.reset();
    ASSERT_EQ(settings.store(changed), std::nullopt);
  }
  // The history needs an active pet too, although its result covers all pets.
  for (CommandHandler handler : {cmd_current_chat_topic, cmd_new_topic, cmd_chat_history})
    EXPECT_EQ(run(handler).value, "Choose a pet first");
  // No topic 1 exists here, so this message shows that the pet is checked before the topic;
  // otherwise the answer would be "This topic no longer exists".
  EXPECT_EQ(run(cmd_reopen_chat_topic, {{"id", 1}}).value, "Choose a pet first");
}

TEST_F(TopicTest, ChatHistoryIsNewestFirstAcrossTopicsAndPets) {
  turn("motu", "one", "a", kAt);
  turn("kiki", "two", "", kAt + 1);
  CommandResult history = run(cmd_chat_history);
  ASSERT_TRUE(history.ok) << history.value;
  ASSERT_EQ(history.value.size(), 2u);
  EXPECT_EQ(history.value[0]["question"], "two");
  EXPECT_EQ(history.value[0]["pet"], "kiki");
  // History entries carry a null id, unlike the turns of a topic, which carry their own.
  EXPECT_EQ(history.value[0]["id"], nullptr);
  EXPECT_EQ(history.value[1]["answer"], "a");
}

}  // namespace
}  // namespace tovel
