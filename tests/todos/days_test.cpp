#include "core/locale.hpp"
#include "todos/days.hpp"
#include "todos/todo_store_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tovel {
namespace {

namespace chr = std::chrono;

using todo_test::day;
using todo_test::utc_ms;

class TodoDays : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = locale_current_id();
    locale_apply("en");
  }
  void TearDown() override { locale_apply(saved_); }
  std::string saved_;
};

TEST_F(TodoDays, WhenIsNormalisedOrRefused) {
  struct Case {
    std::optional<std::string> day{}, time{}, repeat{};
    bool ok = false;
    std::optional<std::string> want_day{}, want_time{}, want_repeat{};
  };
  const Case cases[] = {
      {"", "08:00", std::nullopt, true, "2025-03-10", "08:00", std::nullopt},
      {std::nullopt, std::nullopt, "weekly", true, "2025-03-10", std::nullopt, "weekly"},
      {"", "", "", true, std::nullopt, std::nullopt, std::nullopt},
      {"2025-04-01", std::nullopt, "none", true, "2025-04-01", std::nullopt, std::nullopt},
      {"2025-3-7", "9:05", "daily", true, "2025-03-07", "09:05", "daily"},
      {"2024-02-29", "23:59", std::nullopt, true, "2024-02-29", "23:59", std::nullopt},
      {"2025-02-30", std::nullopt, std::nullopt, false},
      {"2025-02-29", std::nullopt, std::nullopt, false},
      {"2025-03-07x", std::nullopt, std::nullopt, false},
      {std::nullopt, "24:00", std::nullopt, false},
      {std::nullopt, "09:60", std::nullopt, false},
      {std::nullopt, "09:00:00", std::nullopt, false},
      {std::nullopt, " 9:00", std::nullopt, false},
      {std::nullopt, std::nullopt, "Daily", false},
      {std::nullopt, std::nullopt, "monthly", false},
  };
  for (const Case& c : cases) {
    TodoWhen when{c.day, c.time, c.repeat};
    const std::optional<std::string> error = parse_todo_when(when, day(2025, 3, 10));
    SCOPED_TRACE(c.day.value_or("-") + " " + c.time.value_or("-") + " " + c.repeat.value_or("-"));
    if (!c.ok) {
      EXPECT_EQ(error, "That date, time or repeat is not valid");
      continue;
    }
    ASSERT_EQ(error, std::nullopt);
    EXPECT_EQ(when.day, c.want_day);
    EXPECT_EQ(when.time, c.want_time);
    EXPECT_EQ(when.repeat, c.want_repeat);
  }
}

TEST_F(TodoDays, NextRepeatDayIsAfterDayAndToday) {
  struct Case {
    TodoRepeat repeat;
    TodoDay on, today, want;
  };
  const Case cases[] = {
      {TodoRepeat::Weekdays, day(2025, 3, 7), day(2025, 3, 7), day(2025, 3, 10)},
      {TodoRepeat::Weekdays, day(2025, 3, 8), day(2025, 3, 4), day(2025, 3, 10)},
      {TodoRepeat::Weekly, day(2025, 3, 3), day(2025, 3, 20), day(2025, 3, 24)},
      {TodoRepeat::Weekly, day(2025, 3, 3), day(2025, 3, 10), day(2025, 3, 17)},
      {TodoRepeat::Weekly, day(2025, 3, 12), day(2025, 3, 10), day(2025, 3, 19)},
      {TodoRepeat::Daily, day(2025, 3, 12), day(2025, 3, 10), day(2025, 3, 13)},
      {TodoRepeat::Daily, day(2025, 3, 1), day(2025, 3, 10), day(2025, 3, 11)},
      {TodoRepeat::Daily, day(2024, 2, 28), day(2024, 2, 28), day(2024, 2, 29)},
      {TodoRepeat::Daily, day(2025, 12, 31), day(2025, 12, 31), day(2026, 1, 1)},
      {TodoRepeat::Weekly, day(2024, 2, 26), day(2024, 2, 27), day(2024, 3, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_todo_day(c.on) + " / " + format_todo_day(c.today));
    EXPECT_EQ(format_todo_day(next_repeat_day(c.repeat, c.on, c.today)), format_todo_day(c.want));
  }
}

TEST_F(TodoDays, LocalTimesAcrossDaylightSaving) {
  // Clocks go 02:00 -> 03:00 on 2025-03-09 and 02:00 -> 01:00 on 2025-11-02.
  const TodoZone eastern = todo_zone("EST5EDT,M3.2.0,M11.1.0");
  ASSERT_TRUE(eastern);
  EXPECT_EQ(local_instant_ms(eastern.get(), day(2025, 3, 9), 2 * 60 + 30), utc_ms(day(2025, 3, 9), 7, 0));
  EXPECT_EQ(local_instant_ms(eastern.get(), day(2025, 3, 9), 1 * 60 + 59), utc_ms(day(2025, 3, 9), 6, 59));
  EXPECT_EQ(local_instant_ms(eastern.get(), day(2025, 11, 2), 1 * 60 + 30), utc_ms(day(2025, 11, 2), 5, 30));
  EXPECT_EQ(local_instant_ms(eastern.get(), day(2025, 7, 1), 9 * 60), utc_ms(day(2025, 7, 1), 13, 0));
  EXPECT_EQ(local_instant_ms(eastern.get(), day(2025, 1, 1), 9 * 60), utc_ms(day(2025, 1, 1), 14, 0));

  // The last hour of 2025-03-09 is skipped: 23:00 -> 00:00 of the next day.
  const TodoZone late = todo_zone("AAA0BBB-1,M3.2.0/23,M11.1.0");
  ASSERT_TRUE(late);
  EXPECT_EQ(local_instant_ms(late.get(), day(2025, 3, 9), 23 * 60 + 30), std::nullopt);
  EXPECT_EQ(local_instant_ms(late.get(), day(2025, 3, 9), 22 * 60 + 59), utc_ms(day(2025, 3, 9), 22, 59));
}

TEST_F(TodoDays, ClockReadingAndAlerts) {
  const TodoZone tokyo = todo_zone("JST-9");
  // 2025-03-09 20:00 UTC is already 2025-03-10 in Tokyo.
  const TodoClock clock = todo_clock_at(utc_ms(day(2025, 3, 9), 20, 0), tokyo);
  EXPECT_EQ(format_todo_day(clock.today), "2025-03-10");
  EXPECT_EQ(todo_clock_at(-5, nullptr).now_ms, 0);

  // 05:00 in Tokyo is the reading's moment exactly: not after it.
  EXPECT_EQ(todo_alert_at("2025-03-10", "05:00", clock), std::nullopt);
  EXPECT_EQ(todo_alert_at("2025-03-10", "05:01", clock), utc_ms(day(2025, 3, 9), 20, 1));
  EXPECT_EQ(todo_alert_at("2025-03-10", std::nullopt, clock), std::nullopt);
  EXPECT_EQ(todo_alert_at(std::nullopt, "09:00", clock), std::nullopt);
  EXPECT_EQ(todo_alert_at("2025-03-xx", "09:00", clock), std::nullopt);
}

}  // namespace
}  // namespace tovel
