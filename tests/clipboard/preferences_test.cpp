/*
 * Takes a clipboard preference change from JSON to its effects. The first test calls the parser
 * and the rules directly; the others use the ClipHistory fixture, where invoke() sends a command
 * as a page would and pass() lets the watcher take a step. A change is read into a
 * PreferenceChange, checked against the current Preferences, saved to the database, and then acts
 * on the listener, the old clips and the queue of pending captures. Connections opened here share
 * the file at path() with the code under test, so their locks hold it up.
 */
#include "clipboard/preferences.hpp"

#include "clip_fixture.hpp"
#include "core/locale.hpp"
#include "history_fixture.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tovel::clip_test {
namespace {

TEST(ClipPreferenceChange, AllowedValuesAndItsJsonForms) {
  struct Case {
    json change;
    bool allowed;
  };
  // 1,366 copies of a three-byte UTF-8 character make 4,098 bytes, so this case shows that the
  // limit of 4,096 counts bytes and not characters.
  std::string chinese;
  for (int i = 0; i < 1366; ++i) chinese += "字";
  const Case cases[] = {
      {{{"retentionDays", 14}}, false},
      {{{"retentionDays", 90}}, true},
      {{{"excluded", std::string(4096, 'a')}}, true},
      {{{"excluded", std::string(4097, 'a')}}, false},
      {{{"excluded", chinese}}, false},
  };
  for (const Case& c : cases) {
    PreferenceChange change;
    // Reading succeeds for the refused cases too: 14 days is a well-formed number, and the rule
    // that turns it down sits in clip_apply_change.
    ASSERT_EQ(read_value(c.change, change), std::nullopt) << c.change;
    Preferences out;
    const auto failure = clip_apply_change(change, Preferences{}, out);
    EXPECT_EQ(!failure, c.allowed) << c.change;
    if (failure) {
      EXPECT_EQ(*failure, host_message("clip.failed"));
    }
  }

  PreferenceChange change;
  // In the array form a field is known by its position and null leaves it unset, so all five
  // places must be given, as the refusal of [true] below shows.
  ASSERT_EQ(read_value(json::parse("[true, null, null, null, null]"), change), std::nullopt);
  EXPECT_EQ(change.enabled, true);
  EXPECT_EQ(read_value(json::parse("[true]"), change), "invalid length 1, expected struct PreferenceChange with 5 elements");
  // 70000 does not fit 16 bits (at most 65535), so it fails while being read, before the retention
  // rule is asked.
  EXPECT_EQ(read_value(json{{"retentionDays", 70000}}, change), "invalid value: integer `70000`, expected u16");

  Preferences stored;
  ASSERT_EQ(read_value(json::parse(R"([true, "x"])"), stored), std::nullopt) << "missing trailing values default";
  EXPECT_EQ(stored, recording("x"));
  EXPECT_EQ(clip_preferences_json(stored).dump(),
            R"({"enabled":true,"excluded":"x","retentionDays":7,"saveImages":true,"ocrImages":true})");
}

TEST_F(ClipHistory, ConfigureSavesSwitchesTheListenerAndTellsTheHub) {
  start_history(std::nullopt);
  headless::native_set_clipboard(text_clip("on the clipboard when recording starts"));

  auto reply = invoke("nesto", "clip_configure", {{"prefs", {{"enabled", true}, {"colour", 1}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.value.get<std::string>().find("colour"), std::string::npos) << reply.value;

  headless::clear_events();
  reply = invoke("nesto", "clip_configure", {{"prefs", {{"enabled", true}}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["enabled"], true);
  EXPECT_TRUE(headless::native_listener_on());
  EXPECT_EQ(events_named("clip-preferences-updated"), 1);
  Preferences saved;
  ASSERT_EQ(clip_preferences_load(path(), saved), std::nullopt);
  EXPECT_TRUE(saved.enabled);
  pass();
  pass(kTextSettle);
  EXPECT_TRUE(stored().empty()) << "what was there when recording started";

  headless::clear_events();
  for (const json& unchanged : {json::object(), json{{"enabled", nullptr}}, json{{"enabled", true}}}) {
    reply = invoke("nesto", "clip_configure", {{"prefs", unchanged}});
    EXPECT_TRUE(reply.ok);
  }
  EXPECT_EQ(events_named("clip-preferences-updated"), 0) << "nothing changed, nothing told";

  EXPECT_TRUE(invoke("nesto", "clip_preferences", json::object()).value["enabled"]);
}

// The save waits on the database (another connection holds its write lock
// here) with only the store lock held: the pages still read the preferences
// meanwhile, which the main thread does under the state lock.
TEST_F(ClipHistory, TheSettingsSaveWaitsOnTheDatabaseWithoutTheStateLock) {
  start_history();
  Database writer;
  ASSERT_EQ(clip_db_open(path(), writer), std::nullopt);
  ASSERT_EQ(writer.exec("BEGIN IMMEDIATE"), std::nullopt);
  auto configuring = std::async(std::launch::async, [this] {
    return invoke("nesto", "clip_configure", {{"prefs", {{"retentionDays", 30}}}});
  });
  // The save has begun once it holds the store lock.
  while (configuring.wait_for(1ms) == std::future_status::timeout) {
    // A successful try_lock must be undone at once, or this loop would itself keep the save from
    // starting.
    if (!clipboard().store_lock.try_lock()) break;
    clipboard().store_lock.unlock();
  }
  // The loop also ends if the command finishes early, which this catches. The get() in the message
  // runs just on failure, so it does not use up the future needed below.
  ASSERT_EQ(configuring.wait_for(0ms), std::future_status::timeout) << configuring.get().value;
  const headless::Reply read = invoke("nesto", "clip_preferences", json::object());
  EXPECT_EQ(read.value["retentionDays"], 7);
  EXPECT_EQ(configuring.wait_for(0ms), std::future_status::timeout) << "the save still waits";
  // The commit has to come before get(), which would otherwise wait on a save that this very
  // thread is holding up.
  ASSERT_EQ(writer.exec("COMMIT"), std::nullopt);
  const headless::Reply saved = configuring.get();
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value["retentionDays"], 30);
}

TEST_F(ClipHistory, WithoutThePetWindowRecordingStaysOff) {
  start_history(std::nullopt);
  destroy_window("pet");
  const auto reply = invoke("nesto", "clip_configure", {{"prefs", {{"enabled", true}}}});
  EXPECT_FALSE(reply.ok);
  // The refusal leaves no trace: no database file appears and recording is still off.
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(clip_enabled(app_));
}

TEST_F(ClipHistory, AShorterRetentionPurgesAtOnceAndExclusionsDropPendingCaptures) {
  start_history(recording("", 30));
  // Purging on a settings change goes by the real clock, so the rows are dated back from it: ten
  // days is inside the first limit of 30 and outside the later one of 7.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  {
    Database db;
    ASSERT_EQ(clip_db_open(path(), db), std::nullopt);
    std::vector<ClipMedia> removed;
    ASSERT_EQ(clip_insert_text(db, "ten days old", "editor", now - 10 * kDayMs, removed), std::nullopt);
    ASSERT_EQ(clip_insert_text(db, "pinned and old", "editor", now - 10 * kDayMs - 1, removed), std::nullopt);
    ASSERT_EQ(db.exec("UPDATE clips SET pinned=1 WHERE body='pinned and old'"), std::nullopt);
  }
  headless::native_set_clipboard(text_clip("waiting"));
  pass();
  ASSERT_EQ(clipboard().pending.size(), 1u);

  ASSERT_TRUE(invoke("nesto", "clip_configure", {{"prefs", {{"ocrImages", false}}}}).ok);
  EXPECT_EQ(clipboard().pending.size(), 1u) << "recognition alone keeps the queue";
  ASSERT_TRUE(invoke("nesto", "clip_configure", {{"prefs", {{"retentionDays", 7}}}}).ok);
  EXPECT_EQ(stored(), std::vector<std::string>{"pinned and old"});
  ASSERT_TRUE(invoke("nesto", "clip_configure", {{"prefs", {{"excluded", "vim"}}}}).ok);
  EXPECT_TRUE(clipboard().pending.empty()) << "also the captures of other programs";
}

}  // namespace
}  // namespace tovel::clip_test
