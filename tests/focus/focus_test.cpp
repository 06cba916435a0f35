/*
 * Checks the focus timer from its stored file up to the requests that drive it. An operation
 * changes the timer, saves the store to focus.json and publishes a focus-changed event, and the
 * tests read back all three. Time is the fixture's: pass and jump move the wall clock and the
 * shell's timers, while adding to now_ moves the clock alone, so such tests call focus_tick
 * themselves. Tests that leave it to the ticker to end a phase call start_focus first. The last
 * groups follow a phase's end into the bubble's prompts and drive the same timer through the
 * assistant's tool.
 */
#include "focus/focus.hpp"

#include "app/command_table.hpp"
#include "core/dispatch.hpp"
#include "focus/commands.hpp"
#include "focus/focus_fixture.hpp"
#include "focus/log.hpp"
#include "brain/host_requests.hpp"
#include "core/json_io.hpp"

#include <gtest/gtest.h>

namespace tovel::focus_test {
namespace {

// ---- The store ----

using FocusStore = FocusFixture;

// Reading the state must not create the file; only a change does.
TEST_F(FocusStore, MissingFileReadsAsDefaultsAndAppearsAtTheFirstChange) {
  EXPECT_FALSE(std::filesystem::exists(file()));
  const json state = focus_state(app_);
  // The settings are compared as one whole object, so an added setting or a changed default fails
  // here until the list is brought up to date.
  EXPECT_EQ(state["settings"], json::parse(R"({"focusMinutes":25,"breakMinutes":5,"longBreakMinutes":15,
    "longEvery":4,"chime":true,"ambient":"off","volume":40,"autoBreak":false,"autoNext":false,
    "holdReminders":false,"petTint":true})"));
  EXPECT_FALSE(std::filesystem::exists(file()));
  focus_start(app_, std::nullopt);
  ASSERT_TRUE(std::filesystem::exists(file()));
  EXPECT_EQ(store().timer->phase, FocusPhase::Focus);
}

// A record may be an object or an array of its fields in order. Fields left out of the settings
// take their defaults.
TEST_F(FocusStore, ReadsPartialRecordsArrayFormsAndSkipsUnknownKeys) {
  write_file(R"({"settings": {"focusMinutes": 50, "colour": "red"}, "extra": [1], "days": {"2026-03-01": 1, "2026-03-01": 3}})");
  Store read = store();
  EXPECT_EQ(read.settings.focusMinutes, 50u);
  EXPECT_EQ(read.settings.breakMinutes, 5u);
  EXPECT_TRUE(read.settings.petTint);
  EXPECT_EQ(read.days.at("2026-03-01"), 3u);  // a repeated day keeps its last count
  EXPECT_TRUE(read.log.empty());
  EXPECT_FALSE(read.timer);

  // The four places are settings, days, log and timer. The timer array reads as phase, endsAt,
  // length, pausedLeft, round and longBreak, which is how pausedLeft gets 7 and round 2. The
  // settings stop after two values, so longBreakMinutes stays 15.
  write_file(R"([[30, 6], {}, [["2026-03-02", 5, 25, true]], ["break", 9, 8, 7, 2, true]])");
  read = store();
  EXPECT_EQ(read.settings.focusMinutes, 30u);
  EXPECT_EQ(read.settings.longBreakMinutes, 15u);
  ASSERT_EQ(read.log.size(), 1u);
  EXPECT_EQ(read.log[0].minutes, 25u);
  ASSERT_TRUE(read.timer);
  EXPECT_EQ(read.timer->pausedLeft, 7);
  EXPECT_EQ(read.timer->round, 2u);
}

// Each text breaks one rule: an unknown phase, a log entry without done, a negative, fractional or
// null volume, a repeated field, a timer array one value short, a settings array with 12 values
// for 11 settings, text after the end, and a repeated top-level key. A repeated day, in the test
// above, is no such error.
TEST_F(FocusStore, AnyBrokenRuleReadsAsTheWholeDefaultStore) {
  const std::string days = R"("days": {"2026-03-01": 2})";
  const std::vector<std::string> broken = {
      "{" + days + R"(, "timer": {"phase": "nap", "endsAt": 1, "length": 1, "round": 0, "longBreak": false}})",
      "{" + days + R"(, "log": [{"day": "2026-03-01", "at": 1, "minutes": 25}]})",
      "{" + days + R"(, "settings": {"volume": -1}})",
      "{" + days + R"(, "settings": {"volume": 2.5}})",
      "{" + days + R"(, "settings": {"volume": null}})",
      "{" + days + R"(, "settings": {"chime": true, "chime": false}})",
      "{" + days + R"(, "timer": ["focus", 1, 1, null, 0]})",
      "{" + days + R"(, "settings": [1, 1, 1, 2, true, "off", 1, true, true, true, true, 9]})",
      "{" + days + "} x",
      "{" + days + R"(, "days": {}})",
  };
  for (const std::string& text : broken) {
    write_file(text);
    const Store read = store();
    // Every text holds a valid day, so empty days prove that the whole store was dropped and not
    // just the broken part.
    EXPECT_TRUE(read.days.empty()) << text;
    EXPECT_EQ(read.settings.focusMinutes, 25u) << text;
  }
}

TEST_F(FocusStore, SavesPrettyJsonWithoutAnEmptyLogAndWithANullTimer) {
  Store s;
  // The days go in out of order and must come out sorted, so that the file reads by date.
  s.days = {{"2026-03-02", 1}, {"2026-02-28", 4}};
  save_focus_store(dir_.path(), s);
  const std::string text = fixtures::read(file());
  EXPECT_EQ(text.find("\"log\""), std::string::npos);
  EXPECT_NE(text.find("\"timer\": null"), std::string::npos);
  EXPECT_LT(text.find("2026-02-28"), text.find("2026-03-02"));
  // These 18 characters pin the two-space indent and settings as the first key.
  EXPECT_EQ(text.substr(0, 18), "{\n  \"settings\": {\n");
  EXPECT_NE(text.back(), '\n');
}

// The settings command through the dispatch, with its record reader.
class FocusSettingsCommand : public FocusFixture {
 protected:
  // The row is a copy of the real table entry, so the argument passes the checks production uses,
  // with the handler set to the one under test. The row has to be complete before the index is
  // built over it.
  void SetUp() override {
    FocusFixture::SetUp();
    row_ = *command_index().find("focus_settings");
    row_.handler = cmd_focus_settings;
    index_ = std::make_unique<CommandIndex>(std::span<const CommandSpec>(&row_, 1), readers_);
    app_.set_command_hook([this](App& app, Invocation& call) { return invoke_dispatch_with(*index_, app, call); });
  }
  headless::Reply call(const json& settings) {
    return headless::invoke(app_, "nesto", "focus_settings", json{{"settings", settings}});
  }

  CommandSpec row_;
  RecordReaderEntry readers_[1] = {{"FocusSettings", check_focus_settings_record}};
  // Declared last, so it is destroyed before the row and the readers it was built over.
  std::unique_ptr<CommandIndex> index_;
};

// Numbers out of range are moved to the nearest bound and an unknown ambient becomes off; neither
// is an error. The running focus keeps its endsAt, since new lengths count only for phases started
// later.
TEST_F(FocusSettingsCommand, BoundsValuesAndKeepsTheRunningTimer) {
  const json running = focus_start(app_, 25);
  // Drops the event of the start, so exactly one change is left to count below.
  headless::clear_events();
  const headless::Reply reply = call(json{{"focusMinutes", 0}, {"breakMinutes", 500}, {"longEvery", 1},
                                          {"volume", 150}, {"ambient", "Rain"}, {"longBreakMinutes", 91}});
  ASSERT_TRUE(reply.ok) << reply.value;
  const FocusSettings stored = store().settings;
  EXPECT_EQ(stored.focusMinutes, 1u);
  EXPECT_EQ(stored.breakMinutes, 60u);
  EXPECT_EQ(stored.longBreakMinutes, 90u);
  EXPECT_EQ(stored.longEvery, 2u);
  EXPECT_EQ(stored.volume, 100u);
  EXPECT_EQ(stored.ambient, "off");
  EXPECT_EQ(reply.value["endsAt"], running["endsAt"]);
  EXPECT_EQ(reply.value["settings"]["focusMinutes"], 1);
  ASSERT_EQ(changes().size(), 1u);
  // A settings change is published with no moment and no ended session, and the bubble is not
  // told.
  EXPECT_TRUE(changes()[0]["moment"].is_null());
  EXPECT_TRUE(changes()[0]["ended"].is_null());
  EXPECT_TRUE(emitted("bubble", "bubble-focus").empty());
  EXPECT_TRUE(emitted("bubble", "bubble-open").empty());

  EXPECT_TRUE(call(json{{"ambient", "pages"}, {"petTint", false}}).ok);
  EXPECT_EQ(store().settings.ambient, "pages");
  // The call above had stored 1, and 25 shows that the record replaces the stored settings and is
  // not merged into them.
  EXPECT_EQ(store().settings.focusMinutes, 25u);  // missing keys take their defaults
}

// A value of the wrong kind is refused, unlike one out of range: a negative number, a null and a
// record that is a plain string. The error has to name the argument, and the file must stay the
// same to the byte.
TEST_F(FocusSettingsCommand, RefusedArgumentChangesNothing) {
  focus_start(app_, 25);
  const std::string before = fixtures::read(file());
  headless::clear_events();
  for (const json& bad : {json{{"focusMinutes", -1}}, json{{"volume", nullptr}}, json("x")}) {
    const headless::Reply reply = call(bad);
    EXPECT_FALSE(reply.ok) << bad;
    EXPECT_NE(reply.value.get<std::string>().find("settings"), std::string::npos) << reply.value;
  }
  EXPECT_EQ(fixtures::read(file()), before);
  EXPECT_TRUE(changes().empty());
}

// ---- The timer ----

using FocusTimer = FocusFixture;

// Minutes are held between 1 and 180. A given 0 becomes 1 and does not fall back to the setting;
// only a missing value does. In a failure message 999 stands for the missing one.
TEST_F(FocusTimer, StartLengthComesFromMinutesOrTheSetting) {
  FocusSettings settings;
  settings.focusMinutes = 30;
  write_settings(settings);
  const std::vector<std::pair<std::optional<std::uint32_t>, std::int64_t>> cases = {
      {0, 1}, {500, 180}, {std::nullopt, 30}, {45, 45}};
  for (const auto& [minutes, expected] : cases) {
    const json state = focus_start(app_, minutes);
    EXPECT_EQ(state["length"], expected * kMinuteMs) << minutes.value_or(999);
    EXPECT_EQ(state["endsAt"], now_.load() + expected * kMinuteMs);
  }
}

// Starting over in the middle of a focus drops it silently: no log entry and no GaveUp moment,
// even after 3 whole minutes of work.
TEST_F(FocusTimer, RestartingAFocusResetsTheRoundAndRecordsNothing) {
  start_focus(app_);
  focus_start(app_, 1);
  // The ticker looks once, when the clock is 61 seconds on, so the end is noticed 1 second late
  // and still counts as Finished.
  jump(kMinuteMs + 1000);
  EXPECT_EQ(focus_phase(app_), FocusPhase::Done);
  focus_start(app_, 10);  // from done: the round stays
  EXPECT_EQ(focus_timer_copy(app_).round, 1u);
  jump(3 * kMinuteMs);
  const json state = focus_start(app_, 10);  // during a focus: a new one, round 0
  EXPECT_EQ(state["round"], 0);
  EXPECT_EQ(store().log.size(), 1u);
  EXPECT_EQ(moments(), (std::vector<std::string>{"Started", "Finished", "Started", "Started"}));
}

// longEvery is left at its default of 4, so round 4 gets 20 minutes, and round 5 gets 5 again.
// Each next focus starts while the break still runs, which keeps the round count going.
TEST_F(FocusTimer, EveryLongEveryThRoundGetsTheLongBreak) {
  FocusSettings settings;
  settings.breakMinutes = 5;
  settings.longBreakMinutes = 20;
  write_settings(settings);
  start_focus(app_);
  for (std::uint32_t round = 1; round <= 5; ++round) {
    focus_start(app_, 25);
    jump(25 * kMinuteMs + 500);
    ASSERT_EQ(focus_phase(app_), FocusPhase::Done);
    const json state = focus_rest(app_);
    const bool long_break = round == 4;
    EXPECT_EQ(state["round"], round);
    EXPECT_EQ(state["longBreak"], long_break) << round;
    EXPECT_EQ(state["length"], (long_break ? 20 : 5) * kMinuteMs) << round;
  }
  EXPECT_EQ(store().days.at("2026-03-10"), 5u);
}

// From idle none of the four applies. In a running focus neither resume nor rest does, and a
// second pause must not take the minute since the first one off the 24 left.
TEST_F(FocusTimer, OperationsThatDoNotApplyChangeAndPublishNothing) {
  focus_rest(app_);
  focus_pause(app_);
  focus_resume(app_);
  focus_stop(app_);
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(focus_phase(app_), FocusPhase::Idle);

  focus_start(app_, 25);
  focus_resume(app_);
  focus_rest(app_);
  jump(kMinuteMs);
  focus_pause(app_);
  const Timer paused = focus_timer_copy(app_);
  jump(kMinuteMs);
  focus_pause(app_);
  EXPECT_EQ(focus_timer_copy(app_).pausedLeft, paused.pausedLeft);
  EXPECT_EQ(paused.pausedLeft, 24 * kMinuteMs);
  EXPECT_EQ(moments(), (std::vector<std::string>{"Started", "Paused"}));
  focus_resume(app_);
  EXPECT_EQ(focus_timer_copy(app_).endsAt, now_.load() + 24 * kMinuteMs);
}

// 10 minutes of work and 30 of pause are logged as 10. The session goes into the log with done
// false but is not counted in days, which hold finished focuses.
TEST_F(FocusTimer, StoppingAFocusGivesUpWithTheWholeMinutesWorked) {
  focus_start(app_, 25);
  jump(10 * kMinuteMs);
  focus_pause(app_);
  jump(30 * kMinuteMs);  // paused time does not count
  // The start is not stored, so it is worked out as the end less the full length.
  const std::int64_t started = focus_timer_copy(app_).endsAt - 25 * kMinuteMs;
  const json state = focus_stop(app_);
  EXPECT_EQ(state["phase"], "idle");
  ASSERT_EQ(store().log.size(), 1u);
  EXPECT_EQ(store().log[0].minutes, 10u);
  EXPECT_FALSE(store().log[0].done);
  EXPECT_EQ(store().log[0].at, started);
  EXPECT_TRUE(store().days.empty());
  EXPECT_FALSE(store().timer);
  EXPECT_EQ(changes().back()["moment"], "GaveUp");
  EXPECT_EQ(changes().back()["ended"], (json{{"at", started}, {"minutes", 10}, {"done", false}}));

  focus_start(app_, 25);
  // 59 seconds make no whole minute, so nothing is logged and ended is null.
  pass(59'000);
  focus_stop(app_);
  EXPECT_EQ(store().log.size(), 1u);
  EXPECT_TRUE(changes().back()["ended"].is_null());
}

// Stopping a break gives Ended and not GaveUp, logs nothing more and sets the round back to 0.
TEST_F(FocusTimer, StoppingOutsideAFocusEndsWithoutASession) {
  start_focus(app_);
  focus_start(app_, 1);
  jump(kMinuteMs + 1000);
  focus_rest(app_);
  focus_stop(app_);
  EXPECT_EQ(moments().back(), "Ended");
  EXPECT_EQ(store().log.size(), 1u);  // only the finished focus
  EXPECT_EQ(focus_timer_copy(app_).round, 0u);
}

// The limit itself is still on time: 60'000 ms late is Finished and 60'001 is FinishedAway.
TEST_F(FocusTimer, AnEndNoticedMoreThanAMinuteLateFinishesAway) {
  for (const auto& [late, moment] : std::vector<std::pair<std::int64_t, std::string>>{
           {59'000, "Finished"}, {60'000, "Finished"}, {60'001, "FinishedAway"}, {61'000, "FinishedAway"}}) {
    // Does nothing on the first pass; later it clears the done phase and the round left by the
    // case before.
    focus_stop(app_);
    headless::clear_events();
    focus_start(app_, 5);
    now_ += 5 * kMinuteMs + late;
    focus_tick(app_);
    EXPECT_EQ(moments().back(), moment) << late;
    EXPECT_EQ(changes().back()["ended"]["done"], true);
  }
}

// The focus was due at 10:25 and is noticed a day later, at 10:00. It counts for the day it was
// noticed, keeps its real start in at, and its break runs from the notice, not from 10:25.
TEST_F(FocusTimer, ARestartedProgramFinishesTheFocusOnTheNewDay) {
  FocusSettings settings;
  settings.autoBreak = true;
  Store saved;
  saved.settings = settings;
  const std::int64_t started = now_.load();
  saved.timer = Timer{FocusPhase::Focus, started + 25 * kMinuteMs, 25 * kMinuteMs, std::nullopt, 0, false};
  save_focus_store(dir_.path(), saved);

  now_ = morning_of("2026-03-11");
  start_focus(app_);
  // Loading the timer does not end it, even when it is long overdue; the first tick a second later
  // does.
  EXPECT_TRUE(is_focusing(app_));
  pass(1000);
  EXPECT_EQ(moments(), std::vector<std::string>{"FinishedAway"});
  const Store after = store();
  ASSERT_EQ(after.log.size(), 1u);
  EXPECT_EQ(after.log[0].day, "2026-03-11");
  EXPECT_EQ(after.log[0].at, started);
  EXPECT_EQ(after.days.at("2026-03-11"), 1u);
  EXPECT_EQ(after.timer->phase, FocusPhase::Break);
  EXPECT_EQ(after.timer->endsAt, now_.load() + 5 * kMinuteMs);
  // A late focus whose break started by itself asks nothing.
  EXPECT_TRUE(emitted("bubble", "bubble-open").empty());
  EXPECT_TRUE(emitted("bubble", "bubble-focus").empty());
}

// A second App on the same folder plays the restarted program. An hour goes by, more than the 20
// minutes left, and the paused timer must neither end nor shrink.
TEST_F(FocusTimer, APausedTimerSurvivesARestart) {
  focus_start(app_, 25);
  jump(5 * kMinuteMs);
  focus_pause(app_);
  {
    App again{AppConfig{}};
    CompanionLoaded loaded;
    loaded.brain_dir = dir_.path();
    again.manage<Companion>(std::move(loaded));
    again.manage<Focus>();
    start_focus(again);
    now_ += 3'600'000;
    focus_tick(again);
    EXPECT_EQ(focus_timer_copy(again).pausedLeft, 20 * kMinuteMs);
    EXPECT_EQ(focus_phase(again), FocusPhase::Focus);
  }
  // The second App is gone by now, so the shared shell is cleared of whatever start_focus left
  // there for it.
  headless::reset();
}

TEST_F(FocusTimer, AWaitingTimerLeavesItsFileAlone) {
  start_focus(app_);
  focus_start(app_, 1);
  jump(kMinuteMs + 1000);
  ASSERT_EQ(focus_phase(app_), FocusPhase::Done);
  // The same store written compact: any save would write it pretty again.
  const std::string compact = json::parse(fixtures::read(file())).dump();
  write_file(compact);
  // Steps of one second give a ticker that still ran five chances to save.
  for (int i = 0; i < 5; ++i) pass(1000);
  EXPECT_EQ(fixtures::read(file()), compact);
  EXPECT_EQ(focus_phase(app_), FocusPhase::Done);
}

// The focus is paused after 30 of its 120 seconds, so 90 are left. After resuming, 89 seconds must
// not end it and one more must.
TEST_F(FocusTimer, TheTickerWakesOnlyWhileAPhaseRunsAndStillEndsItOnTime) {
  start_focus(app_);
  EXPECT_EQ(headless::pending_timers(), 0u) << "idle";
  focus_start(app_, 2);
  pass(30'000);
  EXPECT_EQ(headless::pending_timers(), 1u) << "one look at a time while running";
  focus_pause(app_);
  // The look already scheduled is given a second to run out before the count; the same wait comes
  // after done and after stop.
  pass(1000);
  EXPECT_EQ(headless::pending_timers(), 0u) << "paused";
  pass(10 * kMinuteMs);
  focus_resume(app_);
  pass(89'000);
  EXPECT_EQ(focus_phase(app_), FocusPhase::Focus);
  pass(1000);
  EXPECT_EQ(focus_phase(app_), FocusPhase::Done);
  EXPECT_EQ(moments(), (std::vector<std::string>{"Started", "Paused", "Resumed", "Finished"}));
  pass(1000);
  EXPECT_EQ(headless::pending_timers(), 0u) << "done";
  focus_rest(app_);
  // No time passes before this count, so focus_rest itself has to set the ticker going again.
  EXPECT_EQ(headless::pending_timers(), 1u) << "break";
  focus_stop(app_);
  pass(1000);
  EXPECT_EQ(headless::pending_timers(), 0u) << "stopped";
}

// Reminders are held only while the setting is on and the phase is a focus. A paused focus still
// counts as one; a finished focus does not.
TEST_F(FocusTimer, IsFocusingAndHoldsReminders) {
  FocusSettings settings;
  settings.holdReminders = true;
  write_settings(settings);
  EXPECT_FALSE(holds_reminders(app_));
  focus_start(app_, 1);
  EXPECT_TRUE(holds_reminders(app_));
  focus_pause(app_);
  EXPECT_TRUE(is_focusing(app_));
  EXPECT_TRUE(holds_reminders(app_));
  focus_resume(app_);
  now_ += 2 * kMinuteMs;
  focus_tick(app_);
  EXPECT_FALSE(is_focusing(app_));
  EXPECT_FALSE(holds_reminders(app_));
  focus_start(app_, 1);
  settings.holdReminders = false;
  // The setting changes in the file while the focus runs, and the next call has to follow it.
  // write_settings loads the store first, so the saved timer is kept.
  write_settings(settings);
  EXPECT_FALSE(holds_reminders(app_));
}

// ---- Prompts ----

using FocusPrompt = FocusFixture;

// The first end finds the bubble hidden and opens it with the whole prompt. The second finds it
// visible and sends only the kind, so the window is not opened twice.
TEST_F(FocusPrompt, AFinishedFocusOpensTheBubbleOrTellsTheOpenOne) {
  start_focus(app_);
  focus_start(app_, 1);
  jump(kMinuteMs + 1000);
  const std::vector<json> opened = emitted("bubble", "bubble-open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["mode"], "focus");
  EXPECT_EQ(opened[0]["focus"], "done");
  EXPECT_EQ(opened[0]["at"], now_.load());
  // The second half of the test rests on the bubble being visible from here on.
  ASSERT_TRUE(window_visible("bubble"));

  headless::clear_events();
  focus_start(app_, 1);
  jump(kMinuteMs + 1000);
  EXPECT_TRUE(emitted("bubble", "bubble-open").empty());
  EXPECT_EQ(emitted("bubble", "bubble-focus"), std::vector<json>{json("done")});
}

// With both settings on, each phase runs into the next by itself: 1 minute of focus, the default 5
// of break, then a focus again.
TEST_F(FocusPrompt, KindFollowsThePhaseAndTheMoment) {
  FocusSettings settings;
  settings.autoBreak = true;
  settings.autoNext = true;
  write_settings(settings);
  start_focus(app_);
  focus_start(app_, 1);
  jump(kMinuteMs + 1000);
  EXPECT_EQ(focus_phase(app_), FocusPhase::Break);
  jump(5 * kMinuteMs + 1000);
  EXPECT_EQ(focus_phase(app_), FocusPhase::Focus);
  std::vector<std::string> kinds;
  // The opening prompt is gathered before the told ones, which is their order in time, as the
  // first prompt is the one that opens the bubble.
  for (const json& open : emitted("bubble", "bubble-open")) kinds.push_back(open["focus"]);
  for (const json& kind : emitted("bubble", "bubble-focus")) kinds.push_back(kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"auto-break", "auto-next"}));

  EXPECT_EQ(focus_prompt_kind(FocusPhase::Rested, FocusMoment::BreakOver), "rested");
  EXPECT_EQ(focus_prompt_kind(FocusPhase::Done, FocusMoment::FinishedAway), "done-away");
  // A break that started by itself while nobody was there leaves nothing to ask, so there is no
  // prompt.
  EXPECT_EQ(focus_prompt_kind(FocusPhase::Break, FocusMoment::FinishedAway), std::nullopt);
  EXPECT_EQ(focus_prompt_kind(FocusPhase::Focus, FocusMoment::Started), std::nullopt);
}

// ---- The assistant's tool ----

using FocusTool = FocusFixture;

// The round counts finished focuses, so a running focus with round 1 is shown as number 2 of 4.
TEST_F(FocusTool, StatusDescribesTheRunningRound) {
  Store s;
  s.days["2026-03-10"] = 1;
  save_focus_store(dir_.path(), s);
  focus_start(app_, 25);
  {
    // The round is set straight in the state, under its mutex, to save running a first focus to
    // its end.
    Focus& focus = app_.state<Focus>();
    std::lock_guard<std::mutex> hold(focus.mutex);
    focus.timer.round = 1;
  }
  // Leaves 12 minutes and 34 seconds, 12.57 minutes, which the answer rounds to 12.6.
  now_ += 25 * kMinuteMs - (12 * kMinuteMs + 34'000);
  json answer;
  ASSERT_EQ(focus_tool(app_, "status", std::nullopt, answer), std::nullopt);
  EXPECT_EQ(answer, json::parse(R"({"phase":"focus","changed":false,"paused":false,"minutesLeft":12.6,
    "round":"第 2 轮，一组 4 轮","doneToday":1})"));
}

// A stop that finds nothing to stop still succeeds, with changed false and nulls for the time and
// the round.
TEST_F(FocusTool, ChangedAndRoundTexts) {
  json answer;
  ASSERT_EQ(focus_tool(app_, "stop", std::nullopt, answer), std::nullopt);
  EXPECT_EQ(answer, json::parse(R"({"phase":"idle","changed":false,"paused":false,"minutesLeft":null,
    "round":null,"doneToday":0})"));

  start_focus(app_);
  for (int i = 0; i < 4; ++i) {
    focus_start(app_, 1);
    jump(kMinuteMs + 1000);
  }
  ASSERT_EQ(focus_tool(app_, "status", std::nullopt, answer), std::nullopt);
  // In the done phase the number is that of the focus just finished, 4. The focus started next is
  // the fifth, which is number 1 of the next four.
  EXPECT_EQ(answer["round"], "第 4 轮，一组 4 轮");
  EXPECT_EQ(answer["doneToday"], 4);
  ASSERT_EQ(focus_tool(app_, "start", 10, answer), std::nullopt);
  EXPECT_EQ(answer["round"], "第 1 轮，一组 4 轮");
  EXPECT_EQ(answer["minutesLeft"], 10.0);
  EXPECT_TRUE(answer["changed"]);

  focus_stop(app_);
  focus_start(app_, 1);
  jump(kMinuteMs + 1000);
  focus_rest(app_);
  // The second pause finds the break already paused, and the tool still answers changed and
  // paused.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(focus_tool(app_, "pause", std::nullopt, answer), std::nullopt);
    EXPECT_TRUE(answer["changed"]) << i;
    EXPECT_TRUE(answer["paused"]) << i;
  }
}

// Action names must match exactly, so a capital letter is enough to be refused, and the minutes
// given with a bad action have no effect.
TEST_F(FocusTool, UnknownActionsLeaveTheTimerAlone) {
  for (const char* action : {"", "restart", "Start"}) {
    json answer;
    EXPECT_EQ(focus_tool(app_, action, 5, answer), "未知计时操作") << action;
  }
  EXPECT_EQ(focus_phase(app_), FocusPhase::Idle);
  EXPECT_TRUE(changes().empty());
}

TEST_F(FocusTool, HostRequestReadsItsParameters) {
  const std::shared_ptr<HostContext> context = app_.state<Companion>().host_context;
  context->app.set(app_);
  std::optional<TokenRegistration> registration;
  ASSERT_EQ(host_token_register(context, "talk", "cat", registration), std::nullopt);
  // Takes the parameters by value, so the token goes into a copy of its own for each request.
  auto request = [&](json params) {
    params["token"] = "talk";
    return host_dispatch(*context, "host.focus", params);
  };
  const BrainResult started = request({{"action", "start"}, {"minutes", 7}});
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(started.value["minutesLeft"], 7.0);
  // Status has no use for minutes, and a negative number there does not make the request fail.
  EXPECT_EQ(request({{"action", "status"}, {"minutes", -3}}).value["phase"], "focus");
  EXPECT_EQ(request({{"minutes", 3}}).error, "未知计时操作");
  // An action that is missing or not a string gets the same answer as an unknown name.
  EXPECT_EQ(request({{"action", 5}}).error, "未知计时操作");
  EXPECT_FALSE(request({{"action", "start"}, {"todo_id", 3}}).ok);
  // Still the 7 minutes of the first request: neither the 3 without an action nor the refused
  // start reached the timer.
  EXPECT_EQ(focus_timer_copy(app_).length, 7 * kMinuteMs);
}

}  // namespace
}  // namespace tovel::focus_test
