/*
 * Checks reminders from the stored rule to the notice on screen, at three depths. The scan tests
 * pass the time in and look at what a single scan writes to the database and returns. The pass
 * tests add a headless application, where a pass scans the same folder, sends events to the
 * windows and starts queued task runs, with a clock that the test sets. The last test runs the
 * real thread on the real time. The system zone and the language are shared by the whole process,
 * so the fixtures set them first and put them back afterwards.
 */
#include "reminders/scheduler.hpp"

#include "chat/bubble.hpp"
#include "focus/focus_fixture.hpp"
#include "core/locale.hpp"
#include "reminders/commands.hpp"
#include "reminders/reminders.hpp"
#include "reminders/scheduled_tasks.hpp"
#include "core/settings.hpp"
#include "platform/timezone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tovel {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSchedulerStart = 1704067200000;  // 2024-01-01T00:00:00Z, a Monday
constexpr std::int64_t kHour = 3'600'000;
constexpr const char* kEveryMinute = R"({"kind":"interval","seconds":60})";
// Counted from the creation time, which ReminderStore.create fixes at kSchedulerStart, so this
// falls due at kSchedulerStart + 60'000.
constexpr const char* kInAMinute = R"({"kind":"once","after_seconds":60})";
constexpr const char* kDailyAtEight = R"({"kind":"daily","hour":8,"minute":0})";

// A reminder store in a folder of its own, with the machine zone set to UTC.
class ReminderStore {
 public:
  explicit ReminderStore(std::filesystem::path folder) : folder_(std::move(folder)) {
    // The zone is shared by the process, and the store sets it before a schedule is created so
    // that daily times come out in UTC. The destructor sets it again in case a test changed it.
    headless::set_system_zone("UTC");
    EXPECT_FALSE(open_reminders_db(folder_, db_));
  }
  ~ReminderStore() { headless::set_system_zone("UTC"); }

  // Creates the reminder as of kSchedulerStart, whatever time the test scans at later, and answers
  // its id or -1 after a recorded failure. A rule for eight o'clock is thus first due at
  // kSchedulerStart + 8 * kHour.
  std::int64_t create(std::string_view rule, std::string_view mode = "notify", std::string_view message = "Stretch") {
    Schedule schedule;
    EXPECT_FALSE(read_schedule(rule, schedule)) << rule;
    json out;
    const auto error = reminder_create(folder_, "cat", message, schedule, "key" + std::to_string(++keys_),
                                       kSchedulerStart, mode, std::nullopt, std::nullopt, out);
    EXPECT_FALSE(error) << error.value_or("");
    return error ? -1 : out["id"].get<std::int64_t>();
  }

  // The start is the moment the scheduler is taken to have begun, and notices due before it count
  // as missed. By default it equals the creation time, so lateness alone decides.
  std::vector<PendingReminder> scan(std::int64_t now, std::int64_t start = kSchedulerStart) {
    std::vector<PendingReminder> list;
    const auto error = reminders_due_scan(db_, now, start, "UTC", list);
    EXPECT_FALSE(error) << error.value_or("");
    return list;
  }

  // The first column of the first row; nullopt for NULL or no row.
  std::optional<std::int64_t> scalar(const std::string& sql) {
    Statement statement;
    EXPECT_FALSE(db_.prepare(sql, statement)) << sql;
    bool row = false;
    EXPECT_FALSE(statement.step(row));
    if (!row || statement.column_null(0)) return std::nullopt;
    return statement.column_int(0);
  }
  std::optional<std::int64_t> column(std::int64_t id, const std::string& name) {
    return scalar("SELECT " + name + " FROM reminders WHERE id=" + std::to_string(id));
  }
  void exec(const std::string& sql) { ASSERT_FALSE(db_.exec(sql.c_str())) << sql; }

  // Answers the notices still pending after the call. A test that expects a refusal passes error
  // and receives the message; without it a failure fails the test.
  std::vector<PendingReminder> resolve(const std::vector<ReminderRef>& refs, bool snooze, std::int64_t now,
                                       std::optional<std::string>* error = nullptr) {
    std::vector<PendingReminder> list;
    auto failure = resolve_pending(folder_, refs, snooze, now, list);
    if (error) *error = failure;
    else EXPECT_FALSE(failure) << failure.value_or("");
    return list;
  }

  const std::filesystem::path& folder() const { return folder_; }
  Database& db() { return db_; }

 private:
  std::filesystem::path folder_;
  Database db_;
  int keys_ = 0;
};

// Fixture for scans without an application. The language is set to English because error texts are
// compared.
class ReminderScan : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_lang_ = locale_current_id();
    locale_apply("en");
  }
  void TearDown() override { locale_apply(saved_lang_); }
  std::string saved_lang_;
  // Declared before the store, so the folder exists when the database is opened and is removed
  // only after the database has been closed.
  fixtures::TempDir dir_{"reminder-scan"};
  ReminderStore store_{dir_.path()};
};

TEST_F(ReminderScan, OnceFiresOnceAndItsNoticeStays) {
  const std::int64_t id = store_.create(kInAMinute);
  // One millisecond before the due time nothing fires; at the due time itself the reminder does.
  EXPECT_TRUE(store_.scan(kSchedulerStart + 59'999).empty());
  const auto list = store_.scan(kSchedulerStart + 60'000);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0],
            (PendingReminder{list[0].id, 1, id, "cat", "Stretch", kSchedulerStart + 60'000, false, std::nullopt}));
  EXPECT_EQ(store_.column(id, "next_at"), std::nullopt);
  // A notice stays until it is resolved, and scanning again changes nothing about it: ten hours
  // later it has the same revision and is still not missed, because lateness was judged when it
  // was first found.
  EXPECT_EQ(store_.scan(kSchedulerStart + 10 * kHour), list);
  EXPECT_EQ(pending_json(list), json::parse(R"([{"id":)" + std::to_string(list[0].id) +
                                            R"(,"revision":1,"reminder":)" + std::to_string(id) +
                                            R"(,"pet":"cat","message":"Stretch","due":1704067260000,"missed":false}])"));
}

// The limit is inclusive: a notice found 5000 ms after its due time is on time, one found at 5001
// ms is missed. A due time before the scheduler's start is missed even when the scan comes at that
// very moment.
TEST_F(ReminderScan, LateOrBeforeStartIsMissed) {
  struct Case {
    std::int64_t found_after;  // ms after the due time
    std::int64_t start;
    bool missed;
  };
  const Case cases[] = {
      {5000, kSchedulerStart, false},
      {5001, kSchedulerStart, true},
      {0, kSchedulerStart + 60'001, true},  // due before the scheduler started
  };
  for (const Case& c : cases) {
    // Each case gets its own folder and database, so a notice left by one does not show up in the
    // next.
    fixtures::TempDir dir{"reminder-missed"};
    ReminderStore store{dir.path()};
    store.create(kInAMinute);
    const auto list = store.scan(kSchedulerStart + 60'000 + c.found_after, c.start);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].missed, c.missed) << c.found_after << " after, start " << c.start;
  }
}

// A repeating reminder has one notice at most. Firing again updates the row in place, raises its
// revision and moves its due time, while a missed mark survives until the user has dealt with the
// notice.
TEST_F(ReminderScan, DailyFiringAgainKeepsOneStickyNotice) {
  const std::int64_t id = store_.create(kDailyAtEight);
  const std::int64_t eight = kSchedulerStart + 8 * kHour;
  ASSERT_EQ(store_.column(id, "next_at"), eight);
  // Asleep past the first firing: found a minute late, so missed.
  auto list = store_.scan(eight + 60'000);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].missed);
  EXPECT_EQ(store_.column(id, "next_at"), eight + 24 * kHour);
  // The next day, across midnight, on time: same row, next revision, still missed.
  list = store_.scan(eight + 24 * kHour);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].revision, 2);
  EXPECT_EQ(list[0].due, eight + 24 * kHour);
  EXPECT_TRUE(list[0].missed);
  EXPECT_EQ(store_.scalar("SELECT count(*) FROM pending"), 1);
}

TEST_F(ReminderScan, SnoozeFiresTenMinutesLaterOnce) {
  const std::int64_t id = store_.create(kInAMinute);
  const std::int64_t due = kSchedulerStart + 60'000;
  auto list = store_.scan(due);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(store_.resolve({{list[0].id, list[0].revision}}, true, due + 1000).empty());
  // The ten minutes count from the moment of snoozing, not from the due time: 1000 + 600'000 gives
  // due + 601'000, so the scan at due + 600'999 is still one millisecond early.
  EXPECT_EQ(store_.column(id, "snooze_at"), due + 1000 + 600'000);
  EXPECT_TRUE(store_.scan(due + 600'999).empty());
  list = store_.scan(due + 601'000);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].due, due + 601'000);
  EXPECT_FALSE(list[0].missed);
  EXPECT_EQ(store_.column(id, "snooze_at"), std::nullopt);
}

TEST_F(ReminderScan, SnoozeAndRegularOccurrenceMeet) {
  // A later snooze passes the regular occurrence over; a due one takes its place.
  struct Case {
    std::int64_t snooze_after;  // ms after the regular occurrence
    std::optional<std::int64_t> notice_due, snooze_left;
  };
  const std::int64_t occurrence = kSchedulerStart + 60'000;
  const Case cases[] = {
      {30'000, std::nullopt, occurrence + 30'000},
      {-10'000, occurrence - 10'000, std::nullopt},
  };
  for (const Case& c : cases) {
    fixtures::TempDir dir{"reminder-snooze"};
    ReminderStore store{dir.path()};
    const std::int64_t id = store.create(kEveryMinute);
    // Written straight into the row, because snoozing through resolve would always put the time
    // ten minutes ahead and could not reach these two positions.
    store.exec("UPDATE reminders SET snooze_at=" + std::to_string(occurrence + c.snooze_after));
    const auto list = store.scan(occurrence);
    if (c.notice_due) {
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].due, *c.notice_due);
    } else {
      EXPECT_TRUE(list.empty());
    }
    // In both cases the regular occurrence is used up and the next one is a minute later. With the
    // snooze at -10'000 a single notice appears, due at the snooze time; with +30'000 none appears
    // and the snooze stays set.
    EXPECT_EQ(store.column(id, "next_at"), occurrence + 60'000);
    EXPECT_EQ(store.column(id, "snooze_at"), c.snooze_left);
  }
}

TEST_F(ReminderScan, ZoneChangeMovesOnlyRemindersThatFollowTheComputer) {
  const std::int64_t local = store_.create(kDailyAtEight);
  const std::int64_t fixed = store_.create(R"({"kind":"daily","hour":8,"minute":0,"zone":"UTC"})");
  const auto fixed_before = store_.column(fixed, "next_at");
  std::vector<PendingReminder> list;
  // Calls the scan directly, since the store's own helper is fixed to UTC. The new zone moves the
  // first reminder from hour 8 to hour 23 without firing it, while the one with a zone in its rule
  // keeps its time.
  ASSERT_FALSE(reminders_due_scan(store_.db(), kSchedulerStart + kHour, kSchedulerStart, "Asia/Tokyo", list));
  EXPECT_TRUE(list.empty());
  // 08:00 in Tokyo is 23:00 UTC of the day before; the next one after 01:00 UTC is that evening.
  EXPECT_EQ(store_.column(local, "next_at"), kSchedulerStart + 23 * kHour);
  EXPECT_EQ(store_.column(fixed, "next_at"), fixed_before);
  EXPECT_EQ(store_.scalar("SELECT count(*) FROM reminders WHERE local_zone='Asia/Tokyo'"), 1);
}

// One scan is all or nothing. The good reminder is due as well, but the unreadable rule beside it
// fails the scan, so no notice is written and its next time does not advance. It can still fire
// later.
TEST_F(ReminderScan, UnreadableRuleFailsTheScanAndChangesNothing) {
  const std::int64_t good = store_.create(kInAMinute);
  const std::int64_t bad = store_.create(kInAMinute);
  store_.exec("UPDATE reminders SET rule='{\"kind\":\"sometimes\"}' WHERE id=" + std::to_string(bad));
  std::vector<PendingReminder> list;
  EXPECT_TRUE(reminders_due_scan(store_.db(), kSchedulerStart + 60'000, kSchedulerStart, "UTC", list));
  EXPECT_EQ(store_.scalar("SELECT count(*) FROM pending"), 0);
  EXPECT_EQ(store_.column(good, "next_at"), kSchedulerStart + 60'000);
}

TEST_F(ReminderScan, TaskNoticeWaitsForItsRun) {
  const std::int64_t id = store_.create(kInAMinute, "agent", "Check the weather");
  // For a task the due time only queues a run. The notice appears once the run has ended, and its
  // message is then the run's result, not the instruction.
  EXPECT_TRUE(store_.scan(kSchedulerStart + 60'000).empty());
  EXPECT_EQ(store_.scalar("SELECT count(*) FROM task_runs WHERE status='queued' AND due=" +
                          std::to_string(kSchedulerStart + 60'000) + " AND reminder=" + std::to_string(id)),
            1);
  store_.exec("UPDATE task_runs SET status='running'");
  EXPECT_TRUE(store_.scan(kSchedulerStart + 61'000).empty());
  store_.exec("UPDATE task_runs SET status='done',result='Sunny all day'");
  store_.exec("INSERT INTO task_actions(run,action) SELECT id,'waving' FROM task_runs");
  const auto list = store_.scan(kSchedulerStart + 62'000);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].message, "Sunny all day");
  EXPECT_EQ(list[0].action, "waving");
  // The action travels with the notice inside the program but is left out of the JSON that the
  // windows receive.
  EXPECT_FALSE(pending_json(list)[0].contains("action"));
}

TEST_F(ReminderScan, StaleRefResolvesNothingInTheBatch) {
  store_.create(kInAMinute);
  store_.create(kEveryMinute);
  auto list = store_.scan(kSchedulerStart + 60'000);
  ASSERT_EQ(list.size(), 2u);
  std::optional<std::string> error;
  // The first reference is valid and the second names a revision that does not exist yet. Both
  // notices remain, so the references are checked as one batch and a partly outdated list resolves
  // nothing.
  store_.resolve({{list[0].id, list[0].revision}, {list[1].id, list[1].revision + 1}}, false, kSchedulerStart, &error);
  EXPECT_EQ(error, "The reminder changed. See the latest one");
  EXPECT_EQ(store_.scalar("SELECT count(*) FROM pending"), 2);
  
  EXPECT_TRUE(
      store_.resolve({{list[0].id, list[0].revision}, {list[1].id, list[1].revision}}, false, kSchedulerStart).empty());
}

// Passes of the scheduler in a headless application with the bubble window,
// the focus timer and a clock the test moves.
class SchedulerPass : public focus_test::FocusFixture {
 protected:
  // Builds the state of a scheduler run by hand, so that passes happen in the test's own thread.
  // The clock reads clock_ through this, which lets pass_at move the time between passes.
  void SetUp() override {
    FocusFixture::SetUp();
    saved_lang_ = locale_current_id();
    locale_apply("en");
    run_.app = &app_;
    run_.folder = dir_.path();
    run_.start = kSchedulerStart;
    run_.clock = [this] { return clock_; };
    // Motion events go to the pet window and change events to nesto, so both have to exist. The
    // bubble is already there.
    for (const char* label : {"pet", "nesto"}) {
      WindowConfig window;
      window.label = label;
      window.url = std::string("index.html?") + label;
      ASSERT_EQ(create_window(window), std::nullopt);
    }
  }
  // Default settings have reminders off, so applying them stops a running scheduler. This comes
  // before the base class is torn down, since the thread uses the application.
  void TearDown() override {
    // Never leave a thread behind that uses this test's application.
    EXPECT_EQ(set_reminder_scheduler(app_.state<Companion>(), app_, CompanionSettings{}), std::nullopt);
    headless::set_system_zone("UTC");
    locale_apply(saved_lang_);
    FocusFixture::TearDown();
  }

  // Runs one pass at the given time and answers how long the scheduler would wait before the next.
  // Older events are cleared first, so sent, has and last see only what this pass sent.
  std::chrono::milliseconds pass_at(std::int64_t now) {
    clock_ = now;
    headless::clear_events();
    return reminder_scheduler_pass(run_);
  }
  std::vector<std::string> sent() {
    std::vector<std::string> names;
    for (const headless::EmittedEvent& event : headless::events()) names.push_back(event.target + ":" + event.event);
    return names;
  }
  bool has(const std::string& name) {
    const auto names = sent();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // Answers a readable string when there was no such event, so a comparison with the expected
  // payload fails with a clear message.
  json last(const std::string& target, const std::string& name) {
    const auto found = emitted(target, name);
    return found.empty() ? json("none sent") : found.back();
  }

  std::string saved_lang_;
  // Opens the same folder that run_ scans, over a connection of its own. What a test changes here
  // is what the next pass finds.
  ReminderStore store_{dir_.path()};
  // Kept between passes: it remembers what has been delivered, which is how a later pass can tell
  // a new notice from a known one.
  SchedulerRun run_;
  std::int64_t clock_ = kSchedulerStart;
};

TEST_F(SchedulerPass, AnnouncesNewNoticesAndRedeliversChangesQuietly) {
  store_.create(kInAMinute);
  // The wait is cut to the next due time: 60'000 - 57'000 leaves 3000 ms. With nothing due soon a
  // pass asks for 5000 ms, as the quiet one further down does.
  EXPECT_EQ(pass_at(kSchedulerStart + 57'000), 3000ms);
  EXPECT_TRUE(sent().empty());

  pass_at(kSchedulerStart + 60'000);
  EXPECT_TRUE(has("bubble:bubble-open"));
  EXPECT_EQ(last("bubble", "bubble-open")["mode"], "reminder");
  EXPECT_EQ(last("pet", "companion-motion"), json({{"kind", "reminder"}}));
  EXPECT_TRUE(has("nesto:reminders-changed"));
  const json due = last("bubble", "reminders-due");
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0]["message"], "Stretch");

  EXPECT_EQ(pass_at(kSchedulerStart + 61'000), 5000ms);
  EXPECT_TRUE(sent().empty());

  // The notice is resolved behind the scheduler's back. The next pass sees that the list differs
  // and sends the empty one, but opens no bubble and moves no pet, since nothing new has come.
  store_.resolve({{due[0]["id"].get<std::int64_t>(), 1}}, false, kSchedulerStart + 62'000);
  pass_at(kSchedulerStart + 62'000);
  EXPECT_EQ(last("bubble", "reminders-due"), json::array());
  EXPECT_FALSE(has("bubble:bubble-open"));
  EXPECT_FALSE(has("pet:companion-motion"));
}

TEST_F(SchedulerPass, FiringAgainIsAnnouncedAgain) {
  store_.create(kEveryMinute);
  pass_at(kSchedulerStart + 60'000);
  ASSERT_TRUE(has("pet:companion-motion"));
  // Closed and left hidden, the bubble has gone since: it is made again.
  app_.mutable_config().windows.push_back(bubble_window_config());
  destroy_window("bubble");
  pass_at(kSchedulerStart + 120'000);
  EXPECT_TRUE(window_visible("bubble"));
  EXPECT_TRUE(has("bubble:bubble-open"));
  EXPECT_TRUE(has("pet:companion-motion"));
  // The second firing keeps the same notice, so the higher revision is what marks it as new and
  // has it announced again.
  EXPECT_EQ(last("bubble", "reminders-due")[0]["revision"], 2);
}

// With holding on, a pass during focus sends nothing and the notice is announced after the focus
// ends. With holding off, the list is delivered at once but without the motion, and it then counts
// as delivered.
TEST_F(SchedulerPass, FocusHoldsOrSilencesNotices) {
  for (const bool hold : {true, false}) {
    SCOPED_TRACE(hold ? "held" : "not held");
    FocusSettings settings;
    settings.holdReminders = hold;
    write_settings(settings);
    fixtures::TempDir dir{"reminder-focus"};
    ReminderStore store{dir.path()};
    SchedulerRun run;
    run.app = &app_;
    run.folder = dir.path();
    run.start = kSchedulerStart;
    // The clock stands still at the due time, so between the two passes nothing but the focus has
    // changed.
    run.clock = [] { return kSchedulerStart + 60'000; };
    store.create(kInAMinute);
    focus_start(app_, 1);
    headless::clear_events();
    reminder_scheduler_pass(run);
    EXPECT_EQ(has("bubble:reminders-due"), !hold);
    EXPECT_FALSE(has("pet:companion-motion"));
    focus_stop(app_);
    headless::clear_events();
    reminder_scheduler_pass(run);
    // A held notice is announced once the focus ends; a delivered one is not sent again.
    EXPECT_EQ(has("pet:companion-motion"), hold);
    EXPECT_EQ(has("bubble:reminders-due"), hold);
  }
}

// A list that could not be delivered is not counted as sent. The second pass finds the same
// notice, yet sends it, because the window is there now.
TEST_F(SchedulerPass, MissingBubbleIsRetriedEveryPass) {
  store_.create(kInAMinute);
  destroy_window("bubble");
  pass_at(kSchedulerStart + 60'000);
  EXPECT_FALSE(has("bubble:reminders-due"));
  WindowConfig bubble;
  bubble.label = "bubble";
  bubble.url = "index.html?bubble";
  ASSERT_EQ(create_window(bubble), std::nullopt);
  pass_at(kSchedulerStart + 61'000);
  EXPECT_TRUE(has("bubble:reminders-due"));
}

TEST_F(SchedulerPass, FailedPassesReportOnceAndRetry) {
  // Without a system zone the pass cannot scan. It asks for a short wait of 2000 ms and reports
  // the error once; later failures in a row stay silent.
  headless::set_system_zone(std::nullopt);
  EXPECT_EQ(pass_at(kSchedulerStart), 2000ms);
  EXPECT_EQ(last("*", "reminder-error"), "Reminder timing is unavailable for now");
  EXPECT_EQ(pass_at(kSchedulerStart + 2000), 2000ms);
  EXPECT_FALSE(has("*:reminder-error"));
  headless::set_system_zone("UTC");
  // A pass that succeeds ends the series of failures, so the next failure is reported again.
  EXPECT_EQ(pass_at(kSchedulerStart + 4000), 5000ms);
  headless::set_system_zone(std::nullopt);
  pass_at(kSchedulerStart + 6000);
  EXPECT_TRUE(has("*:reminder-error"));
}

TEST_F(SchedulerPass, ResolveCommandAnswersTheNewList) {
  store_.create(kInAMinute);
  store_.create(kEveryMinute);
  const auto list = store_.scan(kSchedulerStart + 60'000);
  ASSERT_EQ(list.size(), 2u);
  const auto resolve = [&](json items) {
    const json args = {{"items", std::move(items)}, {"snooze", true}};
    CommandCall call{app_, "resolve_reminders", "bubble", args};
    return cmd_resolve_reminders(call);
  };
  // A reference without a revision is refused outright. One with a wrong revision gets the message
  // for a changed reminder, so the window knows that its list is old.
  CommandResult refused = resolve(json::array({{{"id", list[0].id}}}));
  EXPECT_FALSE(refused.ok);
  refused = resolve(json::array({{{"id", list[0].id}, {"revision", 7}}}));
  EXPECT_EQ(refused.value, "The reminder changed. See the latest one");

  const CommandResult done = resolve(json::array({{{"id", list[0].id}, {"revision", 1}, {"shown", true}}}));
  ASSERT_TRUE(done.ok) << done.value;
  // The command answers what is still pending, here the other notice, so the window needs no
  // second request to redraw.
  EXPECT_EQ(done.value, pending_json({list[1]}));
  // The ids come from the scanned list, so the test does not depend on which reminder is listed
  // first.
  EXPECT_TRUE(store_.column(list[0].reminder, "snooze_at").has_value());
}

TEST_F(SchedulerPass, TaskRunsStartOneAtATimeEarliestFirst) {
  // No side-car runs, so each run fails at once and is recorded as failed.
  app_.manage<State>(dir_.path() / "data", Settings{});
  const std::int64_t late = store_.create(kInAMinute, "agent", "Later task");
  const std::int64_t early = store_.create(kInAMinute, "agent", "Earlier task");
  // The later task has the smaller reminder id and is inserted first, so only ordering by due time
  // (1000 before 2000) picks the other one. At kSchedulerStart neither reminder is due by itself,
  // so these two rows are the whole queue.
  store_.exec("INSERT INTO task_runs(reminder,due,instruction,pet,mode) VALUES(" + std::to_string(late) +
              ",2000,'Later task','cat','agent'),(" + std::to_string(early) + ",1000,'Earlier task','cat','agent')");
  // Answers 1 while the run is still queued and 0 once it has been started. It does not ask for
  // running, because the run may already have ended by the time the test looks.
  const auto status = [&](std::int64_t reminder) {
    return store_.scalar("SELECT status='queued' FROM task_runs WHERE reminder=" + std::to_string(reminder));
  };
  // Runs end outside the pass, so this polls until none is marked running, for up to 300 times 10
  // ms. The next pass could not start the second run before that.
  const auto settle = [&] {
    for (int i = 0; i < 300 && store_.scalar("SELECT count(*) FROM task_runs WHERE status='running'") != 0; ++i)
      std::this_thread::sleep_for(10ms);
  };
  pass_at(kSchedulerStart);
  EXPECT_EQ(status(early), 0);
  EXPECT_EQ(status(late), 1);
  settle();
  pass_at(kSchedulerStart + 1000);
  EXPECT_EQ(status(late), 0);
  settle();
  EXPECT_EQ(store_.scalar("SELECT count(*) FROM task_runs WHERE status='failed' AND result<>''"), 2);
}

TEST_F(SchedulerPass, ARunEndedByQuittingIsLeftForTheNextStart) {
  app_.manage<State>(dir_.path() / "data", Settings{});
  const std::int64_t task = store_.create(kInAMinute, "agent", "Task");
  store_.exec("INSERT INTO task_runs(reminder,due,instruction,pet,mode) VALUES(" + std::to_string(task) +
              ",1000,'Task','cat','agent')");
  // Quitting: whatever ends the run now is the side-car going away.
  stop_task_runs();
  pass_at(kSchedulerStart);
  wait_task_runs(5s);
  // The row keeps its running status and gets no result. When the next process loads the
  // companion, such rows are the ones it marks as failed.
  EXPECT_EQ(store_.scalar("SELECT count(*) FROM task_runs WHERE status='running' AND result IS NULL"), 1);
  EXPECT_FALSE(has("*:chat-updated"));
  // The stop holds for the whole process, so it is lifted again for the tests that follow.
  allow_task_runs();
}

TEST_F(SchedulerPass, SwitchStartsWakesAndStopsTheThread) {
  show_window("bubble");
  Companion& companion = app_.state<Companion>();
  CompanionSettings on;
  // Both switches are needed here: the companion as a whole and its reminders.
  on.enabled = true;
  on.reminders = true;
  // Due long ago: found in the first pass, and missed.
  store_.create(R"({"kind":"once","after_seconds":1})");
  ASSERT_EQ(set_reminder_scheduler(companion, app_, on), std::nullopt);
  EXPECT_TRUE(companion.host_context->reminders_enabled);
  ASSERT_TRUE(companion.reminder_scheduler);

  // Polls for at most 200 times 10 ms, about 2 s. That is shorter than the thread's idle wait of 5
  // s, so a list that arrives in time after the wake shows that the wake worked. On a timeout it
  // answers a string, which the array checks reject.
  const auto delivered = [&](std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      const auto lists = emitted("bubble", "reminders-due");
      if (!lists.empty() && lists.back().size() == count) return lists.back();
      std::this_thread::sleep_for(10ms);
    }
    return json("not delivered");
  };
  const json first = delivered(1);
  ASSERT_TRUE(first.is_array());
  EXPECT_TRUE(first[0]["missed"].get<bool>());

  // Nothing is due until the wake: the thread would sleep its full 5 s.
  store_.create(R"({"kind":"once","after_seconds":1})");
  // The new row alone does not reach the sleeping thread; the wake makes it scan at once.
  wake_reminder_scheduler(*companion.host_context);
  EXPECT_TRUE(delivered(2).is_array());

  CommandCall pending{app_, "pending_reminders", "bubble", json::object()};
  EXPECT_EQ(cmd_pending_reminders(pending).value.size(), 2u);

  // Stopping has to interrupt the thread's sleep as well. If it merely waited for the sleep to run
  // out, it could take up to 5 s and miss the limit of one second.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(set_reminder_scheduler(companion, app_, CompanionSettings{}), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_FALSE(companion.reminder_scheduler);
  EXPECT_FALSE(companion.host_context->reminders_enabled);
  // Both notices were just listed and nobody resolved them, but with reminders switched off the
  // command answers an empty list.
  EXPECT_EQ(cmd_pending_reminders(pending).value, json::array());
}

}  // namespace
}  // namespace tovel
