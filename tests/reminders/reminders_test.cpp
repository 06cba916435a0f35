/*
 * Drives the reminder store through its free functions, then the page commands and side-car
 * requests built on top of them. The first half works on a temporary directory with a fixed clock,
 * creates reminders through the API, plants rare states with raw SQL and reads the tables back.
 * The second half sets up a companion with an active pet, a registered token and a counter for
 * scheduler wakes, and checks which calls change the store, wake the scheduler or announce a
 * change. Functions report failure as an optional text, so EXPECT_FALSE on a result means success
 * and a comparison with a message means a specific refusal.
 */
#include "reminders/reminders.hpp"

#include "app/app_setup.hpp"
#include "core/locale.hpp"
#include "platform/timezone.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

// Midnight UTC, which keeps expected daily times simple: with the zone at UTC, a rule for hour 8
// lands on kNow + 8 * 3'600'000.
constexpr std::int64_t kNow = 1704067200000;  // 2024-01-01T00:00:00Z

// Checks just that the text can be read. A rule such as {"kind":"once"} passes here and is refused
// later, when its first time is computed, so tests can also build rules that the store must turn
// down.
Schedule rule(std::string_view text) {
  Schedule schedule;
  EXPECT_FALSE(read_schedule(text, schedule)) << text;
  return schedule;
}

// Store-level fixture. The helpers open their own connection per call and close it on return, so a
// test sees what was written to disk rather than the state of a shared handle.
class Reminders : public ::testing::Test {
 protected:
  // The zone is set outside the fixture object, so it is put back on both sides: some tests switch
  // it to Asia/Tokyo or remove it and would otherwise affect the next one.
  void SetUp() override { headless::set_system_zone("UTC"); }
  void TearDown() override { headless::set_system_zone("UTC"); }

  // Returns the new id, or -1 after a recorded failure. A test that creates several reminders for
  // one pet must pass different keys, since a repeated key gives back the first reminder instead
  // of making another.
  std::int64_t create(std::string_view message, std::string_view key = "t:1", std::string_view mode = "notify",
                      std::string_view schedule = R"({"kind":"interval","seconds":60})",
                      std::optional<std::string_view> name = std::nullopt, std::string_view pet = "cat") {
    json out;
    const auto error = reminder_create(dir_.path(), pet, message, rule(schedule), key, kNow, mode, std::nullopt, name, out);
    EXPECT_FALSE(error) << error.value_or("");
    return error ? -1 : out["id"].get<std::int64_t>();
  }

  // The first column of the first row of a query of the test's own.
  std::int64_t scalar(std::string_view sql) {
    // Opening goes through open_reminders_db, so even a plain count first runs the schema setup;
    // the schema test depends on that. The result is -1 when there is no row or the value is NULL,
    // which keeps both apart from a count of 0.
    Database db;
    EXPECT_FALSE(open_reminders_db(dir_.path(), db));
    Statement statement;
    EXPECT_FALSE(db.prepare(sql, statement)) << sql;
    bool row = false;
    EXPECT_FALSE(statement.step(row));
    return row && !statement.column_null(0) ? statement.column_int(0) : -1;
  }

  // A failed ASSERT leaves this helper, not the calling test, so the test carries on and its later
  // checks may fail as well.
  void exec(const char* sql) {
    Database db;
    ASSERT_FALSE(open_reminders_db(dir_.path(), db));
    ASSERT_FALSE(db.exec(sql)) << sql;
  }

  json list() {
    json out;
    EXPECT_FALSE(query_reminders(dir_.path(), out));
    return out;
  }

  // GoogleTest builds a new fixture object for each test, so the store starts empty and the first
  // reminder gets id 1, which some queries rely on.
  fixtures::TempDir dir_{"reminders"};
};

// Opening must work on an existing file: absent tables are created, and a table that is already
// there is left as it is, even with fewer columns.
TEST_F(Reminders, SchemaOpensTwiceAndFillsMissingTables) {
  Database first, second;
  ASSERT_FALSE(open_reminders_db(dir_.path(), first));
  first.close();
  ASSERT_FALSE(open_reminders_db(dir_.path(), second));
  // An older file without the task tables, and with a reminders table that
  // lacks a column: the tables appear, the column stays missing.
  ASSERT_FALSE(second.exec("DROP TABLE task_actions; DROP TABLE task_runs; DROP TABLE reminders;"
                           "CREATE TABLE reminders(id INTEGER PRIMARY KEY AUTOINCREMENT, pet TEXT NOT NULL,"
                           " message TEXT NOT NULL, rule TEXT NOT NULL, next_at INTEGER, snooze_at INTEGER,"
                           " paused INTEGER NOT NULL DEFAULT 0, request_key TEXT NOT NULL, UNIQUE(pet, request_key));"));
  second.close();
  // The tables were dropped through the previous connection. It is the open inside scalar that
  // brings these two back before the count runs.
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('task_runs','task_actions')"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM pragma_table_info('reminders') WHERE name='local_zone'"), 0);
}

TEST_F(Reminders, DeletingAReminderTakesEverythingAlong) {
  const std::int64_t id = create("water the plants", "t:1", "agent");
  // Puts rows in the tables that hang off a reminder. The action belongs to run 2, not directly to
  // the reminder, so the delete has to reach it through task_runs.
  exec("INSERT INTO pending(reminder,due,missed) SELECT id,1,0 FROM reminders;"
       "INSERT INTO task_origins SELECT id,7 FROM reminders;"
       "INSERT INTO task_runs(id,reminder,due,instruction,pet,mode) SELECT 1,id,1,'x','cat','agent' FROM reminders;"
       "INSERT INTO task_runs(id,reminder,due,instruction,pet,mode) SELECT 2,id,2,'x','cat','agent' FROM reminders;"
       "INSERT INTO task_actions VALUES(2,'wave');");
  ASSERT_FALSE(reminder_manage(dir_.path(), id, "delete", kNow));
  // A count cannot be negative, so a sum of 0 proves that each of the seven tables is empty.
  EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM reminders)+(SELECT count(*) FROM reminder_names)"
                   "+(SELECT count(*) FROM pending)+(SELECT count(*) FROM task_origins)"
                   "+(SELECT count(*) FROM task_modes)+(SELECT count(*) FROM task_runs)"
                   "+(SELECT count(*) FROM task_actions)"),
            0);
  // Reminder ids are never reused; run ids may be.
  EXPECT_GT(create("next", "t:2"), id);
  // The id column is left out so that SQLite picks it. With runs 1 and 2 deleted the numbering
  // starts at 1 again, while the reminder created above got an id beyond the deleted one.
  exec("INSERT INTO task_runs(reminder,due,instruction,pet,mode) SELECT id,1,'x','cat','agent' FROM reminders");
  EXPECT_EQ(scalar("SELECT max(id) FROM task_runs"), 1);
}

// The rules sit in the schema itself, so raw SQL that bypasses reminder_create is held to them
// too. EXPECT_TRUE here means that SQLite refused the statement.
TEST_F(Reminders, RequestKeyIsUniquePerPet) {
  create("a", "t:1");
  Database db;
  ASSERT_FALSE(open_reminders_db(dir_.path(), db));
  EXPECT_TRUE(db.exec("INSERT INTO reminders(pet,message,rule,request_key) VALUES('cat','b','{}','t:1')"));
  EXPECT_FALSE(db.exec("INSERT INTO reminders(pet,message,rule,request_key) VALUES('dog','b','{}','t:1')"));
  // A reminder has at most one pending row: the second insert for reminder 1 fails although its
  // due time differs.
  EXPECT_TRUE(db.exec("INSERT INTO pending(reminder,due,missed) VALUES(1,1,0); "
                      "INSERT INTO pending(reminder,due,missed) VALUES(1,2,0)"));
}

// A request key makes creation repeatable: the second call gets the first reminder's id and time,
// and its own message, rule and mode are dropped.
TEST_F(Reminders, RepeatedRequestNamesTheFirstReminder) {
  const std::int64_t id = create("stretch", "tok:call");
  json again;
  ASSERT_FALSE(reminder_create(dir_.path(), "cat", "something else", rule(R"({"kind":"once","after_seconds":5})"),
                               "tok:call", kNow + 1, "agent", std::nullopt, std::nullopt, again));
  // Had the new rule been used, nextAt would be kNow + 1 + 5000. The answer is kNow + 60'000, the
  // time stored by the first call.
  EXPECT_EQ(again, (json{{"id", id}, {"nextAt", kNow + 60'000}}));
  // The key counts as a whole and per pet. Another prefix before ":call", or the same key for the
  // dog, makes a new reminder, which gives three rows in total.
  EXPECT_NE(create("stretch", "other:call"), id);
  EXPECT_NE(create("stretch", "tok:call", "notify", R"({"kind":"interval","seconds":60})", std::nullopt, "dog"), id);
  EXPECT_EQ(list().size(), 3u);
}

TEST_F(Reminders, CreateChecksAndDefaults) {
  // U+3000 is the ideographic space. It has to be trimmed like the ASCII blanks, or a message made
  // of these four characters would not count as empty.
  const std::string blanks = " \t\n\u3000";
  const std::string full(1000, 'x');
  // Length is measured after trimming: 1000 letters plus eight blanks is 1008 characters, yet it
  // is accepted. One more letter, in the first refused case, is too many.
  EXPECT_GT(create(blanks + full + blanks, "t:full"), 0);

  struct Refused {
    std::string message;
    const char* mode;
    const char* schedule;
    std::string text;
  } refused[] = {
      {full + "x", "notify", R"({"kind":"interval","seconds":60})", host_message("host.reminderLength")},
      {blanks, "notify", R"({"kind":"interval","seconds":60})", host_message("host.reminderLength")},
      {"ok", "research", R"({"kind":"interval","seconds":60})", "无效任务类型"},
      {"ok", "agent", R"({"kind":"once","at":"2023-12-31T00:00:00Z"})", host_message("host.mustBeFuture")},
  };
  // The refused calls share one key. Since none of them stores a row, the key never matches an
  // earlier reminder and each call reaches its own check.
  for (const Refused& r : refused) {
    json out;
    EXPECT_EQ(reminder_create(dir_.path(), "cat", r.message, rule(r.schedule), "t:bad", kNow, r.mode, std::nullopt,
                              std::nullopt, out),
              r.text);
  }
  // An interval needs no zone to find its next time, but creation still refuses when the system
  // zone is unknown.
  headless::set_system_zone(std::nullopt);
  json out;
  EXPECT_EQ(reminder_create(dir_.path(), "cat", "ok", rule(R"({"kind":"interval","seconds":60})"), "t:bad", kNow,
                            "notify", std::nullopt, std::nullopt, out),
            host_message("host.noZone"));
  EXPECT_EQ(list().size(), 1u);

  // Names: given and trimmed, else the message's first 50 characters.
  headless::set_system_zone("Asia/Tokyo");
  // The first 50 characters are 49 letters and a space. The expected name has 49 characters, so
  // the cut text is trimmed as well.
  const std::string long_message = std::string(49, 'a') + " tail";
  const std::int64_t named = create("msg", "t:n1", "agent", R"({"kind":"daily","hour":9,"minute":0})", "  Tea  ");
  const std::int64_t blank = create(long_message, "t:n2", "notify", R"({"kind":"daily","hour":9,"minute":0,"zone":"UTC"})", " ");
  for (const json& row : list()) {
    if (row["id"] == named) {
      EXPECT_EQ(row["name"], "Tea");
      EXPECT_EQ(row["mode"], "agent");
    }
    if (row["id"] == blank) {
      EXPECT_EQ(row["name"], std::string(49, 'a'));
    }
  }
  // local_zone is filled just for the daily rule without a zone. The interval reminder and the
  // daily rule that names UTC keep NULL, hence the 2 on the next line.
  EXPECT_EQ(scalar("SELECT count(*) FROM reminders WHERE local_zone='Asia/Tokyo'"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM reminders WHERE local_zone IS NULL"), 2);
}

// The eighth argument, empty in the other calls of this fixture, is the topic; it ends up in
// task_origins, not in the reminders table.
TEST_F(Reminders, CreateRecordsTheTopic) {
  json out;
  ASSERT_FALSE(reminder_create(dir_.path(), "cat", "task", rule(R"({"kind":"interval","seconds":60})"), "t:1", kNow,
                               "agent", 42, std::nullopt, out));
  EXPECT_EQ(scalar("SELECT topic FROM task_origins"), 42);
}

// Rows come sorted by when they will next fire, a snooze taking the place of next_at; those with
// no time follow, and paused ones come last.
TEST_F(Reminders, ListOrder) {
  const std::int64_t late = create("late", "t:1", "notify", R"({"kind":"interval","seconds":600})");
  const std::int64_t soon = create("soon", "t:2", "notify", R"({"kind":"interval","seconds":60})");
  const std::int64_t snoozed = create("snoozed", "t:3", "notify", R"({"kind":"interval","seconds":6000})");
  const std::int64_t spent = create("spent", "t:4");
  const std::int64_t paused = create("paused", "t:5", "notify", R"({"kind":"interval","seconds":1})");
  // The snoozed reminder is due at kNow + 6'000'000, so its snooze falls on kNow + 100'000: after
  // soon at 60'000 and before late at 600'000.
  exec("UPDATE reminders SET snooze_at=next_at-5900000 WHERE message='snoozed';"
       "UPDATE reminders SET next_at=NULL WHERE message='spent';");
  // With a one-second interval this reminder would come first if pausing did not outrank time.
  ASSERT_FALSE(reminder_manage(dir_.path(), paused, "pause", kNow));
  const json rows = list();
  std::vector<std::int64_t> order;
  for (const json& row : rows) order.push_back(row["id"]);
  EXPECT_EQ(order, (std::vector<std::int64_t>{soon, snoozed, late, spent, paused}));
  EXPECT_EQ(rows[0]["rule"], json::parse(R"({"kind":"interval","seconds":60})"));
  EXPECT_EQ(rows[4]["paused"], true);

  // A rule that cannot be parsed does not hide the reminder or fail the list. The row stays in
  // place, as next_at is untouched, and its rule reads as null.
  exec("UPDATE reminders SET rule='not json' WHERE message='soon'");
  EXPECT_TRUE(list()[0]["rule"].is_null());
}

// Which field is edited decides what survives. A new name keeps the raised alert and its waiting
// run; a new message or rule drops both, and a new rule also clears the snooze.
TEST_F(Reminders, EditKeepsOrDropsTheAlert) {
  const std::int64_t id = create("walk", "t:1", "agent");
  // Brings the reminder back to the same state before each edit: one pending row, one run that has
  // not started, and a snooze of 1 that is easy to recognise afterwards.
  const auto raise = [&] {
    ASSERT_FALSE(reminder_manage(dir_.path(), id, "run", kNow + 5));
    exec("UPDATE reminders SET snooze_at=1");
  };
  raise();
  ASSERT_FALSE(reminder_edit(dir_.path(), id, std::nullopt, std::nullopt, std::nullopt, kNow, "Walk"));
  // One pending row plus one run: renaming took neither away.
  EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM pending)+(SELECT count(*) FROM task_runs)"), 2);
  EXPECT_EQ(list()[0]["name"], "Walk");

  ASSERT_FALSE(reminder_edit(dir_.path(), id, " run ", std::nullopt, std::nullopt, kNow, std::nullopt));
  EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM pending)+(SELECT count(*) FROM task_runs)"), 0);
  // The snooze outlives a change of message, because the time at which the reminder fires has not
  // changed.
  EXPECT_EQ(scalar("SELECT snooze_at FROM reminders"), 1);
  EXPECT_EQ(list()[0]["message"], "run");

  raise();
  ASSERT_FALSE(reminder_edit(dir_.path(), id, std::nullopt, std::nullopt, rule(R"({"kind":"daily","hour":8,"minute":0})"),
                             kNow, std::nullopt));
  // The rule names no zone, so the edit also records the system zone, as creation does.
  EXPECT_EQ(scalar("SELECT count(*) FROM reminders WHERE snooze_at IS NULL AND local_zone='UTC'"), 1);
  EXPECT_EQ(scalar("SELECT next_at FROM reminders"), kNow + 8 * 3'600'000);
  EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM pending)+(SELECT count(*) FROM task_runs)"), 0);

  // A running run stays; a bad mode rolls the whole edit back.
  exec("INSERT INTO task_runs(reminder,due,instruction,pet,mode,status) SELECT id,9,'x','cat','agent','running' FROM reminders");
  // The message is valid and the mode is not. The list still shows "run" afterwards, so the edit
  // is applied whole or not at all.
  EXPECT_EQ(reminder_edit(dir_.path(), id, "changed", "research", std::nullopt, kNow, std::nullopt), "无效任务类型");
  EXPECT_EQ(list()[0]["message"], "run");
  // A change of mode is accepted while a run is in progress, and that run keeps its row; the runs
  // dropped earlier in this test had not started.
  ASSERT_FALSE(reminder_edit(dir_.path(), id, std::nullopt, "notify", std::nullopt, kNow, std::nullopt));
  EXPECT_EQ(list()[0]["mode"], "notify");
  EXPECT_EQ(scalar("SELECT count(*) FROM task_runs WHERE status='running'"), 1);
}

TEST_F(Reminders, EditRefusals) {
  const std::int64_t id = create("walk");
  EXPECT_EQ(reminder_edit(dir_.path(), id + 1, "x", std::nullopt, std::nullopt, kNow, std::nullopt),
            host_message("host.taskMissing"));
  EXPECT_EQ(reminder_edit(dir_.path(), id, " ", std::nullopt, std::nullopt, kNow, std::nullopt),
            host_message("host.taskLength"));
  // The rule can be read but has neither "at" nor "after_seconds", so it fails when the next time
  // is worked out. The new message sent along with it must not stick either.
  EXPECT_EQ(reminder_edit(dir_.path(), id, "x", std::nullopt, rule(R"({"kind":"once"})"), kNow, std::nullopt),
            host_message("host.onceEither"));
  EXPECT_EQ(list()[0]["message"], "walk");
}

// Pausing drops the alert and its waiting run and may be repeated. Resuming an interval counts
// from the moment of the resume, while a once reminder keeps its stored time.
TEST_F(Reminders, PauseAndResume) {
  const std::int64_t id = create("walk", "t:1", "agent");
  ASSERT_FALSE(reminder_manage(dir_.path(), id, "run", kNow));
  // Resuming a reminder that is not paused must leave the alert raised just before in place, which
  // the count of 1 confirms.
  ASSERT_FALSE(reminder_manage(dir_.path(), id, "resume", kNow));  // not paused: nothing
  EXPECT_EQ(scalar("SELECT count(*) FROM pending"), 1);
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(reminder_manage(dir_.path(), id, "pause", kNow));
  EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM pending)+(SELECT count(*) FROM task_runs)"), 0);
  ASSERT_FALSE(reminder_manage(dir_.path(), id, "resume", kNow + 1000));
  // Counted from the resume: 1000 ms later plus the 60-second interval gives kNow + 61'000, not
  // the original kNow + 60'000.
  EXPECT_EQ(scalar("SELECT next_at FROM reminders WHERE paused=0"), kNow + 61'000);

  // A once reminder keeps its passed time, or fires at once with none.
  const std::int64_t once = create("once", "t:2", "notify", R"({"kind":"once","after_seconds":5})");
  ASSERT_FALSE(reminder_manage(dir_.path(), once, "pause", kNow));
  ASSERT_FALSE(reminder_manage(dir_.path(), once, "resume", kNow + 99'000));
  // The stored time, 5 seconds after kNow, is long past at the resume 99 seconds after kNow, but
  // it is not moved forward.
  EXPECT_EQ(scalar("SELECT next_at FROM reminders WHERE message='once'"), kNow + 5000);
  exec("UPDATE reminders SET paused=1,next_at=NULL WHERE message='once'");
  ASSERT_FALSE(reminder_manage(dir_.path(), once, "resume", kNow + 99'000));
  EXPECT_EQ(scalar("SELECT next_at FROM reminders WHERE message='once'"), kNow + 99'000);

  // Resuming has to read the stored rule again, so a kind the reader does not know is reported
  // instead of being skipped.
  exec("UPDATE reminders SET paused=1,rule='{\"kind\":\"hourly\"}' WHERE message='once'");
  EXPECT_EQ(reminder_manage(dir_.path(), once, "resume", kNow), host_message("host.reminderRuleBad"));
  headless::set_system_zone(std::nullopt);
  // The rule is made readable again first, so that the missing system zone is what the next call
  // reports.
  exec("UPDATE reminders SET rule='{\"kind\":\"once\",\"after_seconds\":5}' WHERE message='once'");
  EXPECT_EQ(reminder_manage(dir_.path(), once, "resume", kNow), host_message("host.noZone"));
}

// Running raises the alert for either mode, but a row in task_runs appears for the agent reminder
// alone. The first two ids are 1 and 2, which the queries use directly.
TEST_F(Reminders, RunRaisesTheAlert) {
  const std::int64_t note = create("note");
  const std::int64_t task = create("task", "t:2", "agent");
  ASSERT_FALSE(reminder_manage(dir_.path(), note, "run", kNow));
  ASSERT_FALSE(reminder_manage(dir_.path(), task, "run", kNow));
  EXPECT_EQ(scalar("SELECT count(*) FROM task_runs"), 1);
  // The run and its alert carry the same due time, so one can be matched with the other.
  EXPECT_EQ(scalar("SELECT due FROM task_runs"), scalar("SELECT due FROM pending WHERE reminder=2"));
  exec("UPDATE pending SET missed=1");
  ASSERT_FALSE(reminder_manage(dir_.path(), note, "run", kNow + 7));
  // Packs two columns into one number: revision 2 and missed 0 give 2'000'000. A missed count left
  // at 1 would give 2'000'001.
  EXPECT_EQ(scalar("SELECT revision*1000000+missed FROM pending WHERE reminder=1"), 2'000'000);
  EXPECT_EQ(scalar("SELECT due FROM pending WHERE reminder=1"), kNow + 7);
  // Both reminders have an alert by now, so it does not matter which of them the list puts first.
  EXPECT_TRUE(list()[0]["pending"].get<bool>());
}

TEST_F(Reminders, ManageRefusals) {
  const std::int64_t id = create("walk");
  EXPECT_EQ(reminder_manage(dir_.path(), id + 1, "pause", kNow), host_message("host.reminderMissing"));
  // At this level the operation is called "delete". The word "remove" belongs to the side-car
  // request and is refused here.
  EXPECT_EQ(reminder_manage(dir_.path(), id, "remove", kNow), host_message("host.reminderOp"));
  EXPECT_EQ(list().size(), 1u);
}

}  // namespace
}  // namespace tovel

// ---- Commands and side-car requests ----

#include "chat/history.hpp"
#include "brain/companion_fixture.hpp"
#include "brain/host_requests.hpp"
#include "pets/pet_fixtures.hpp"
#include "reminders/commands.hpp"

namespace tovel {
namespace {

// Fixture for the layers above the store. page() goes in as a page command, host() as a side-car
// request with a token, while make() and stored() use the store directly and so add no wakes of
// their own.
class ReminderCommands : public companion_test::CompanionFixture {
 protected:
  // The order matters: the companion must exist before context() can be used, and the token is
  // registered for the pet chosen above it.
  void SetUp() override {
    CompanionFixture::SetUp();
    headless::set_system_zone("UTC");
    fixtures::install_test_pet(data_dir(), "motu");
    choose_pet("motu");
    companion_with(CompanionSettings{});
    // Replaces the scheduler's wake-up with a counter, so a test can tell whether a call asked for
    // the schedule to be looked at again.
    context().scheduler_wake->send = [this] { ++wakes_; };
    ASSERT_FALSE(host_token_register(companion_->host_context, "tok", "motu", registration_));
    context().reminders_enabled = true;
    wire("list_reminders", cmd_list_reminders, CommandKind::Async);
    wire("edit_reminder", cmd_edit_reminder, CommandKind::Async);
    wire("manage_reminder", cmd_manage_reminder, CommandKind::Async);
  }
  void TearDown() override {
    // Released before the base teardown, because it was registered with the companion's host
    // context.
    registration_.reset();
    CompanionFixture::TearDown();
  }

  HostContext& context() { return *companion_->host_context; }

  // Copies the settings, changes the active pet and stores them under one lock, so that no other
  // holder of it can write in between. An empty id means that no pet is chosen.
  void choose_pet(std::optional<std::string> id) {
    SettingsLock settings(app_.state<State>());
    Settings next = settings.current();
    next.activeId = std::move(id);
    ASSERT_EQ(settings.store(next), std::nullopt);
  }

  // The parameters are taken by value because the token is added to them; the caller's object can
  // be sent again unchanged, as the creation test does.
  BrainResult host(std::string_view method, json params) {
    params["token"] = "tok";
    return host_dispatch(context(), method, params);
  }

  // Uses the real clock, unlike the fixture above, since the commands take no time from the test.
  std::int64_t make(std::string_view pet, std::string_view key, std::string_view mode = "notify") {
    json out;
    EXPECT_FALSE(reminder_create(brain_dir(), pet, "drink water", rule(R"({"kind":"interval","seconds":60})"), key,
                                 chat_now_ms(), mode, std::nullopt, "Water", out));
    return out.value("id", std::int64_t{-1});
  }

  json stored() {
    json out;
    EXPECT_FALSE(query_reminders(brain_dir(), out));
    return out;
  }

  headless::Reply page(const std::string& name, const json& body) {
    return headless::invoke(app_, "nesto", name, body);
  }

  std::optional<TokenRegistration> registration_;
  // Atomic because the commands are wired as async, so the counter does not depend on the callback
  // running on the test's thread.
  std::atomic<int> wakes_{0};
};

// The list is not filtered by pet: motu is active and still sees the reminder of "other". Without
// an active pet the command refuses, although the row is there.
TEST_F(ReminderCommands, ListCoversEveryPetButNeedsOne) {
  make("other", "k:1");
  const headless::Reply listed = page("list_reminders", json::object());
  ASSERT_TRUE(listed.ok) << listed.value;
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["name"], "Water");

  choose_pet(std::nullopt);
  EXPECT_EQ(page("list_reminders", json::object()).value, host_message("host.pickPet"));
}

// petId is compared with the active pet, not with the owner of the reminder. Sending "other", the
// real owner, is refused, while "motu" may pause it.
TEST_F(ReminderCommands, ManageChecksThePetAndWakes) {
  const std::int64_t id = make("other", "k:1");
  headless::clear_events();
  EXPECT_EQ(page("manage_reminder", {{"petId", "other"}, {"id", id}, {"action", "pause"}}).value,
            host_message("host.petSwitchedShort"));
  EXPECT_EQ(stored()[0]["paused"], false);
  EXPECT_EQ(page("manage_reminder", {{"petId", "motu"}, {"id", id}, {"action", "remove"}}).value,
            host_message("host.reminderOp"));
  EXPECT_EQ(wakes_, 0);

  const headless::Reply paused = page("manage_reminder", {{"petId", "motu"}, {"id", id}, {"action", "pause"}});
  ASSERT_TRUE(paused.ok) << paused.value;
  EXPECT_TRUE(paused.value.is_null());
  EXPECT_EQ(stored()[0]["paused"], true);
  EXPECT_EQ(wakes_, 1);
  // Managing from the page wakes the scheduler but sends no event; editing does both.
  EXPECT_TRUE(events_named("reminders-changed").empty());
  EXPECT_FALSE(page("manage_reminder", {{"petId", "motu"}, {"id", "1"}, {"action", "pause"}}).ok);
}

TEST_F(ReminderCommands, EditRewritesMessageAndModeAndAnnouncesIt) {
  const std::int64_t id = make("motu", "k:1", "agent");
  // Raises an alert first, so that the check on "pending" below shows the edit dropping it.
  ASSERT_FALSE(reminder_manage(brain_dir(), id, "run", chat_now_ms()));
  const json before = stored()[0];
  headless::clear_events();

  // A null name or schedule means no change: the name, the rule and nextAt come back as they were.
  const headless::Reply edited = page(
      "edit_reminder", {{"id", id}, {"name", nullptr}, {"message", "eat"}, {"mode", "notify"}, {"schedule", nullptr}});
  ASSERT_TRUE(edited.ok) << edited.value;
  const json after = stored()[0];
  EXPECT_EQ(after["message"], "eat");
  EXPECT_EQ(after["mode"], "notify");
  EXPECT_EQ(after["name"], "Water");
  EXPECT_EQ(after["rule"], before["rule"]);
  EXPECT_EQ(after["nextAt"], before["nextAt"]);
  EXPECT_EQ(after["pending"], false);
  EXPECT_EQ(events_named("reminders-changed"), std::vector<json>{nullptr});
  EXPECT_EQ(wakes_, 1);

  headless::clear_events();
  EXPECT_EQ(page("edit_reminder", {{"id", id + 1}, {"message", "eat"}, {"mode", "notify"}}).value,
            host_message("host.taskMissing"));
  // Message and mode are sent with every accepted edit here; leaving the message out is refused
  // rather than read as no change.
  EXPECT_FALSE(page("edit_reminder", {{"id", id}, {"mode", "notify"}}).ok);
  EXPECT_TRUE(events_named("reminders-changed").empty());
  EXPECT_EQ(wakes_, 1);

  // A new rule, as the page sends it once the record's reader is registered.
  const json args = {{"id", id}, {"message", "eat"}, {"mode", "notify"}, {"schedule", {{"kind", "daily"}, {"hour", 7}, {"minute", 0}}}};
  // Calls the command function directly instead of going through page(), with the schedule passed
  // as a JSON object.
  CommandCall call{app_, "edit_reminder", "nesto", args};
  ASSERT_TRUE(cmd_edit_reminder(call).ok);
  // The zone was not sent, and the stored rule spells it out as null.
  EXPECT_EQ(stored()[0]["rule"], json::parse(R"({"kind":"daily","hour":7,"minute":0,"zone":null})"));
  EXPECT_TRUE(check_schedule_record(json{{"kind", "daily"}}));
}

// The switch is tested before the parameters: empty requests get the "off" text, not a complaint
// about a missing field. The store must not be opened either, as that would create its file.
TEST_F(ReminderCommands, SideCarRequestsNeedRemindersOn) {
  context().reminders_enabled = false;
  for (const char* method : {"host.reminder_create", "host.reminder_list", "host.reminder_edit", "host.reminder_manage"})
    EXPECT_EQ(host(method, json::object()).error, "提醒已关闭") << method;
  EXPECT_FALSE(std::filesystem::exists(brain_dir() / "reminders.sqlite3"));
}

TEST_F(ReminderCommands, SideCarCreate) {
  const json once = {{"kind", "once"}, {"after_seconds", 60}};
  // Each case breaks one thing, and the text shows which check answered. A missing schedule and an
  // unknown kind share a message; a past time gets through the reader and is caught by the store.
  struct Refused {
    json params;
    std::string text;
  } refused[] = {
      {{{"callId", "c"}, {"message", "m"}}, "提醒时间规则无效"},
      {{{"schedule", {{"kind", "hourly"}}}, {"callId", "c"}, {"message", "m"}}, "提醒时间规则无效"},
      {{{"schedule", once}, {"callId", 5}, {"message", "m"}}, "缺少调用编号"},
      {{{"schedule", once}, {"callId", "c"}}, "缺少提醒内容"},
      {{{"schedule", once}, {"callId", "c"}, {"message", "m"}, {"mode", "research"}}, "无效任务类型"},
      {{{"schedule", {{"kind", "once"}, {"at", "2000-01-01T00:00:00Z"}}}, {"callId", "c"}, {"message", "m"}},
       host_message("host.mustBeFuture")},
  };
  for (const Refused& r : refused) EXPECT_EQ(host("host.reminder_create", r.params).error, r.text) << r.params;
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(wakes_, 0);

  // The call id "c" also appeared in the refused requests and is still free. A mode that is not a
  // string falls back to "agent", whereas an unknown string such as "research" is an error.
  const json params = {{"schedule", once}, {"callId", "c"}, {"message", " stand up "}, {"mode", 7}};
  const BrainResult made = host("host.reminder_create", params);
  ASSERT_TRUE(made.ok) << made.error;
  const BrainResult again = host("host.reminder_create", params);
  EXPECT_EQ(again.value, made.value);
  // The repeated request makes no second row and returns the same value, but it wakes the
  // scheduler again, so the count is 2.
  EXPECT_EQ(wakes_, 2);
  const json rows = host("host.reminder_list", json::object()).value;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["mode"], "agent");
  EXPECT_EQ(rows[0]["message"], "stand up");
  EXPECT_EQ(rows[0]["nextAt"], made.value["nextAt"]);

  // A turn bound to the conversation gives the task its topic; a turn that
  // cannot be found is the answer.
  std::int64_t turn = 0, topic = 0;
  {
    Database history;
    ASSERT_FALSE(open_history(brain_dir(), history));
    ASSERT_FALSE(insert_task_turn(history, "motu", "q", chat_now_ms(), std::nullopt, turn, topic));
  }
  ASSERT_FALSE(host_token_attach_turn(context(), "tok", turn));
  // Needs a new call id: "c" would give back the earlier reminder, which was made before a turn
  // was attached.
  ASSERT_TRUE(host("host.reminder_create", {{"schedule", once}, {"callId", "d"}, {"message", "m"}}).ok);
  Database db;
  ASSERT_FALSE(open_reminders_db(brain_dir(), db));
  Statement origin;
  ASSERT_FALSE(db.prepare("SELECT topic FROM task_origins", origin));
  bool row = false;
  ASSERT_FALSE(origin.step(row));
  ASSERT_TRUE(row);
  EXPECT_EQ(origin.column_int(0), topic);

  // No turn has this id. The request then fails as a whole instead of storing a reminder without a
  // topic, so the count stays at the two made with "c" and "d".
  ASSERT_FALSE(host_token_attach_turn(context(), "tok", turn + 100));
  const BrainResult lost = host("host.reminder_create", {{"schedule", once}, {"callId", "e"}, {"message", "m"}});
  EXPECT_FALSE(lost.ok);
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(ReminderCommands, SideCarEditAndManage) {
  const std::int64_t id = make("other", "k:1");
  // Ids must be JSON integers that fit a signed 64-bit value: 1.0 is a float and
  // 18446744073709551615 is 2^64 - 1, so both are refused. A null schedule is an error here,
  // although the page command reads it as no change.
  struct Refused {
    const char* method;
    json params;
    std::string text;
  } refused[] = {
      {"host.reminder_edit", {{"id", id}, {"schedule", nullptr}}, "时间规则无效"},
      {"host.reminder_edit", {{"id", 1.0}}, "需要任务编号"},
      {"host.reminder_edit", {{"id", 18446744073709551615u}}, "需要任务编号"},
      {"host.reminder_edit", {{"id", id + 1}, {"name", "x"}}, host_message("host.taskMissing")},
      {"host.reminder_manage", {{"id", "1"}, {"action", "pause"}}, "提醒编号无效"},
      {"host.reminder_manage", {{"id", id}, {"action", "stop"}}, "未知任务操作"},
      {"host.reminder_manage", {{"id", id + 1}, {"action", "pause"}}, host_message("host.reminderMissing")},
  };
  for (const Refused& r : refused) EXPECT_EQ(host(r.method, r.params).error, r.text) << r.params;
  EXPECT_EQ(wakes_, 0);

  // A message of the wrong type is ignored, not refused, so the old text stays. The reminder
  // belongs to "other", and a token of motu may edit it.
  const BrainResult edited = host("host.reminder_edit", {{"id", id}, {"name", " Tea "}, {"message", 5}});
  ASSERT_TRUE(edited.ok) << edited.error;
  EXPECT_EQ(edited.value, (json{{"updated", true}}));
  EXPECT_EQ(stored()[0]["name"], "Tea");
  EXPECT_EQ(stored()[0]["message"], "drink water");

  // "remove" deletes the row, and the answer repeats the id and action that were sent.
  const BrainResult removed = host("host.reminder_manage", {{"id", id}, {"action", "remove"}});
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_EQ(removed.value, (json{{"id", id}, {"action", "remove"}, {"ok", true}}));
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(wakes_, 2);
}

// Loads the same data directory twice. The second load must turn a stored "research" mode into
// "agent", since that mode is no longer accepted.
TEST_F(ReminderCommands, LoadingCreatesTheStoreAndRetiresTheResearchMode) {
  fixtures::TempDir data("reminders-load");
  CompanionLoaded first;
  ASSERT_EQ(companion_load(data.path(), first, companion_load_steps()), std::nullopt);
  json made;
  ASSERT_FALSE(reminder_create(first.brain_dir, "motu", "m", rule(R"({"kind":"interval","seconds":60})"), "k", 0,
                               "agent", std::nullopt, std::nullopt, made));
  {
    Database db;
    ASSERT_FALSE(open_reminders_db(first.brain_dir, db));
    // Written with SQL because reminder_create refuses this mode. The block closes the connection
    // before the second load opens the store.
    ASSERT_FALSE(db.exec("UPDATE task_modes SET mode='research'"));
  }
  CompanionLoaded again;
  ASSERT_EQ(companion_load(data.path(), again, companion_load_steps()), std::nullopt);
  json rows;
  ASSERT_FALSE(query_reminders(again.brain_dir, rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["mode"], "agent");
}

}  // namespace
}  // namespace tovel
