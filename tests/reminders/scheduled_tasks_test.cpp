// Scheduled tasks: the queue of runs, one run carried out on the real
// side-car against a fake model service (its turn, its topic bookkeeping,
// its outcome on every ending), the request it sends, and the runs an
// earlier process left running.
#include "reminders/scheduled_tasks.hpp"

#include "app/app_setup.hpp"
#include "brain/start.hpp"
#include "chat/history.hpp"
#include "brain/companion.hpp"
#include "brain/companion_fixture.hpp"
#include "brain/fake_model_service.hpp"
#include "brain/host_context.hpp"
#include "pets/library.hpp"
#include "pets/pet_fixtures.hpp"
#include "reminders/scheduler.hpp"
#include "platform/shell_headless.hpp"
#include "reminders/scheduler.hpp"
#include "reminders/reminders.hpp"
#include "todos/todos.hpp"
#include "core/settings.hpp"
#include "brain/usage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>

namespace tovel {
namespace {

using brain_test::FakeModelService;
using brain_test::streamed_reply;

// Reminders are created as of this instant, so their own next firing falls a minute later in 2024.
// The due values that the tests queue by hand, such as 100 and 200, are just small distinct marks
// and have nothing to do with it.
constexpr std::int64_t kCreatedAt = 1704067200000;  // 2024-01-01T00:00:00Z

// Fixture that gives a test a headless application with one installed pet and a loaded companion.
// Its helpers open the reminder database and the chat history afresh for each call, so a test
// reads what the code under test has written to disk and shares no connection with it.
class ScheduledTasks : public companion_test::CompanionApp {
 protected:
  void SetUp() override {
    CompanionApp::SetUp();
    // The outcome texts are compared in English, so the language is fixed before anything produces
    // one.
    locale_apply("en");
    fixtures::install_test_pet(data_dir(), "motu");
    app_.manage<State>(data_dir(), Settings{});
    CompanionLoaded loaded;
    ASSERT_EQ(companion_load(data_dir(), loaded, companion_load_steps()), std::nullopt);
    // The application owns the companion; the pointer is borrowed and holds for as long as the
    // application does. If the load above fails, SetUp returns early and GoogleTest skips the test
    // body, so the unset pointer is not used.
    companion_ = &app_.manage<Companion>(std::move(loaded));
  }

  // The real side-car at `url` with the settings that `adjust` leaves. The
  // tests run the queued runs themselves: no scheduler beside them.
  void start_brain_with(const std::string& url, const std::function<void(CompanionSettings&)>& adjust = {}) {
    start_brain(url, [&](CompanionSettings& record) {
      // Set before adjust is called, so a test's own adjustment has the last word on this switch
      // too.
      record.reminders = false;
      if (adjust) adjust(record);
    });
  }

  // Creates a reminder that repeats every 60 seconds and answers its id, or -1 after recording a
  // failure. The default mode makes it a task that the model carries out, and without a topic it
  // starts with no origin.
  std::int64_t create(std::string_view message, std::string_view mode = "agent", std::string_view pet = "motu",
                      std::optional<std::int64_t> topic = std::nullopt) {
    Schedule schedule;
    EXPECT_FALSE(read_schedule(std::string_view(R"({"kind":"interval","seconds":60})"), schedule));
    json out;
    // A fresh key for each call (t:1, t:2 and so on) keeps two reminders of one test from sharing
    // a request key, even when their message and schedule are equal.
    const std::string key = "t:" + std::to_string(++keys_);
    const auto error =
        reminder_create(brain_dir(), pet, message, schedule, key, kCreatedAt, mode, topic, std::nullopt, out);
    EXPECT_EQ(error, std::nullopt);
    return error ? -1 : out["id"].get<std::int64_t>();
  }

  // The assertions need a void function and leave only this helper when they fail: the calling
  // test records the failure but runs on.
  void exec(const char* sql) {
    Database db;
    ASSERT_EQ(open_reminders_db(brain_dir(), db), std::nullopt);
    ASSERT_EQ(db.exec(sql), std::nullopt) << sql;
  }

  void queue(std::int64_t reminder, std::int64_t due) {
    Database db;
    ASSERT_EQ(open_reminders_db(brain_dir(), db), std::nullopt);
    ASSERT_EQ(queue_task_run(db, reminder, due), std::nullopt);
  }

  // The queued run of `reminder` at `due`, as the scheduler hands it over.
  TaskRun run_of(std::int64_t reminder, std::int64_t due) {
    // The row must exist before it can be looked up, so the run is queued first and then found by
    // its reminder and due time, the pair that identifies a firing. The zone is left at its
    // default here.
    queue(reminder, due);
    Database db;
    EXPECT_EQ(open_reminders_db(brain_dir(), db), std::nullopt);
    Statement row;
    EXPECT_EQ(db.prepare("SELECT id,pet,instruction FROM task_runs WHERE reminder=? AND due=?", row), std::nullopt);
    row.bind_int(1, reminder).bind_int(2, due);
    bool has_row = false;
    EXPECT_EQ(row.step(has_row), std::nullopt);
    EXPECT_TRUE(has_row);
    TaskRun run;
    // The expectation above does not stop the function, so this return keeps it from reading
    // columns of a row that was not found. The caller gets a default run.
    if (!has_row) return run;
    run.id = row.column_int(0);
    run.pet = row.column_text(1);
    run.instruction = row.column_text(2);
    run.reminder = reminder;
    return run;
  }

  // The first column of every row of a query on the reminder database or
  // the chat history (queries join their columns with ||).
  std::vector<std::string> rows(const std::string& sql) {
    // In SQL a NULL operand makes the whole || result NULL, and rows_on shows that as the text
    // NULL. A query that joins a nullable column therefore wraps it in coalesce to keep the other
    // columns visible.
    Database db;
    EXPECT_EQ(open_reminders_db(brain_dir(), db), std::nullopt);
    return rows_on(db, sql);
  }
  std::vector<std::string> history_rows(const std::string& sql) {
    Database db;
    EXPECT_EQ(open_history(brain_dir(), db), std::nullopt);
    return rows_on(db, sql);
  }
  static std::vector<std::string> rows_on(Database& db, const std::string& sql) {
    Statement statement;
    EXPECT_EQ(db.prepare(sql, statement), std::nullopt) << sql;
    std::vector<std::string> found;
    // The step runs before has_row is tested, so the initial true is never relied on. A failing
    // step ends the loop just as the last row does, and the caller then sees a shorter list than
    // it expects.
    for (bool has_row = true; statement.step(has_row) == std::nullopt && has_row;)
      found.push_back(statement.column_null(0) ? "NULL" : statement.column_text(0));
    return found;
  }

  // Three answers are possible: the topic's id as text, NULL for a row without a topic, and none
  // when the task has no origin row.
  std::string origin_of(std::int64_t reminder) {
    std::vector<std::string> found = rows("SELECT topic FROM task_origins WHERE reminder=" + std::to_string(reminder));
    return found.empty() ? "none" : found.front();
  }

  // Counts the broadcasts since the last clear_events, so a test clears the events right before
  // the run that it wants to measure.
  std::size_t chat_updates() {
    std::size_t count = 0;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == "*" && event.event == "chat-updated") ++count;
    return count;
  }

  int keys_ = 0;
};

// Three reminders are each queued twice for due 100, yet one row results: a plain reminder and one
// without a mode row are passed over, and the repeated pair of reminder and due time adds nothing.
TEST_F(ScheduledTasks, OnlyTasksAreQueuedOncePerFiringWithTheirTextAsItWas) {
  const std::int64_t task = create("water the plants");
  const std::int64_t plain = create("stretch", "notify");
  const std::int64_t modeless = create("drink");
  // The id is written out in the SQL, and the assertion after it proves that 3 was indeed the
  // reminder without a mode.
  exec("DELETE FROM task_modes WHERE reminder=3");
  ASSERT_EQ(modeless, 3);
  for (std::int64_t id : {task, plain, modeless}) {
    queue(id, 100);
    queue(id, 100);
  }
  // The text is copied into the row when a run is queued. The run for 100 therefore keeps the old
  // message, while the one queued afterwards for 200 takes the new one.
  exec("UPDATE reminders SET message='changed'");
  queue(task, 200);
  EXPECT_EQ(rows("SELECT reminder||'|'||due||'|'||instruction||'|'||pet||'|'||mode||'|'||status "
                 "FROM task_runs ORDER BY id"),
            (std::vector<std::string>{"1|100|water the plants|motu|agent|queued", "1|200|changed|motu|agent|queued"}));
}

TEST_F(ScheduledTasks, AnAnsweredRunIsStoredInTheTasksOwnClosedTopic) {
  // Atomic because the fake service's handler sets it while the test itself is still inside
  // run_scheduled_task.
  std::atomic<bool> registered_while_running{false};
  FakeModelService service([&](const std::string&) {
    // A run's token is its id behind the word scheduled, and it has to be known to the host
    // exactly while the model may call back. It is looked up here in mid-run and again after the
    // run, when it must be gone.
    registered_while_running = host_token_lookup(*companion_->host_context, "scheduled-1");
    return streamed_reply({"Done\n[[action:waving]]"});
  });
  start_brain(service.url());
  // This test runs the queued run itself.
  stop_reminder_scheduler(*companion_);
  const std::int64_t task = create("water the plants");
  headless::clear_events();

  TaskOutcome first;
  const TaskRun run = run_of(task, 100);
  // The handler above has the token of run 1 built in, so a different id would make its lookup
  // meaningless.
  ASSERT_EQ(run.id, 1);
  ASSERT_EQ(run_scheduled_task(app_, run, first), std::nullopt);
  // The reply's last line is a marker, not text: it is cut from the answer and comes back as the
  // action.
  EXPECT_EQ(first.text, "Done");
  EXPECT_TRUE(first.answered);
  EXPECT_EQ(first.action, "waving");
  EXPECT_TRUE(registered_while_running);
  EXPECT_FALSE(host_token_lookup(*companion_->host_context, "scheduled-1"));
  EXPECT_EQ(chat_updates(), 1u);

  const std::string topic = origin_of(task);
  EXPECT_EQ(history_rows("SELECT id||'|'||pet||'|'||closed FROM sessions"),
            std::vector<std::string>{topic + "|motu|1"});

  // The second firing finds the topic that the first one recorded as the task's origin. Both turns
  // land in it although it is closed, and no further topic is made.
  TaskOutcome second;
  ASSERT_EQ(run_scheduled_task(app_, run_of(task, 200), second), std::nullopt);
  EXPECT_EQ(origin_of(task), topic);
  EXPECT_EQ(history_rows("SELECT session||'|'||question||'|'||answer FROM turns ORDER BY id"),
            (std::vector<std::string>{topic + "|water the plants|Done", topic + "|water the plants|Done"}));
}

// The model of a run may use its tools: a to-do it adds through the host is
// on the to-do list, made by the assistant, and the model hears the result.
TEST_F(ScheduledTasks, ARunsModelAddsAToDoThroughItsTools) {
  // The run takes two model requests. The first carries no tool result and is answered with a tool
  // call; the second brings the result back and gets the final text. Without the check the fake
  // model would ask for the tool again and again.
  FakeModelService service([&](const std::string& request) {
    if (brain_test::carries_tool_result(request)) return streamed_reply({"Added it."});
    return brain_test::tool_call_reply("call_1", "todo", {{"action", "add"}, {"title", "Water the plants"}});
  });
  start_brain_with(service.url(), tools_checked(service.url()));
  stop_reminder_scheduler(*companion_);
  companion_->host_context->app.set(app_);
  const std::int64_t task = create("add watering to my list");

  TaskOutcome outcome;
  ASSERT_EQ(run_scheduled_task(app_, run_of(task, 100), outcome), std::nullopt);
  EXPECT_EQ(outcome.text, "Added it.");

  Database db;
  ASSERT_EQ(open_todos_db(brain_dir(), db), std::nullopt);
  std::vector<TodoItem> items;
  ASSERT_EQ(query_todos(db, todo_now().today, items), std::nullopt);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Water the plants");
  // The request key joins the run's token and the id of the model's call, which ties the stored
  // to-do to the one call that made it.
  EXPECT_EQ(rows_on(db, "SELECT source||'|'||request_key FROM todos"),
            std::vector<std::string>{"brain|scheduled-1:call_1"});
  // What the host answered reached the model with the call's id.
  const std::vector<std::string> asked = service.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[0].find(R"("name":"todo")"), std::string::npos);
  EXPECT_NE(asked[1].find(R"("tool_call_id":"call_1")"), std::string::npos);
  EXPECT_NE(asked[1].find("Water the plants"), std::string::npos);
}

// Without a side-car the run still gets its turn, and the topic bookkeeping
// follows a deleted topic: every task of the pet that pointed at it moves to
// the new one, another pet's task and a task with a live topic stay.
TEST_F(ScheduledTasks, ARunWithoutASideCarFailsInItsTopicAndMovesTasksOffADeletedOne) {
  {
    Database db;
    ASSERT_EQ(open_history(brain_dir(), db), std::nullopt);
    // Topic 7 has closed at 2, the deleted state, and topic 8 has 0, a live one. A topic closed
    // with 1, as a task's own topic is, still takes new turns.
    ASSERT_EQ(db.exec("INSERT INTO sessions(id,pet,last_at,closed) VALUES(7,'motu',1,2),(8,'motu',1,0)"),
              std::nullopt);
  }
  const std::int64_t runs = create("a", "agent", "motu", 7);
  const std::int64_t sibling = create("b", "agent", "motu", 7);
  const std::int64_t other_pet = create("c", "agent", "pica", 7);
  const std::int64_t live = create("d", "agent", "motu", 8);
  headless::clear_events();

  TaskOutcome outcome;
  // No side-car was started, yet the call itself succeeds: once the turn exists, a failure is
  // reported through the outcome and stored as the answer, not returned as an error.
  ASSERT_EQ(run_scheduled_task(app_, run_of(runs, 100), outcome), std::nullopt);
  EXPECT_EQ(outcome.text, "This task failed: disabled");
  EXPECT_FALSE(outcome.answered);
  EXPECT_EQ(outcome.action, std::nullopt);
  EXPECT_EQ(chat_updates(), 1u);

  const std::string moved = origin_of(runs);
  EXPECT_NE(moved, "7");
  EXPECT_EQ(origin_of(sibling), moved);
  EXPECT_EQ(origin_of(other_pet), "7");
  EXPECT_EQ(history_rows("SELECT session||'|'||answer FROM turns"),
            std::vector<std::string>{moved + "|This task failed: disabled"});

  ASSERT_EQ(run_scheduled_task(app_, run_of(live, 100), outcome), std::nullopt);
  EXPECT_EQ(origin_of(live), "8");
  EXPECT_EQ(history_rows("SELECT count(*) FROM turns WHERE session=8"), std::vector<std::string>{"1"});
}

// At quit the side-car's going away is no answer of the task: the turn
// keeps no answer and nobody is told.
TEST_F(ScheduledTasks, ARunEndedByQuittingStoresNoAnswer) {
  const std::int64_t task = create("a");
  // This switch belongs to no application object, so it outlasts the fixture. The call to
  // allow_task_runs at the end undoes it for the tests that follow in the same process.
  stop_task_runs();
  headless::clear_events();
  TaskOutcome outcome;
  ASSERT_EQ(run_scheduled_task(app_, run_of(task, 100), outcome), std::nullopt);
  EXPECT_EQ(chat_updates(), 0u);
  EXPECT_EQ(history_rows("SELECT count(*) FROM turns WHERE coalesce(answer,'')<>''"), std::vector<std::string>{"0"});
  allow_task_runs();
}

// Every ending of the side-car's work that is not an answer becomes the
// turn's answer and the run's result, and is not answered.
TEST_F(ScheduledTasks, EndingsWithoutAnAnswer) {
  // One ending of the side-car's work. A daily limit of 0 sets no limit, as the cases that leave
  // it at 0 get past the 20 tokens used.
  struct Case {
    const char* name;
    brain_test::ServiceReply reply;
    json test_mode;                // null: none
    std::uint64_t daily_limit = 0;  // with 20 tokens already used today
    const char* text;
  };
  brain_test::ServiceReply model_error;
  model_error.json_body = R"({"error": {"message": "overloaded"}})";
  const std::vector<Case> cases = {
      {"blank", streamed_reply({" \n\t"}), nullptr, 0, "This task returned no result."},
      {"crash", streamed_reply({"x"}), json{{"crashAfter", 0}}, 0, "This task failed: crash"},
      {"limit", streamed_reply({"x"}), nullptr, 10, "This task failed: budget"},
      {"model", model_error, nullptr, 0, "This task failed: server"},
  };
  json answer;
  // Recorded once, ahead of the loop. Only the limit case is stopped by it, since 20 used tokens
  // exceed its limit of 10.
  ASSERT_EQ(usage_record(brain_dir(), "host.usage", {{"purpose", "chat"}, {"tokens", 20}}, 0, answer), std::nullopt);
  std::int64_t due = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelService own([&](const std::string&) { return c.reply; });
    std::optional<brain_test::TestMode> mode;
    if (!c.test_mode.is_null()) mode.emplace(c.test_mode);
    start_brain_with(own.url(), [&](CompanionSettings& record) { record.dailyLimit = c.daily_limit; });
    // A fatal failure or a skip inside the starting helper leaves only that helper, so the test
    // has to look for it and stop by itself.
    if (HasFatalFailure() || IsSkipped()) return;
    const std::int64_t task = create(c.name);
    headless::clear_events();
    TaskOutcome outcome;
    ASSERT_EQ(run_scheduled_task(app_, run_of(task, ++due), outcome), std::nullopt);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_FALSE(outcome.answered);
    EXPECT_EQ(chat_updates(), 1u);
    // The turns of earlier cases stay in the history, so the case's name, used as the question,
    // picks out its own turn.
    EXPECT_EQ(history_rows("SELECT answer FROM turns WHERE question='" + std::string(c.name) + "'"),
              std::vector<std::string>{c.text});
    // The client is dropped while this case's fake service still exists, and the next case then
    // starts a side-car that talks to its own service. The lock is released at the end of the loop
    // body.
    std::lock_guard<std::mutex> hold(companion_->client_mutex);
    companion_->brain_client.reset();
  }
}

// A failure before the turn exists stores nothing, tells nobody and leaves
// no token behind.
TEST_F(ScheduledTasks, FailuresBeforeTheTurnStoreNothing) {
  const std::int64_t task = create("water the plants");
  const std::int64_t ghost = create("feed the ghost", "agent", "ghost");
  // Declared outside the loop because the registration must outlive the first case's prepare and
  // still be held when the run starts.
  std::optional<TokenRegistration> held;

  struct Case {
    const char* name;
    std::function<TaskRun()> prepare;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"token in use",
       [&] {
         TaskRun run = run_of(task, 100);
         // Takes the run's token beforehand, so the run's own registration collides with it. The
         // later cases have other run ids and are not affected.
         EXPECT_EQ(host_token_register(companion_->host_context, "scheduled-" + std::to_string(run.id), "motu", held),
                   std::nullopt);
         return run;
       },
       "重复的请求编号"},
      {"reminder gone",
       [&] {
         TaskRun run = run_of(task, 200);
         // The run is queued first, since it takes its text from the reminder; only then is the
         // reminder deleted. This case must follow the one above, which still needs reminder 1.
         exec("DELETE FROM reminders WHERE id=1");
         return run;
       },
       host_message("host.taskMissing")},
      {"pet gone", [&] { return run_of(ghost, 100); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    headless::clear_events();
    TaskOutcome outcome;
    const TaskRun run = c.prepare();
    const auto failure = run_scheduled_task(app_, run, outcome);
    ASSERT_TRUE(failure.has_value());
    // An empty expected text means that a failure is required but its wording is left open.
    if (!c.failure.empty()) {
      EXPECT_EQ(*failure, c.failure);
    }
    EXPECT_EQ(chat_updates(), 0u);
    EXPECT_EQ(history_rows("SELECT count(*) FROM turns"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM task_origins"), std::vector<std::string>{"0"});
  }
  // Gives up the test's own hold on the token first. If the refused run had left a registration
  // behind, the lookup would still find it.
  held.reset();
  EXPECT_FALSE(host_token_lookup(*companion_->host_context, "scheduled-1"));
}

TEST_F(ScheduledTasks, TheRequestCarriesTheZoneAndOnlyTheBooksTheMemorySwitchAllows) {
  const std::filesystem::path memory = brain_dir() / "memory";
  std::filesystem::create_directories(memory);
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // build_task_params reads it.
  std::ofstream(memory / "notebooks.json", std::ios::binary)
      << json{{"user", {"likes tea"}}, {"notes", {"n1"}}, {"profile", "p1"}}.dump();
  Pet pet;
  ASSERT_EQ(load_pet_localized(data_dir(), "motu", pet), std::nullopt);

  struct Case {
    std::optional<std::string> zone;
    bool memory;
    json task_zone;
  };
  const std::vector<Case> cases = {
      {"Asia/Tokyo", true, "Asia/Tokyo"},
      {"local", false, nullptr},
      {std::nullopt, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone.value_or("(none)"));
    TaskRun run{12, "motu", "water the plants", 3, c.zone};
    json params;
    // The two switches, memory and reminders, are given opposite values so that mixing them up
    // would show in the parameters.
    ASSERT_EQ(build_task_params(app_, run, pet, {c.memory, !c.memory}, 5, params), std::nullopt);
    EXPECT_EQ(params["token"], "scheduled-12");
    EXPECT_EQ(params["scheduled"], true);
    // Only a named zone is passed on; both local and no zone at all become null.
    EXPECT_EQ(params["taskZone"], c.task_zone);
    EXPECT_EQ(params["topic"], 5);
    EXPECT_EQ(params["text"], "water the plants");
    EXPECT_EQ(params["webUrls"], json::array());
    EXPECT_EQ(params["libraryEnabled"], true);
    EXPECT_EQ(params["memoryEnabled"], c.memory);
    EXPECT_EQ(params["remindersEnabled"], !c.memory);
    EXPECT_TRUE(params["mcpServers"].is_array());
    EXPECT_EQ(params["pet"]["displayName"], pet.displayName);
    EXPECT_TRUE(params["pet"]["personality"].is_string());
    EXPECT_FALSE(params["petActions"].empty());
    EXPECT_EQ(params["sections"]["profile"], "p1");
    // Comparing with the switch checks both directions: the entry is there when memory is on and
    // absent when it is off. The profile above is sent either way.
    EXPECT_EQ(params["sections"]["user"].get<std::string>().find("likes tea") != std::string::npos, c.memory);
    EXPECT_EQ(params["sections"]["notes"].get<std::string>().find("n1") != std::string::npos, c.memory);
    if (!c.memory) {
      EXPECT_EQ(params["sections"]["user"], "");
      EXPECT_EQ(params["sections"]["notes"], "");
    }
  }
}

TEST_F(ScheduledTasks, LoadingFailsTheRunsAnEarlierProcessLeftRunning) {
  const std::int64_t task = create("water the plants");
  queue(task, 100);
  queue(task, 200);
  exec("UPDATE task_runs SET status='running' WHERE due=100");
  CompanionSettings record;
  // The text of the failed run follows the language in settings.json, so it is Chinese here
  // although SetUp chose English.
  record.language = "zh";
  ASSERT_EQ(write_json_atomic(brain_dir() / "settings.json", companion_settings_json(record)), std::nullopt);

  // SetUp has already loaded once; this second load plays the next start of the program. The
  // running row can have no live owner then and is failed with a hint to retry, while the queued
  // row stays to be run.
  CompanionLoaded loaded;
  ASSERT_EQ(companion_load(data_dir(), loaded, companion_load_steps()), std::nullopt);
  EXPECT_EQ(rows("SELECT due||'|'||status||'|'||coalesce(result,'NULL') FROM task_runs ORDER BY due"),
            (std::vector<std::string>{"100|failed|上次任务在退出时中断，可点立即运行重试。", "200|queued|NULL"}));
}

}  // namespace
}  // namespace tovel
