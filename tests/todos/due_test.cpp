#include "focus/focus_fixture.hpp"
#include "todos/due.hpp"
#include "todos/todos.hpp"
#include "todos/todo_store_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tovel {
namespace {

namespace chr = std::chrono;

using focus_test::kMinuteMs;

using todo_test::day;
using todo_test::utc_ms;

TEST(TodoDueWait, FollowsTheNextAlertWithinItsBounds) {
  struct Case {
    std::optional<std::int64_t> next;
    std::int64_t bound;
    std::int64_t wait;
  };
  const std::int64_t now = 1'000'000;
  const Case cases[] = {
      {std::nullopt, kTodoIdleWaitMs, kTodoIdleWaitMs},  // nothing pending: ten minutes
      {std::nullopt, kTodoHeldWaitMs, kTodoHeldWaitMs},  // held back: five seconds
      {now + 2 * kMinuteMs, kTodoIdleWaitMs, 30'000},      // far alerts are looked at every 30 s
      {now + 12'345, kTodoIdleWaitMs, 12'345},           // the last wait ends at the alert
      {now + 2 * kMinuteMs, kTodoHeldWaitMs, 5'000},       // the hold's bound is shorter still
      {now, kTodoIdleWaitMs, 1},                         // due now
      {now - 3 * kMinuteMs, kTodoIdleWaitMs, 1},           // missed: at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next ? std::to_string(*c.next - now) : "none");
    EXPECT_EQ(todo_due_wait(c.next, now, c.bound), chr::milliseconds(c.wait));
  }
}

// The store read in UTC at 2025-03-10 12:00, with its due list.
class TodoDueStore : public todo_test::TodoStore {
 protected:
  std::vector<std::int64_t> due_ids() {
    std::vector<TodoItem> due;
    EXPECT_EQ(query_due_todos(db_, clock_.today, due), std::nullopt);
    std::vector<std::int64_t> ids;
    for (const TodoItem& item : due) ids.push_back(item.id);
    return ids;
  }

  const std::int64_t noon_ = utc_ms(day(2025, 3, 10), 12, 0);
};

TEST_F(TodoDueStore, MarkingMakesComeAlertsAndSnoozesDueAndKeepsTheOthers) {
  const std::int64_t n = noon_;
  sql("INSERT INTO todos(id,title,alert_at,snooze_at,due_since,done_at,created_at,position) VALUES"
      "(1,'missed while closed'," + std::to_string(n - 3 * kMinuteMs) + ",NULL,NULL,NULL,0,1),"
      "(2,'snooze before alert'," + std::to_string(n - kMinuteMs) + "," + std::to_string(n - 2 * kMinuteMs) + ",NULL,NULL,0,2),"
      "(3,'ahead'," + std::to_string(n + kMinuteMs) + ",NULL,NULL,NULL,0,3),"
      "(4,'already due',NULL," + std::to_string(n - kMinuteMs) + "," + std::to_string(n - 9 * kMinuteMs) + ",NULL,0,4),"
      "(5,'done'," + std::to_string(n - kMinuteMs) + ",NULL,NULL,5,0,5)");
  ASSERT_EQ(mark_due_todos(db_, n), std::nullopt);
  EXPECT_EQ(column(1, "due_since"), std::to_string(n - 3 * kMinuteMs));
  EXPECT_EQ(column(1, "alert_at"), "NULL");
  EXPECT_EQ(column(2, "due_since"), std::to_string(n - 2 * kMinuteMs));
  EXPECT_EQ(column(2, "snooze_at"), "NULL");
  EXPECT_EQ(column(3, "due_since"), "NULL");
  EXPECT_EQ(column(4, "due_since"), std::to_string(n - 9 * kMinuteMs));
  EXPECT_EQ(column(5, "due_since"), "NULL");
  // Longest due first; the done one never.
  EXPECT_EQ(due_ids(), (std::vector<std::int64_t>{4, 1, 2}));

  std::optional<std::int64_t> next;
  ASSERT_EQ(next_todo_alert(db_, next), std::nullopt);
  EXPECT_EQ(next, n + kMinuteMs);
  sql("UPDATE todos SET snooze_at=" + std::to_string(n + 30'000) + " WHERE id=1");
  ASSERT_EQ(next_todo_alert(db_, next), std::nullopt);
  EXPECT_EQ(next, n + 30'000);
  sql("UPDATE todos SET alert_at=NULL, snooze_at=NULL");
  ASSERT_EQ(next_todo_alert(db_, next), std::nullopt);
  EXPECT_EQ(next, std::nullopt);
}

TEST_F(TodoDueStore, ReArmingMovesFutureAlertsToTheZoneOfNow) {
  // Stored while the computer was an hour east; only the future, undue alert moves.
  const std::int64_t east = utc_ms(day(2025, 3, 10), 17, 0);
  sql("INSERT INTO todos(id,title,day,time,alert_at,due_since,created_at,position) VALUES"
      "(1,'future','2025-03-10','18:00'," + std::to_string(east) + ",NULL,0,1),"
      "(2,'past','2025-03-10','09:00'," + std::to_string(noon_ - 1) + ",NULL,0,2),"
      "(3,'due','2025-03-10','18:00'," + std::to_string(east) + ",5,0,3)");
  ASSERT_EQ(rearm_todo_alerts(db_, clock_), std::nullopt);
  EXPECT_EQ(column(1, "alert_at"), std::to_string(utc_ms(day(2025, 3, 10), 18, 0)));
  EXPECT_EQ(column(2, "alert_at"), std::to_string(noon_ - 1));
  EXPECT_EQ(column(3, "alert_at"), std::to_string(east));
}

TEST_F(TodoDueStore, AnswersTheirDueToDos) {
  sql("INSERT INTO todos(id,title,day,time,repeat,due_since,created_at,position) VALUES"
      "(1,'a','2025-03-10','11:00',NULL,1,0,1),(2,'b','2025-03-10','11:30','daily',2,0,2),(3,'c',NULL,NULL,NULL,3,0,3)");
  ASSERT_EQ(answer_due_todo(db_, {1, 2}, "done", clock_), std::nullopt);
  EXPECT_NE(column(1, "done_at"), "NULL");
  // A repeating one moves on to its next day instead.
  EXPECT_EQ(column(2, "done_at"), "NULL");
  EXPECT_EQ(column(2, "day"), "2025-03-11");
  EXPECT_EQ(due_ids(), (std::vector<std::int64_t>{3}));

  ASSERT_EQ(answer_due_todo(db_, {3}, "snooze10", clock_), std::nullopt);
  EXPECT_EQ(column(3, "snooze_at"), std::to_string(noon_ + 10 * kMinuteMs));
  EXPECT_EQ(column(3, "due_since"), "NULL");
  sql("UPDATE todos SET due_since=7 WHERE id=3");
  ASSERT_EQ(answer_due_todo(db_, {3}, "dismiss", clock_), std::nullopt);
  EXPECT_EQ(column(3, "due_since"), "NULL");

  // A snooze of a to-do done meanwhile, or of one that is gone, changes nothing.
  ASSERT_EQ(answer_due_todo(db_, {1, 99}, "snooze60", clock_), std::nullopt);
  EXPECT_EQ(column(1, "snooze_at"), "NULL");
  // Done for a to-do that is gone says so; unknown actions too, and an empty list is no answer at all.
  EXPECT_EQ(answer_due_todo(db_, {99}, "done", clock_), "No such to-do");
  EXPECT_EQ(answer_due_todo(db_, {3}, "later", clock_), "No such to-do");
  EXPECT_EQ(answer_due_todo(db_, {}, "later", clock_), std::nullopt);
}

TEST_F(TodoDueStore, TonightAndTomorrowLandOnTheirWallTimes) {
  sql("INSERT INTO todos(id,title,due_since,created_at,position) VALUES(1,'a',1,0,1)");
  struct Case {
    const char* zone;  // a POSIX rule, "" for UTC
    std::int64_t now;
    const char* action;
    std::optional<std::int64_t> snooze;  // none: the answer fails
  };
  const TodoDay today = day(2025, 3, 10);
  // A zone whose clocks jump from 20:00 to 21:00 on 10 March.
  const char* jump = "XST0XDT,M3.2.1/20,M11.1.0/2";
  const Case cases[] = {
      {"", utc_ms(today, 19, 59), "tonight", utc_ms(today, 20, 0)},
      {"", utc_ms(today, 20, 0), "tonight", std::nullopt},
      {"", utc_ms(today, 23, 59), "tomorrow", utc_ms(today + chr::days(1), 9, 0)},
      // The skipped hour: the first minute that exists after 20:00.
      {jump, utc_ms(today, 12, 0), "tonight", utc_ms(today, 20, 0)},
      {jump, utc_ms(today, 23, 59) - 3'600'000, "tomorrow", utc_ms(today + chr::days(1), 8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.action);
    sql("UPDATE todos SET snooze_at=NULL, due_since=1");
    const TodoClock clock = todo_clock_at(c.now, *c.zone ? todo_zone(c.zone) : nullptr);
    const auto error = answer_due_todo(db_, {1}, c.action, clock);
    if (!c.snooze) {
      EXPECT_EQ(error, "That date, time or repeat is not valid");
      EXPECT_EQ(column(1, "snooze_at"), "NULL");
      EXPECT_EQ(column(1, "due_since"), "1");
      continue;
    }
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(column(1, "snooze_at"), std::to_string(*c.snooze));
  }
}

// ---- The due loop's passes ----

class TodoDueLoop : public focus_test::FocusFixture {
 protected:
  void SetUp() override {
    FocusFixture::SetUp();
    WindowConfig pet;
    pet.label = "pet";
    pet.url = "index.html?pet";
    ASSERT_EQ(create_window(pet), std::nullopt);
    run_.app = &app_;
    run_.folder = dir_.path();
    ASSERT_EQ(open_todos_db(dir_.path(), db_), std::nullopt);
  }

  TodoClock clock() { return todo_clock_at(now_.load(), nullptr); }
  void add(std::int64_t id, const std::string& title, std::int64_t alert) {
    ASSERT_EQ(db_.exec(("INSERT INTO todos(id,title,alert_at,created_at,position) VALUES(" + std::to_string(id) + ",'" +
                        title + "'," + std::to_string(alert) + ",0," + std::to_string(id) + ")")
                           .c_str()),
              std::nullopt);
  }
  std::size_t announcements() { return emitted("bubble", "bubble-open").size() + emitted("bubble", "todo-due").size(); }

  TodoDueRun run_;
  Database db_;
};

TEST_F(TodoDueLoop, EachNewlyDueToDoIsAnnouncedOnce) {
  add(1, "first", now_ - 2 * kMinuteMs);
  add(2, "second", now_ - kMinuteMs);
  add(3, "later", now_ + 5 * kMinuteMs);
  EXPECT_EQ(todo_due_pass(run_, clock()), chr::milliseconds(30'000));
  // Two due at once: one announcement, which opens the bubble on the due card.
  ASSERT_EQ(announcements(), 1u);
  const json opened = emitted("bubble", "bubble-open").front();
  EXPECT_EQ(opened["mode"], "todo");
  EXPECT_EQ(opened["todo"], "due");
  EXPECT_EQ(emitted("pet", "companion-motion"), std::vector<json>{json({{"kind", "reminder"}})});
  EXPECT_EQ(emitted("*", "todos-changed").size(), 1u);

  // Unanswered, the same list is not announced again.
  todo_due_pass(run_, clock());
  EXPECT_EQ(announcements(), 1u);

  // A to-do that comes due meanwhile is; the bubble is open now, so it hears of it.
  jump(5 * kMinuteMs);
  todo_due_pass(run_, clock());
  EXPECT_EQ(announcements(), 2u);
  EXPECT_EQ(emitted("bubble", "todo-due").size(), 1u);
}

TEST_F(TodoDueLoop, HeldWhileFocusingAndAnnouncedWhenTheHoldEnds) {
  FocusSettings settings;
  settings.holdReminders = true;
  write_settings(settings);
  focus_start(app_, 1);
  headless::clear_events();
  add(1, "water", now_ - 1);
  EXPECT_EQ(todo_due_pass(run_, clock()), chr::milliseconds(kTodoHeldWaitMs));
  EXPECT_EQ(announcements(), 0u);
  EXPECT_TRUE(emitted("*", "todos-changed").empty());
  std::vector<TodoItem> due;
  ASSERT_EQ(query_due_todos(db_, clock().today, due), std::nullopt);
  EXPECT_EQ(due.size(), 1u);

  focus_stop(app_);
  todo_due_pass(run_, clock());
  EXPECT_EQ(announcements(), 1u);
  EXPECT_EQ(emitted("pet", "companion-motion").size(), 1u);
}

TEST_F(TodoDueLoop, WhileFocusingWithoutHoldThePetStaysStill) {
  focus_start(app_, 25);
  headless::clear_events();
  add(1, "water", now_ - 1);
  todo_due_pass(run_, clock());
  EXPECT_EQ(announcements(), 1u);
  EXPECT_TRUE(emitted("pet", "companion-motion").empty());
}

TEST_F(TodoDueLoop, AnswersAreTheDueListAfterThem) {
  add(1, "water", now_ - 1);
  add(2, "tea", now_ - 1);
  todo_due_pass(run_, clock());
  std::vector<TodoItem> due;
  ASSERT_EQ(query_due_todos(db_, clock().today, due), std::nullopt);
  ASSERT_EQ(due.size(), 2u);
  ASSERT_EQ(answer_due_todo(db_, {1}, "snooze10", clock()), std::nullopt);
  // The answer wakes the loop: the snoozed one has left the list...
  headless::clear_events();
  EXPECT_EQ(todo_due_pass(run_, clock()), chr::milliseconds(30'000));
  EXPECT_EQ(announcements(), 0u);
  // ...and comes back, announced, at its instant.
  jump(10 * kMinuteMs);
  todo_due_pass(run_, clock());
  EXPECT_EQ(announcements(), 1u);
}

// At quit the due thread is stopped while its first pass waits on the main
// thread to open the bubble: the stop serves that and waits for the end.
TEST_F(TodoDueLoop, StoppingServesThePassUnderWayAndEndsTheThread) {
  add(1, "water the plants", 1000);  // long due by the real clock too
  headless::drain();
  start_todos(app_);
  while (headless::queued_main_work() == 0) std::this_thread::sleep_for(chr::milliseconds(1));
  stop_todos(app_);
  EXPECT_EQ(emitted("bubble", "bubble-open").size(), 1u);
}

}  // namespace
}  // namespace tovel
