#include "focus/log.hpp"

#include "focus/focus_fixture.hpp"

#include <gtest/gtest.h>

namespace tovel::focus_test {
namespace {

using FocusStats = FocusFixture;

std::int64_t day(const char* key) { return *focus_parse_day(key); }

TEST_F(FocusStats, EmptyHistoryGivesZeroRowsEndingToday) {
  const json state = focus_state(app_);
  for (const char* key : {"today", "todayMinutes", "weekCount", "weekMinutes", "streak", "longest"})
    EXPECT_EQ(state[key], 0) << key;
  EXPECT_EQ(state["sessions"], json::array());
  EXPECT_EQ(state["weekSessions"], json::array());
  ASSERT_EQ(state["week"].size(), 7u);
  ASSERT_EQ(state["month"].size(), 30u);
  EXPECT_EQ(state["week"][0], (json{{"day", "2026-03-04"}, {"count", 0}, {"minutes", 0}}));
  EXPECT_EQ(state["week"][6]["day"], "2026-03-10");
  EXPECT_EQ(state["month"][0]["day"], "2026-02-09");
  EXPECT_EQ(state["month"][29]["day"], "2026-03-10");
  EXPECT_EQ(state["phase"], "idle");
  EXPECT_TRUE(state["pausedLeft"].is_null());
  EXPECT_EQ(state["now"], now_.load());
}

TEST_F(FocusStats, SessionsOfTheDayAndTheWeek) {
  Store s;
  s.days = {{"2026-03-10", 1}, {"2026-03-05", 2}};
  s.log = {{"2026-03-10", 500, 25, true},  {"2026-03-10", 100, 10, false}, {"2026-03-05", 50, 50, true},
           {"2026-03-03", 40, 30, true},   {"2026-03-12", 700, 20, true}};
  save_focus_store(dir_.path(), s);
  const json state = focus_state(app_);
  EXPECT_EQ(state["sessions"], json::parse(R"([{"at":100,"minutes":10,"done":false},{"at":500,"minutes":25,"done":true}])"));
  EXPECT_EQ(state["today"], 1);
  EXPECT_EQ(state["todayMinutes"], 35);
  EXPECT_EQ(state["week"][6], (json{{"day", "2026-03-10"}, {"count", 1}, {"minutes", 35}}));
  EXPECT_EQ(state["weekCount"], 3);
  EXPECT_EQ(state["weekMinutes"], 85);
  // A day written later than today (a wrong clock) is in the week's list,
  // though in no row.
  EXPECT_EQ(state["weekSessions"], json::parse(R"([{"at":50,"minutes":50},{"at":100,"minutes":10},
    {"at":500,"minutes":25},{"at":700,"minutes":20}])"));
}

TEST_F(FocusStats, StreakAndLongestRuns) {
  struct Case {
    std::map<std::string, std::uint32_t> days;
    const char* today;
    std::uint32_t streak, longest;
  };
  const std::vector<Case> cases = {
      {{{"2026-03-01", 1}, {"2026-03-02", 2}, {"2026-03-03", 1}, {"2026-03-05", 1}}, "2026-03-06", 1, 3},
      {{{"2026-03-01", 1}, {"2026-03-02", 2}, {"2026-03-03", 1}}, "2026-03-06", 0, 3},
      {{{"2026-03-04", 1}, {"2026-03-05", 1}, {"2026-03-06", 1}}, "2026-03-06", 3, 3},
      {{{"2026-03-01", 1}, {"2026-03-02", 0}, {"2026-03-03", 1}}, "2026-03-03", 1, 1},
      {{{"2026-02-28", 1}, {"2026-03-01", 1}, {"2026-13-01", 1}, {"not a day", 4}}, "2026-03-02", 2, 2},
      {{{"2025-12-31", 1}, {"2026-01-01", 1}}, "2026-01-01", 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(focus_streak(day(c.today), c.days), c.streak) << c.today << " " << c.days.size();
    EXPECT_EQ(focus_longest(c.days), c.longest) << c.today << " " << c.days.size();
  }
}

TEST_F(FocusStats, TheLogKeepsTheNewestEntriesAndTheDaysKeepEveryCount) {
  Store s;
  for (std::size_t i = 0; i < kFocusLogLimit; ++i) record_focus_session(s, {"2026-01-01", std::int64_t(i), 25, true});
  record_focus_session(s, {"2026-03-10", 99'999, 10, false});
  ASSERT_EQ(s.log.size(), kFocusLogLimit);
  EXPECT_EQ(s.log.front().at, 1);
  EXPECT_EQ(s.log.back().at, 99'999);
  EXPECT_EQ(s.days.at("2026-01-01"), kFocusLogLimit);
  EXPECT_EQ(s.days.count("2026-03-10"), 0u);  // given up: not counted

  // The same trim through a finished phase of the timer.
  save_focus_store(dir_.path(), s);
  focus_start(app_, 1);
  now_ += kMinuteMs;
  focus_tick(app_);
  const Store after = load_focus_store(dir_.path());
  ASSERT_EQ(after.log.size(), kFocusLogLimit);
  EXPECT_EQ(after.log.front().at, 2);
  EXPECT_EQ(after.days.at("2026-01-01"), kFocusLogLimit);
  EXPECT_EQ(after.days.at("2026-03-10"), 1u);
}

TEST_F(FocusStats, AFocusEndingAfterLocalMidnightCountsOnTheNewDate) {
  offset_ = 8 * 3'600'000;  // UTC+8: 23:40 local is 15:40 UTC
  now_ = day("2026-03-10") * 86'400'000 + 15 * 3'600'000 + 40 * kMinuteMs;
  focus_start(app_, 25);
  now_ += 25 * kMinuteMs;
  focus_tick(app_);
  const json state = focus_state(app_);
  EXPECT_EQ(state["week"][6], (json{{"day", "2026-03-11"}, {"count", 1}, {"minutes", 25}}));
  EXPECT_EQ(state["week"][5]["minutes"], 0);
  EXPECT_EQ(state["streak"], 1);
}

TEST_F(FocusStats, DayKeysRoundTripAndRefuseOtherTexts) {
  EXPECT_EQ(focus_day_key(0), "1970-01-01");
  EXPECT_EQ(focus_day_key(*focus_parse_day("2024-02-29")), "2024-02-29");
  for (const char* bad : {"2023-02-29", "2026-3-01", "2026-03-1x", "20260301", " 2026-03-01"})
    EXPECT_EQ(focus_parse_day(bad), std::nullopt) << bad;
  EXPECT_EQ(focus_local_day(-1), -1);  // the day before the epoch, not day 0
}

}  // namespace
}  // namespace tovel::focus_test
