/*
 * Drives the link between focus sessions and to-dos from both ends: commands go through the
 * command table as a window would send them, and ended sessions are handed to on_focus_moment as
 * JSON text. Both ends meet in one database in a temporary folder, so a test puts a to-do in
 * focus, reports a moment and then reads tomatoes, spent rows and emitted events. Events pile up
 * until cleared, so a test that counts them clears them first. The last test alone starts the
 * ticker and the link, and has to wait for another thread.
 */
#include "app/command_table.hpp"
#include "brain/host_requests.hpp"
#include "core/dispatch.hpp"
#include "core/locale.hpp"
#include "focus/focus_fixture.hpp"
#include "todos/due.hpp"
#include "todos/focus_link.hpp"
#include "todos/todos.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tovel {
namespace {

using focus_test::kMinuteMs;

// The focus timer's application with the to-do store in its companion
// folder, spoken to through the real command table.
class TodoFocus : public focus_test::FocusFixture {
 protected:
  // The language is saved before English is applied, because refusals are compared as English text
  // and the old choice must come back afterwards. The hook has to be in place before the first
  // call.
  void SetUp() override {
    FocusFixture::SetUp();
    saved_ = locale_current_id();
    locale_apply("en");
    app_.set_command_hook(invoke_dispatch);
    ASSERT_EQ(open_todos_db(dir_.path(), db_), std::nullopt);
  }
  void TearDown() override {
    locale_apply(saved_);
    FocusFixture::TearDown();
  }

  headless::Reply call(const std::string& name, const json& body = json::object()) {
    return headless::invoke(app_, "bubble", name, body);
  }
  // The day key is left out when none is given, so such a to-do belongs to no day and is not one
  // of today's.
  std::int64_t add(const std::string& title, const char* day = nullptr) {
    json fields{{"title", title}};
    if (day) fields["day"] = day;
    const headless::Reply added = call("todo_add", {{"fields", fields}});
    EXPECT_TRUE(added.ok) << added.value;
    return added.value.value("id", std::int64_t{0});
  }
  // Read from the running clock rather than fixed, since the commands under test judge "today" by
  // the present day too.
  std::string today() { return format_todo_day(todo_now().today); }
  std::int64_t tomatoes(std::int64_t id) {
    TodoItem item;
    EXPECT_EQ(load_todo(db_, id, todo_now().today, item), std::nullopt);
    return item.tomatoes;
  }
  // Asks from instant 0, so sessions at small made-up instants such as 1000 are included.
  std::vector<std::pair<std::int64_t, std::string>> spent() {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    EXPECT_EQ(query_spent(db_, 0, rows), std::nullopt);
    return rows;
  }
  // Runs on the calling thread, so a test can read the store and the events straight after it.
  void moment(const json& payload) { on_focus_moment(dir_.path(), payload.dump()); }

  // The test's own connection to the folder the commands work in; it shows what they and the
  // moments wrote.
  Database db_;
  std::string saved_;
};

TEST_F(TodoFocus, EndedSessionsLeaveTimeSpentAndFinishedOnesATomato) {
  const std::int64_t id = add("Write report", today().c_str());
  ASSERT_TRUE(call("todo_focus_set", {{"id", id}}).ok);
  // Drops what the setup emitted, so the count below covers the moments alone.
  headless::clear_events();

  moment({{"moment", "Finished"}, {"ended", {{"at", 1000}, {"minutes", 25}, {"done", true}}}});
  // The same session again replaces its row.
  moment({{"moment", "FinishedAway"}, {"ended", {{"at", 1000}, {"minutes", 25}, {"done", true}}}});
  moment({{"moment", "GaveUp"}, {"ended", {{"at", 5000}, {"minutes", 3}, {"done", false}}}});
  // An instant with a fraction is no session; the moment still counts.
  moment({{"moment", "Finished"}, {"ended", {{"at", 7000.5}}}});
  // A start carries no ended session: it adds no row and no tomato, and five moments make four
  // announcements.
  moment({{"moment", "Started"}, {"ended", nullptr}});
  EXPECT_EQ(spent(), (std::vector<std::pair<std::int64_t, std::string>>{{1000, "Write report"}, {5000, "Write report"}}));
  // Tomatoes follow finished moments, not rows: the one at 1000, its repeat and the one with the
  // fraction make 3, while giving up adds a row but no tomato.
  EXPECT_EQ(tomatoes(id), 3);
  EXPECT_EQ(emitted("*", "todos-changed").size(), 4u);

  // Deleting the to-do keeps what its sessions were spent on.
  ASSERT_TRUE(call("todo_remove", {{"id", id}}).ok);
  EXPECT_EQ(spent().size(), 2u);
  const headless::Reply state = call("todo_focus_state");
  ASSERT_TRUE(state.ok) << state.value;
  EXPECT_EQ(state.value["current"], nullptr);
  // The lower bound drops the session at 1000 and keeps the one at 5000.
  const headless::Reply titles = call("todo_spent", {{"from", 2000}});
  EXPECT_EQ(titles.value, json::parse(R"([{"at":5000,"title":"Write report"}])"));
}

TEST_F(TodoFocus, WithoutAToDoInFocusASessionLeavesNothingButStillTells) {
  const std::int64_t id = add("Tea", today().c_str());
  headless::clear_events();
  moment({{"moment", "Finished"}, {"ended", {{"at", 1000}}}});
  EXPECT_TRUE(spent().empty());
  // Being planned for today is not enough to earn a tomato; the to-do has to be the one in focus.
  EXPECT_EQ(tomatoes(id), 0);
  EXPECT_EQ(emitted("*", "todos-changed").size(), 1u);
  // Valid JSON of the wrong kind and text that does not parse are both ignored, so the count stays
  // at the 1 from above.
  moment(json("not an object"));
  on_focus_moment(dir_.path(), "{broken");
  EXPECT_EQ(emitted("*", "todos-changed").size(), 1u);
}

TEST_F(TodoFocus, CandidatesPutTheOpenToDoInFocusFirst) {
  const std::string d = today();
  const std::int64_t a = add("a", d.c_str());
  const std::int64_t b = add("b", d.c_str());
  const std::int64_t c = add("c", d.c_str());
  // The fourth to-do of today is there to be cut: at most three candidates are offered.
  add("d", d.c_str());
  const std::int64_t later = add("later");
  auto candidates = [&] {
    const headless::Reply state = call("todo_focus_state");
    EXPECT_TRUE(state.ok) << state.value;
    std::vector<std::int64_t> ids;
    for (const json& item : state.value["candidates"]) ids.push_back(item["id"]);
    return ids;
  };
  EXPECT_EQ(candidates(), (std::vector<std::int64_t>{a, b, c}));
  ASSERT_TRUE(call("todo_focus_set", {{"id", later}}).ok);
  // A to-do without a day gets in by being in focus, and pushes c out of the three places.
  EXPECT_EQ(candidates(), (std::vector<std::int64_t>{later, a, b}));
  // A done to-do may be in focus, but is never offered.
  ASSERT_TRUE(call("todo_complete", {{"id", later}}).ok);
  // Completing takes a to-do out of focus, so it has to be set again to get a done one there.
  ASSERT_TRUE(call("todo_focus_set", {{"id", later}}).ok);
  const headless::Reply state = call("todo_focus_state");
  EXPECT_EQ(state.value["current"]["id"], later);
  EXPECT_EQ(candidates(), (std::vector<std::int64_t>{a, b, c}));
}

TEST_F(TodoFocus, ANameThatIsNoToDoChangesNothing) {
  const std::int64_t id = add("a", today().c_str());
  ASSERT_TRUE(call("todo_focus_set", {{"id", id}}).ok);
  headless::clear_events();
  for (const char* command : {"todo_focus_set", "todo_focus"}) {
    const headless::Reply reply = call(command, {{"id", 4242}});
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_EQ(reply.value, "No such to-do");
  }
  EXPECT_EQ(focus_phase(app_), FocusPhase::Idle);
  EXPECT_TRUE(emitted("*", "todos-changed").empty());
  // The earlier choice survives both refusals.
  EXPECT_EQ(call("todo_focus_state").value["current"]["id"], id);
  // A string is the bridge's refusal.
  EXPECT_FALSE(call("todo_focus", {{"id", "1"}}).ok);
}

TEST_F(TodoFocus, FocusingOnAToDoStartsTheTimerWithTheSetLength) {
  const std::int64_t id = add("a", today().c_str());
  const headless::Reply started = call("todo_focus", {{"id", id}});
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_EQ(started.value["phase"], "focus");
  EXPECT_EQ(started.value["length"], 25 * kMinuteMs);
  // Ends the first session, so the phase checked at the end can only come from the second.
  focus_stop(app_);
  // Null clears the focus and starts a plain session.
  ASSERT_TRUE(call("todo_focus", {{"id", nullptr}}).ok);
  EXPECT_EQ(call("todo_focus_state").value["current"], nullptr);
  EXPECT_EQ(focus_phase(app_), FocusPhase::Focus);
}

TEST_F(TodoFocus, TheMenuStartPicksAToDoOrStartsAPlainSession) {
  // Nothing for today: a plain session at once.
  ASSERT_TRUE(call("todo_start_from_menu").ok);
  EXPECT_EQ(focus_phase(app_), FocusPhase::Focus);
  EXPECT_TRUE(emitted("bubble", "bubble-open").empty());
  // Back to idle, so that the idle phase below shows the second menu start began nothing.
  focus_stop(app_);

  add("a", today().c_str());
  ASSERT_TRUE(call("todo_start_from_menu").ok);
  EXPECT_EQ(focus_phase(app_), FocusPhase::Idle);
  const std::vector<json> opened = emitted("bubble", "bubble-open");
  ASSERT_EQ(opened.size(), 1u);
  // With a to-do for today the menu leaves the timer alone and asks the bubble to let the user
  // pick.
  EXPECT_EQ(opened[0]["todo"], "pick");
}

TEST_F(TodoFocus, TheAssistantStartsASessionOnAToDo) {
  const std::shared_ptr<HostContext> context = app_.state<Companion>().host_context;
  // The host call reaches the timer through this context, so the application is set before
  // anything is dispatched.
  context->app.set(app_);
  std::optional<TokenRegistration> registration;
  // Both calls below name this token; the registration stays in scope until they are done.
  ASSERT_EQ(host_token_register(context, "talk", "cat", registration), std::nullopt);
  const std::int64_t id = add("a", today().c_str());
  const BrainResult missing = host_dispatch(*context, "host.focus", {{"token", "talk"}, {"action", "start"}, {"todo_id", 99}});
  EXPECT_EQ(missing.error, "No such to-do");
  EXPECT_EQ(focus_phase(app_), FocusPhase::Idle);
  const BrainResult started = host_dispatch(*context, "host.focus", {{"token", "talk"}, {"action", "start"}, {"todo_id", id}});
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(started.value["phase"], "focus");
  EXPECT_EQ(call("todo_focus_state").value["current"]["id"], id);
}

TEST_F(TodoFocus, PlanningNeedsAModeAndTheAssistant) {
  // Modes are matched with their letter case: "Split" is refused as unknown, while "split" gets as
  // far as finding the assistant off.
  EXPECT_EQ(call("todo_plan", {{"text", "Buy milk"}, {"mode", "Split"}}).value, "No such to-do");
  EXPECT_EQ(call("todo_plan", {{"text", "Buy milk"}, {"mode", "split"}}).value, "disabled");
}

TEST_F(TodoFocus, AFinishedSessionReachesTheToDoInFocus) {
  // The link is set up before the session begins, so that it is there to hear the end.
  start_focus(app_);
  link_todos_to_focus(app_, dir_.path());
  const std::int64_t id = add("a", today().c_str());
  ASSERT_TRUE(call("todo_focus", {{"id", id}}).ok);
  // One second past the set 25 minutes, so the session is over and not just at its edge.
  jump(25 * kMinuteMs + 1000);
  ASSERT_EQ(focus_phase(app_), FocusPhase::Done);
  // The link works off the ticker's thread.
  for (int i = 0; i < 200 && tomatoes(id) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above gives up after 200 rounds of 10 ms, about two seconds, and then this check
  // fails.
  EXPECT_EQ(tomatoes(id), 1);
  EXPECT_EQ(spent().size(), 1u);
}

}  // namespace
}  // namespace tovel
