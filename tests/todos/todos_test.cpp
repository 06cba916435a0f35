#include "brain/companion_fixture.hpp"
#include "core/locale.hpp"
#include "test_files.hpp"
#include "todos/commands.hpp"
#include "todos/due.hpp"
#include "todos/focus_link.hpp"
#include "todos/todos.hpp"
#include "todos/todo_store_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace tovel {
namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;

using todo_test::day;
using todo_test::utc_ms;
using todo_test::TodoStore;

TEST_F(TodoStore, ItemsDeriveGroupCarriedDueAndRepeat) {
  // Written as SQL because adding refuses values such as 'bad-day'. Rows 2 and 6 show how a repeat
  // or day that does not read is taken: as if there were none.
  sql("INSERT INTO todos(id,title,day,repeat,done_at,due_since,created_at,position) VALUES"
      "(1,'a','2025-03-10',NULL,NULL,NULL,0,1),(2,'b','2025-03-09','monthly',NULL,5,0,2),"
      "(3,'c','2025-03-11','weekly',NULL,NULL,0,3),(4,'d',NULL,NULL,NULL,NULL,0,4),"
      "(5,'e','2025-03-01',NULL,100,NULL,0,5),(6,'f','bad-day',NULL,NULL,NULL,0,6)");
  struct Want {
    std::int64_t id;
    const char* group;
    bool carried, due;
    json repeat;
  };
  // Row 5 has a past day but is done, and done wins: it is neither carried nor in today's group.
  // Row 2 is due because due_since is set, whatever its value.
  const Want wants[] = {{1, "today", false, false, nullptr}, {2, "today", true, true, nullptr},
                        {3, "later", false, false, "weekly"}, {4, "later", false, false, nullptr},
                        {5, "done", false, false, nullptr},   {6, "later", false, false, nullptr}};
  for (const Want& want : wants) {
    TodoItem item;
    ASSERT_EQ(load_todo(db_, want.id, clock_.today, item), std::nullopt);
    const ordered_json out = todo_item_json(item);
    SCOPED_TRACE(out.dump());
    EXPECT_EQ(out["group"], want.group);
    EXPECT_EQ(out["carried"], want.carried);
    EXPECT_EQ(out["due"], want.due);
    EXPECT_EQ(json(out["repeat"]), want.repeat);
  }
  TodoItem item;
  ASSERT_EQ(load_todo(db_, 1, clock_.today, item), std::nullopt);
  // Compared as text, so the order of the keys is held too, not just their values.
  EXPECT_EQ(todo_item_json(item).dump(),
            R"({"id":1,"title":"a","day":"2025-03-10","time":null,"repeat":null,"doneAt":null,"tomatoes":0,)"
            R"("due":false,"group":"today","carried":false})");
  EXPECT_EQ(load_todo(db_, 99, clock_.today, item), "No such to-do");
}

// SQLite keeps whatever type a value was stored with; a to-do row written by
// something else must fail the read whole, not come back with zero or "".
TEST_F(TodoStore, StoredValuesOfTheWrongTypeFailTheWholeList) {
  struct Case {
    const char* set;
    const char* error;
    bool due = true;  // whether the row is still in the due list
  };
  // None of these values can be turned into the column's own type, so SQLite keeps them as given.
  // The index in each text is the column's place in the query, counted from 0. A done_at of the
  // wrong type is still not NULL, which makes the row count as done and takes it out of the due
  // list.
  const Case cases[] = {
      {"title=X'6869'", "Invalid column type Blob at index: 1, name: title"},
      {"day=X'00'", "Invalid column type Blob at index: 2, name: day"},
      {"repeat=X'0102'", "Invalid column type Blob at index: 4, name: repeat"},
      {"done_at='yesterday'", "Invalid column type Text at index: 5, name: done_at", false},
      {"tomatoes='many'", "Invalid column type Text at index: 6, name: tomatoes"},
      {"due_since=1.5", "Invalid column type Real at index: 7, name: due_since"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    sql("DELETE FROM todos");
    // The sound row comes first by position, so the list fails even after a row that reads well.
    sql("INSERT INTO todos(id,title,day,created_at,position,due_since) VALUES"
        "(1,'fine','2025-03-10',0,1,5),(2,'odd','2025-03-10',0,2,6)");
    sql(std::string("UPDATE todos SET ") + c.set + " WHERE id=2");
    std::vector<TodoItem> items{TodoItem{}};
    EXPECT_EQ(query_todos(db_, clock_.today, items), c.error);
    TodoItem item;
    EXPECT_EQ(load_todo(db_, 2, clock_.today, item), c.error);
    // The odd row spoils only the reads that include it; its neighbour can still be loaded alone.
    EXPECT_EQ(load_todo(db_, 1, clock_.today, item), std::nullopt);
    if (c.due) {
      EXPECT_EQ(query_due_todos(db_, clock_.today, items), c.error);
    }
  }
}

TEST_F(TodoStore, TheOtherRowShapesRefuseWrongTypesToo) {
  sql("INSERT INTO todos(id,title,day,repeat,created_at,position,alert_at) VALUES"
      "(1,'a','2025-03-01',X'00',0,1,NULL),(2,'b','2025-03-20',NULL,0,2,9e15)");
  sql("UPDATE todos SET time=X'00' WHERE id=2");
  sql("INSERT INTO spent(at,title) VALUES(10,X'6869')");
  EXPECT_EQ(roll_repeating_todos(db_, clock_), "Invalid column type Blob at index: 2, name: repeat");
  // The failed roll left the day where it was.
  EXPECT_EQ(column(1, "day"), "2025-03-01");
  EXPECT_EQ(rearm_todo_alerts(db_, clock_), "Invalid column type Blob at index: 2, name: time");
  std::vector<std::pair<std::int64_t, std::string>> spent;
  EXPECT_EQ(query_spent(db_, 0, spent), "Invalid column type Blob at index: 1, name: title");
  // A failed read hands back no rows at all.
  EXPECT_TRUE(spent.empty());
}

TEST_F(TodoStore, ListPutsCarriedFirstAndKeepsThirtyNewestDone) {
  // The positions run against the expected order, so only the grouping can bring 3, 2, 1 about:
  // carried, then today, then later.
  sql("INSERT INTO todos(id,title,day,created_at,position) VALUES"
      "(1,'later',NULL,0,1),(2,'today','2025-03-10',0,2),(3,'carried','2025-03-09',0,3)");
  // Done rows get ids 100 to 130 with done_at 1000 to 1030 and share one position, so the time
  // they were done decides their order.
  for (int i = 0; i < 31; ++i)
    sql("INSERT INTO todos(id,title,done_at,created_at,position) VALUES(" + std::to_string(100 + i) + ",'d'," +
        std::to_string(1000 + i) + ",0,10)");
  const std::vector<std::int64_t> ids = listed_ids();
  // Three open rows plus the thirty done ones that are kept.
  ASSERT_EQ(ids.size(), 33u);
  EXPECT_EQ(std::vector<std::int64_t>(ids.begin(), ids.begin() + 4), (std::vector<std::int64_t>{3, 2, 1, 130}));
  EXPECT_EQ(ids.back(), 101);  // 100, the oldest, is left out
}

TEST_F(TodoStore, OldDatabaseGetsPositionsInDayAndTimeOrder) {
  // The fixture has already made a database in the present form. It is closed and deleted so that
  // an old one can take its place.
  db_.close();
  fs::remove(folder_ / "todos.sqlite3");
  {
    // Lives in its own block, so this connection is closed before the store opens the file.
    Database old;
    ASSERT_EQ(open_database(folder_ / "todos.sqlite3", old), std::nullopt);
    // This table has no position column, which is what makes the open below fill positions in.
    ASSERT_EQ(old.exec("CREATE TABLE todos(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, day TEXT,"
                       " time TEXT, repeat TEXT, alert_at INTEGER, snooze_at INTEGER, due_since INTEGER,"
                       " done_at INTEGER, tomatoes INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL,"
                       " source TEXT NOT NULL DEFAULT 'app', request_key TEXT UNIQUE);"
                       "INSERT INTO todos(id,title,day,time,created_at) VALUES"
                       "(2,'A','2025-01-01','09:00',0),(1,'B','2025-01-01',NULL,0),(5,'C',NULL,NULL,0),"
                       "(7,'D',NULL,NULL,0);"),
              std::nullopt);
  }
  ASSERT_EQ(open_todos_db(folder_, db_), std::nullopt);
  // Rows of the same day share a position whatever their times: both of 2025-01-01 get 1.0 and
  // both without a day get 2.0. The column holds a real number, hence the ".0" in the text.
  EXPECT_EQ(column(2, "position"), "1.0");
  EXPECT_EQ(column(1, "position"), "1.0");
  EXPECT_EQ(column(5, "position"), "2.0");
  EXPECT_EQ(column(7, "position"), "2.0");
  EXPECT_EQ(listed_ids(), (std::vector<std::int64_t>{1, 2, 5, 7}));

  // A second open leaves the file as it is.
  Database again;
  // Opened while the first connection is still open, on a file that already has positions.
  ASSERT_EQ(open_todos_db(folder_, again), std::nullopt);
  EXPECT_EQ(column(2, "position"), "1.0");
}

TEST_F(TodoStore, DeletingKeepsFocusAndSpentRowsWithoutTheTodo) {
  const TodoItem item = add({"Read"});
  sql("INSERT INTO focus_on(one,todo) VALUES(1," + std::to_string(item.id) + ");"
      "INSERT INTO spent(at,todo,title) VALUES(5," + std::to_string(item.id) + ",'Read')");
  ASSERT_EQ(delete_todo(db_, item.id), std::nullopt);
  // Deleting an id that is not there is no error.
  ASSERT_EQ(delete_todo(db_, 12345), std::nullopt);
  Statement s;
  ASSERT_EQ(db_.prepare("SELECT (SELECT todo FROM focus_on), (SELECT todo FROM spent), (SELECT title FROM spent)", s),
            std::nullopt);
  bool row = false;
  ASSERT_EQ(s.step(row), std::nullopt);
  EXPECT_TRUE(s.column_null(0));
  EXPECT_TRUE(s.column_null(1));
  // The title was copied into the spent row, so it outlives the to-do. It also proves the row is
  // still there, since a missing row would read as NULL like the two above.
  EXPECT_EQ(s.column_text(2), "Read");
}

TEST_F(TodoStore, TitlesAreNormalisedAndLimited) {
  struct Case {
    std::string given;
    std::optional<std::string> want;
  };
  std::string long_title;
  // 200 characters of three bytes each make 600 bytes, so this title passes only if characters are
  // counted.
  for (int i = 0; i < 200; ++i) long_title += "待";
  // Runs of white space become one space and the ends are trimmed, also for the ideographic space
  // U+3000 and the no-break space U+00A0. One more character after the 200 makes 201 and is
  // refused.
  const Case cases[] = {
      {" \tbuy\n  milk \r\n", "buy milk"},
      {"a\u3000b\u00a0c", "a b c"},
      {long_title, long_title},
      {long_title + "x", std::nullopt},
      {" \t\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string out;
    const std::optional<std::string> error = check_todo_title(c.given, out);
    if (c.want) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(out, *c.want);
    } else {
      EXPECT_EQ(error, "A to-do needs 1 to 200 characters") << c.given;
    }
  }
}

TEST_F(TodoStore, AddingChecksBeforeWritingAndHonoursTheRequestKey) {
  TodoItem item;
  EXPECT_EQ(insert_todo(db_, {"  "}, "app", std::nullopt, clock_, item), "A to-do needs 1 to 200 characters");
  // The fields are filled in the order title, day, time, repeat; those left off are absent.
  // February has no 30th, so this day is refused although its form is right.
  EXPECT_EQ(insert_todo(db_, {"x", "2025-02-30"}, "app", std::nullopt, clock_, item),
            "That date, time or repeat is not valid");
  // When adding, an absent title is refused just like an empty one.
  EXPECT_EQ(insert_todo(db_, {std::nullopt}, "app", std::nullopt, clock_, item), "A to-do needs 1 to 200 characters");
  EXPECT_TRUE(listed_ids().empty());

  TodoItem first, second;
  ASSERT_EQ(insert_todo(db_, {"Plan", std::nullopt, "13:00"}, "brain", "k1", clock_, first), std::nullopt);
  // The key was used before, so this add succeeds but writes nothing: it hands back the first
  // to-do and drops its own title and repeat.
  ASSERT_EQ(insert_todo(db_, {"Other", "", "", "daily"}, "brain", "k1", clock_, second), std::nullopt);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.title, "Plan");
  EXPECT_EQ(listed_ids().size(), 1u);
  // A time without a day lands on today, with its alert still ahead.
  EXPECT_EQ(first.day, "2025-03-10");
  EXPECT_EQ(column(first.id, "alert_at"), std::to_string(utc_ms(day(2025, 3, 10), 13, 0)));
  EXPECT_EQ(column(first.id, "source"), "brain");

  const TodoItem past = add({"Past", "2025-03-10", "11:00"});
  // 11:00 had passed at noon, so no alert is set, though the to-do itself is accepted.
  EXPECT_EQ(column(past.id, "alert_at"), "NULL");
  // New to-dos go to the end. Neither the refused adds nor the repeated key took a place, so this
  // is the second.
  EXPECT_EQ(column(past.id, "position"), "2.0");
}

TEST_F(TodoStore, UpdatingKeepsAbsentFieldsAndEndsTheDueState) {
  const TodoItem item = add({"Call", "2025-03-12", "09:00", "weekly"});
  // Puts the row in the due and snoozed state by hand, so there is something for the update to
  // end.
  sql("UPDATE todos SET due_since=1, snooze_at=2 WHERE id=" + std::to_string(item.id));
  TodoItem out;
  // An absent field keeps its value, while an empty text, as used further down, clears it. Only
  // the title is given here.
  ASSERT_EQ(update_todo_row(db_, item.id, {"Call mum"}, clock_, out), std::nullopt);
  EXPECT_EQ(out.title, "Call mum");
  EXPECT_EQ(out.day, "2025-03-12");
  EXPECT_EQ(out.time, "09:00");
  EXPECT_EQ(out.repeat, TodoRepeat::Weekly);
  EXPECT_FALSE(out.due);
  EXPECT_EQ(column(item.id, "snooze_at"), "NULL");
  // Worked out again from the day and time that were kept.
  EXPECT_EQ(column(item.id, "alert_at"), std::to_string(utc_ms(day(2025, 3, 12), 9, 0)));

  // Clearing the day while time and repeat stay puts it on today.
  ASSERT_EQ(update_todo_row(db_, item.id, {std::nullopt, ""}, clock_, out), std::nullopt);
  EXPECT_EQ(out.day, "2025-03-10");
  EXPECT_EQ(column(item.id, "alert_at"), "NULL");  // 09:00 has passed
  // With the time cleared and the repeat set to "none", nothing needs a day any more, so it stays
  // empty this time.
  ASSERT_EQ(update_todo_row(db_, item.id, {std::nullopt, "", "", "none"}, clock_, out), std::nullopt);
  EXPECT_EQ(out.day, std::nullopt);
  EXPECT_EQ(out.repeat, std::nullopt);
  EXPECT_EQ(todo_item_json(out)["group"], "later");

  // Refusals write nothing.
  EXPECT_EQ(update_todo_row(db_, item.id, {"ok", "", "", "yearly"}, clock_, out),
            "That date, time or repeat is not valid");
  // The title is the exception among the fields: an empty text is refused instead of clearing it.
  EXPECT_EQ(update_todo_row(db_, item.id, {""}, clock_, out), "A to-do needs 1 to 200 characters");
  EXPECT_EQ(column(item.id, "title"), "Call mum");
  EXPECT_EQ(update_todo_row(db_, 999, {"x"}, clock_, out), "No such to-do");

  // A done to-do takes new texts and stays done without an alert.
  sql("UPDATE todos SET done_at=7 WHERE id=" + std::to_string(item.id));
  ASSERT_EQ(update_todo_row(db_, item.id, {"Done", "2025-03-11", "10:00"}, clock_, out), std::nullopt);
  // Tomorrow at 10:00 lies ahead and would get an alert on an open to-do.
  EXPECT_EQ(out.doneAt, 7);
  EXPECT_EQ(column(item.id, "alert_at"), "NULL");
}

TEST_F(TodoStore, MovingBetweenListsChangesDayAndTime) {
  struct Case {
    TodoFields fields;
    // False moves the to-do to the later list, true to today's.
    bool to_today = false;
    std::optional<std::string> want_day{}, want_time{};
  };
  // Moving to later drops day and time from a plain to-do of today or before, and leaves a future
  // one as it is. A repeating one goes to its first day after today instead: daily from the 10th
  // to the 11th, and weekly from Monday the 3rd past Monday the 10th, which is today, to the 17th.
  const Case cases[] = {
      {{"today", "2025-03-10", "15:00"}, false, std::nullopt, std::nullopt},
      {{"overdue", "2025-03-08", "15:00"}, false, std::nullopt, std::nullopt},
      {{"daily", "2025-03-10", "15:00", "daily"}, false, "2025-03-11", "15:00"},
      {{"weekly carried", "2025-03-03", std::nullopt, "weekly"}, false, "2025-03-17", std::nullopt},
      {{"future", "2025-03-20", "15:00"}, false, "2025-03-20", "15:00"},
      {{"no day"}, true, "2025-03-10", std::nullopt},
      {{"future", "2025-03-20", "15:00"}, true, "2025-03-10", "15:00"},
  };
  // The rows go into an empty store in this order, so the last case gets id 7, which the check
  // after the loop relies on.
  for (const Case& c : cases) {
    const TodoItem item = add(c.fields);
    TodoItem out;
    ASSERT_EQ(move_todo_row(db_, item.id, c.to_today, std::nullopt, clock_, out), std::nullopt);
    SCOPED_TRACE(item.title);
    EXPECT_EQ(out.day, c.want_day);
    EXPECT_EQ(out.time, c.want_time);
  }
  // The moved-to-today 15:00 is armed again.
  EXPECT_EQ(column(7, "alert_at"), std::to_string(utc_ms(day(2025, 3, 10), 15, 0)));
}

TEST_F(TodoStore, MovingFindsThePositionBetweenNeighbours) {
  sql("INSERT INTO todos(id,title,created_at,position) VALUES(1,'a',0,2),(2,'b',0,8),(3,'c',0,9),(4,'d',0,11)");
  TodoItem out;
  // Before row 2 at 8, with row 1 at 2 as the neighbour in front: (2 + 8) / 2 = 5.
  ASSERT_EQ(move_todo_row(db_, 3, false, 2, clock_, out), std::nullopt);
  EXPECT_EQ(column(3, "position"), "5.0");
  // Nothing stands in front of row 1 at 2, so there is no middle to take and the row goes to 1.
  ASSERT_EQ(move_todo_row(db_, 4, false, 1, clock_, out), std::nullopt);
  EXPECT_EQ(column(4, "position"), "1.0");
  // No row to go before means the end: the largest position among the others is 8 by now, plus 1
  // is 9.
  ASSERT_EQ(move_todo_row(db_, 1, false, std::nullopt, clock_, out), std::nullopt);
  EXPECT_EQ(column(1, "position"), "9.0");
  ASSERT_EQ(move_todo_row(db_, 2, false, 2, clock_, out), std::nullopt);  // before itself: to the end
  EXPECT_EQ(column(2, "position"), "10.0");
  // The row to go before has to exist, even when the row being moved does.
  EXPECT_EQ(move_todo_row(db_, 2, false, 77, clock_, out), "No such to-do");

  sql("UPDATE todos SET done_at=1, day='2025-03-01' WHERE id=2");
  // Moving a done to-do succeeds but changes neither its position nor its day, even when asked to
  // put it on today.
  ASSERT_EQ(move_todo_row(db_, 2, true, 4, clock_, out), std::nullopt);
  EXPECT_EQ(column(2, "position"), "10.0");
  EXPECT_EQ(out.day, "2025-03-01");
}

TEST_F(TodoStore, CompletingRollsRepeatsAndLeavesFocus) {
  // A Thursday, so the weekly to-do of Monday the 3rd is three days late when it is completed.
  const TodoClock thursday = todo_clock_at(utc_ms(day(2025, 3, 6), 8, 0), nullptr);
  TodoItem weekly;
  ASSERT_EQ(insert_todo(db_, {"Gym", "2025-03-03", "18:00", "weekly"}, "app", std::nullopt, thursday, weekly),
            std::nullopt);
  sql("INSERT INTO focus_on(one,todo) VALUES(1," + std::to_string(weekly.id) + ")");
  TodoItem out;
  ASSERT_EQ(complete_todo_row(db_, weekly.id, thursday, out), std::nullopt);
  // Completing a repeating to-do moves it to its next day after today, Monday the 10th, and leaves
  // it open with a new alert.
  EXPECT_EQ(out.day, "2025-03-10");
  EXPECT_EQ(out.doneAt, std::nullopt);
  EXPECT_EQ(column(weekly.id, "alert_at"), std::to_string(utc_ms(day(2025, 3, 10), 18, 0)));

  const TodoItem plain = add({"Mail", "2025-03-10", "18:00"});
  // The focus table keeps a single row whose to-do may be NULL, so an update is enough to put
  // another to-do in focus.
  sql("UPDATE focus_on SET todo=" + std::to_string(plain.id));
  ASSERT_EQ(complete_todo_row(db_, plain.id, clock_, out), std::nullopt);
  // Without a repeat the to-do is really done, stamped with the clock passed in, and both its
  // alert and the focus are cleared.
  EXPECT_EQ(out.doneAt, clock_.now_ms);
  EXPECT_EQ(column(plain.id, "alert_at"), "NULL");
  Statement focus;
  ASSERT_EQ(db_.prepare("SELECT todo FROM focus_on", focus), std::nullopt);
  bool row = false;
  ASSERT_EQ(focus.step(row), std::nullopt);
  EXPECT_TRUE(focus.column_null(0));

  // Completing again changes nothing, not even the focus.
  sql("UPDATE focus_on SET todo=" + std::to_string(plain.id));
  // Five seconds on, so a done time written anew would differ from the first one.
  const TodoClock later = todo_clock_at(clock_.now_ms + 5000, nullptr);
  ASSERT_EQ(complete_todo_row(db_, plain.id, later, out), std::nullopt);
  EXPECT_EQ(out.doneAt, clock_.now_ms);
  // The statement has already given its row; the reset makes it run again and see the focus set
  // since.
  focus.reset();
  ASSERT_EQ(focus.step(row), std::nullopt);
  EXPECT_EQ(focus.column_int(0), plain.id);
}

TEST_F(TodoStore, ReopeningRearmsOnlyAFutureAlert) {
  const TodoItem ahead = add({"Ahead", "2025-03-10", "18:00"});
  const TodoItem passed = add({"Passed", "2025-03-10", "08:00"});
  TodoItem out;
  // Completing clears both alerts, so an alert found after reopening was set by the reopening.
  for (const TodoItem& item : {ahead, passed}) ASSERT_EQ(complete_todo_row(db_, item.id, clock_, out), std::nullopt);
  ASSERT_EQ(reopen_todo_row(db_, ahead.id, clock_, out), std::nullopt);
  EXPECT_EQ(out.doneAt, std::nullopt);
  EXPECT_EQ(column(ahead.id, "alert_at"), std::to_string(utc_ms(day(2025, 3, 10), 18, 0)));
  EXPECT_EQ(column(ahead.id, "position"), "1.0");
  ASSERT_EQ(reopen_todo_row(db_, passed.id, clock_, out), std::nullopt);
  // 08:00 is behind the noon clock, so this to-do is open again but stays silent.
  EXPECT_EQ(column(passed.id, "alert_at"), "NULL");
  EXPECT_EQ(reopen_todo_row(db_, 999, clock_, out), "No such to-do");
}

TEST_F(TodoStore, RollingBringsPastRepeatsToTheirFirstDayFromToday) {
  // Every day here lies before Monday the 10th. Row 4 has a repeat that does not read and row 5
  // has none, so both must stay where they are.
  sql("INSERT INTO todos(id,title,day,time,repeat,due_since,created_at,position) VALUES"
      "(1,'daily','2025-03-07','18:00','daily',5,0,1),(2,'weekdays','2025-03-06',NULL,'weekdays',NULL,0,2),"
      "(3,'weekly','2025-03-04','08:00','weekly',NULL,0,3),(4,'odd','2025-03-01',NULL,'monthly',NULL,0,4),"
      "(5,'plain','2025-03-01',NULL,NULL,NULL,0,5)");
  ASSERT_EQ(roll_repeating_todos(db_, clock_), std::nullopt);
  // Today itself counts as the first day, unlike when a to-do is completed. The alert at 18:00 is
  // still ahead at noon, so it is armed.
  EXPECT_EQ(column(1, "day"), "2025-03-10");
  EXPECT_EQ(column(1, "alert_at"), std::to_string(utc_ms(day(2025, 3, 10), 18, 0)));
  EXPECT_EQ(column(1, "due_since"), "NULL");
  // From Thursday the 6th, the first weekday that is not before today is Monday the 10th.
  EXPECT_EQ(column(2, "day"), "2025-03-10");
  // The weekly one keeps its Tuesday: from the 4th to the 11th.
  EXPECT_EQ(column(3, "day"), "2025-03-11");
  EXPECT_EQ(column(4, "day"), "2025-03-01");
  EXPECT_EQ(column(5, "day"), "2025-03-01");
}

// ---- Commands ----

class TodoCommands : public companion_test::CompanionFixture {
 protected:
  // Builds a private command index: the record readers of the real table plus one for the to-do
  // fields, and a row for each to-do command. The pet window is created because a completed to-do
  // sends it an event.
  void SetUp() override {
    CompanionFixture::SetUp();
    companion_with(CompanionSettings{});
    WindowConfig pet;
    pet.label = "pet";
    pet.url = "index.html?pet";
    ASSERT_EQ(create_window(pet), std::nullopt);
    // Copied into a member, so that the list can be added to and lasts as long as the index made
    // from it.
    readers_.assign(record_readers().begin(), record_readers().end());
    readers_.push_back({"Fields", check_todo_fields_record});
    const std::pair<std::string_view, CommandHandler> rows[] = {
        {"todo_list", cmd_todo_list},         {"todo_add", cmd_todo_add},
        {"todo_update", cmd_todo_update},     {"todo_remove", cmd_todo_remove},
        {"todo_complete", cmd_todo_complete}, {"todo_reopen", cmd_todo_reopen},
        {"todo_move", cmd_todo_move},         {"todo_ai_ready", cmd_todo_ai_ready},
        {"todo_today_from_menu", cmd_todo_today_from_menu}};
    for (const auto& [name, handler] : rows) {
      // Starts from the real table's row, so the arguments are checked as they are there, and then
      // sets the handler. The name has to be in that table, as the result of the search is used
      // unchecked.
      CommandSpec row = *command_index().find(name);
      row.handler = handler;
      rows_.push_back(row);
    }
    // Made only after both lists are complete; adding to them later could move their elements.
    index_ = std::make_unique<CommandIndex>(rows_, readers_);
    app_.set_command_hook([this](App& app, Invocation& call) { return invoke_dispatch_with(*index_, app, call); });
  }

  headless::Reply call(const std::string& name, const json& body = json::object()) {
    return headless::invoke(app_, "nesto", name, body);
  }
  // Counts since events were last cleared, so tests compare before and after or clear first.
  std::size_t changes() { return events_named("todos-changed").size(); }

  std::vector<RecordReaderEntry> readers_;
  std::vector<CommandSpec> rows_;
  std::unique_ptr<CommandIndex> index_;
};

TEST_F(TodoCommands, EditsAnswerTheTodoAndAnnounceTheChange) {
  const headless::Reply added = call("todo_add", {{"fields", {{"title", " Water  plants "}, {"repeat", "daily"}}}});
  ASSERT_TRUE(added.ok) << added.value;
  EXPECT_EQ(added.value["title"], "Water plants");
  // A repeat without a day starts today.
  EXPECT_EQ(added.value["group"], "today");
  const std::int64_t id = added.value["id"];
  EXPECT_EQ(changes(), 1u);
  // Adding a to-do also leaves this file in the brain folder.
  EXPECT_TRUE(fs::exists(brain_dir() / "tips.json"));

  // The array form of the fields, and two adds of the same fields.
  ASSERT_TRUE(call("todo_add", {{"fields", json::array({"Water plants"})}}).ok);
  const headless::Reply list = call("todo_list");
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value.size(), 2u);
  // The second to-do has no day and is listed under later, so the one for today comes first.
  EXPECT_EQ(list.value[0]["id"], id);

  const headless::Reply updated = call("todo_update", {{"id", id}, {"fields", {{"title", "Water the plants"}}}});
  ASSERT_TRUE(updated.ok);
  // The update named only the title, so the repeat is still there.
  EXPECT_EQ(updated.value["repeat"], "daily");

  // From here on the events come from the completion alone.
  headless::clear_events();
  const headless::Reply completed = call("todo_complete", {{"id", id}});
  ASSERT_TRUE(completed.ok);
  // A daily to-do is not marked done but moved to tomorrow, which puts it in the later group. The
  // pet is told all the same.
  EXPECT_EQ(completed.value["doneAt"], nullptr);
  EXPECT_EQ(completed.value["group"], "later");
  bool waved = false;
  for (const headless::EmittedEvent& event : headless::events())
    waved = waved || (event.target == "pet" && event.event == "todo-done");
  EXPECT_TRUE(waved);
  EXPECT_EQ(changes(), 1u);

  // Null for "before" means the end of the list. It brings the to-do back from tomorrow to today.
  const headless::Reply moved = call("todo_move", {{"id", id}, {"today", true}, {"before", nullptr}});
  ASSERT_TRUE(moved.ok) << moved.value;
  EXPECT_EQ(moved.value["group"], "today");
  // The to-do is open already; reopening it is still accepted.
  ASSERT_TRUE(call("todo_reopen", {{"id", id}}).ok);

  // An id that names no to-do, however small, is removed all the same.
  std::size_t expected = changes();
  // Removing announces a change even when no row went away, so the expected count grows by one
  // each round.
  for (const std::int64_t gone : {std::int64_t{424242}, std::int64_t{0}, std::int64_t{-1},
                                  std::numeric_limits<std::int64_t>::min()}) {
    const headless::Reply removed = call("todo_remove", {{"id", gone}});
    ASSERT_TRUE(removed.ok) << gone << " " << removed.value;
    EXPECT_EQ(removed.value, nullptr);
    EXPECT_EQ(changes(), ++expected) << gone;
  }
  EXPECT_EQ(call("todo_list").value.size(), 2u);
}

TEST_F(TodoCommands, RefusalsCarryTheirTextsAndAnnounceNothing) {
  struct Case {
    const char* name;
    json body;
    std::string text;  // empty: the dispatch's refusal, which names the argument
  };
  // The empty field object reads well, so that update fails on its id and not on its fields. The
  // array form takes at most four values, one for each field, so a fifth is refused before the
  // handler runs.
  const Case cases[] = {
      {"todo_add", {{"fields", {{"title", ""}}}}, "A to-do needs 1 to 200 characters"},
      {"todo_add", {{"fields", {{"title", "x"}, {"time", "25:00"}}}}, "That date, time or repeat is not valid"},
      {"todo_update", {{"id", 99}, {"fields", json::object()}}, "No such to-do"},
      {"todo_complete", {{"id", 99}}, "No such to-do"},
      {"todo_remove", json::object(), ""},
      {"todo_add", {{"fields", {{"title", 5}}}}, ""},
      {"todo_add", {{"fields", json::array({"a", "", "", "", "extra"})}}, ""},
      {"todo_move", {{"id", 1}}, ""},
  };
  for (const Case& c : cases) {
    const headless::Reply reply = call(c.name, c.body);
    SCOPED_TRACE(std::string(c.name) + " " + c.body.dump());
    EXPECT_FALSE(reply.ok);
    if (!c.text.empty()) {
      EXPECT_EQ(reply.value, c.text);
    }
  }
  // One count for all the cases together: a single announcement from any of them fails here.
  EXPECT_EQ(changes(), 0u);
  // No refused add left a row behind.
  EXPECT_TRUE(call("todo_list").value.empty());
}

TEST_F(TodoCommands, AssistantReadinessAndTheMenuBubble) {
  const headless::Reply ready = call("todo_ai_ready");
  ASSERT_TRUE(ready.ok);
  // The settings are the default ones here, with the assistant off.
  EXPECT_EQ(ready.value, false);

  // While the assistant is being started or stopped, the answer is the
  // switch being applied, at once.
  std::promise<void> held, release;
  // The lock is held by another thread because a std::mutex must not be locked again, or even
  // tried, by the thread that owns it.
  std::thread starting([&] {
    std::lock_guard<std::mutex> hold(companion_->client_mutex);
    held.set_value();
    release.get_future().wait();
  });
  // Without this wait the calls below could run before the lock is taken and prove nothing.
  held.get_future().wait();
  for (const bool enabled : {true, false}) {
    {
      // Held only for the change: the inner block ends before the call, which is then free to take
      // this lock itself.
      std::lock_guard<std::mutex> hold(companion_->settings_mutex);
      companion_->settings.enabled = enabled;
    }
    // If the command waited for the client lock it would hang here, since the lock is released
    // only after the loop.
    EXPECT_EQ(call("todo_ai_ready").value, enabled);
  }
  // Has to come before the join, because the thread ends only once it is released.
  release.set_value();
  starting.join();

  // Without a bubble window there is nothing to show the list in.
  const headless::Reply menu = call("todo_today_from_menu");
  EXPECT_FALSE(menu.ok);
  EXPECT_EQ(menu.value, "disabled");
}

}  // namespace
}  // namespace tovel
