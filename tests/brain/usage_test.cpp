#include "brain/usage.hpp"

#include "brain/companion.hpp"
#include "core/database.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace tovel;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A moment of local time, whatever the zone the tests run in.
Clock::time_point local(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

class Usage : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovel-usage-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    now_ = local(2025, 3, 7, 12, 0, 0);
    headless::set_usage_clock([this] { return now_; });
  }
  void TearDown() override {
    headless::set_usage_clock({});
    fs::remove_all(dir_);
  }

  std::optional<std::string> report(const json& params) {
    json answer = "unset";
    auto error = usage_record(dir_, "host.usage", params, 0, answer);
    if (!error) {
      EXPECT_EQ(answer, nullptr);
    }
    return error;
  }
  json budget(std::uint64_t limit, const json& params) {
    json answer;
    EXPECT_EQ(usage_record(dir_, "host.budget", params, limit, answer), std::nullopt);
    return answer;
  }
  json summary() {
    json out;
    EXPECT_EQ(usage_summary(dir_, out), std::nullopt);
    return out;
  }

  fs::path dir_;
  Clock::time_point now_;
};

const json kZero = {{"tokens", 0},          {"cacheRead", 0},       {"costUsd", 0},
                    {"missingTokens", false}, {"missingCache", false}, {"missingCost", false}};

TEST_F(Usage, DayKeyFollowsTheLocalCalendar) {
  now_ = local(2025, 3, 7, 23, 59, 59);
  EXPECT_EQ(usage_today(), "2025-03-07");
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(usage_today(), "2025-03-08");
}

TEST_F(Usage, ReportsAddUpPerDayAndMonth) {
  now_ = local(2025, 3, 31, 23, 59, 59);
  ASSERT_EQ(report({{"purpose", "chat"}, {"tokens", 100}, {"cacheRead", 40}, {"cost", 0.25}}), std::nullopt);
  ASSERT_EQ(report({{"purpose", "review"}, {"tokens", 50}, {"cacheRead", 0}, {"cost", 0}}), std::nullopt);
  json totals = summary();
  EXPECT_EQ(totals["today"], (json{{"tokens", 150}, {"cacheRead", 40}, {"costUsd", 0.25},
                                  {"missingTokens", false}, {"missingCache", false}, {"missingCost", false}}));
  EXPECT_EQ(totals["month"], totals["today"]);

  // A second later it is a new day and a new month.
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(summary(), (json{{"today", kZero}, {"month", kZero}}));
  ASSERT_EQ(report({{"purpose", "translate"}, {"tokens", 7}}), std::nullopt);
  now_ = local(2025, 4, 2, 8, 0, 0);
  ASSERT_EQ(report({{"purpose", "vision"}, {"tokens", 3}, {"cacheRead", 1}, {"cost", 0.5}}), std::nullopt);
  totals = summary();
  EXPECT_EQ(totals["today"]["tokens"], 3);
  EXPECT_EQ(totals["month"]["tokens"], 10);
  EXPECT_EQ(totals["month"]["cacheRead"], 1);
  EXPECT_EQ(totals["month"]["missingCache"], true);  // the day before reported none
  EXPECT_EQ(totals["month"]["missingCost"], true);
  EXPECT_EQ(totals["today"]["missingCost"], false);
}

TEST_F(Usage, MissingFiguresStayNullUntilReportedAndMarkTheDay) {
  ASSERT_EQ(report({{"purpose", "chat"}}), std::nullopt);
  json today = summary()["today"];
  EXPECT_EQ(today["tokens"], nullptr);
  EXPECT_EQ(today["cacheRead"], nullptr);
  EXPECT_EQ(today["costUsd"], nullptr);
  EXPECT_EQ(today["missingTokens"], true);

  // Unusable costs are not reported rather than refused.
  ASSERT_EQ(report({{"purpose", "chat"}, {"tokens", nullptr}, {"cost", "0.5"}}), std::nullopt);
  ASSERT_EQ(report({{"purpose", "chat"}, {"cacheRead", 1234}, {"cost", 0.001}}), std::nullopt);
  // The last report carries every figure but a usable cost: the marks stay.
  ASSERT_EQ(report({{"purpose", "chat"}, {"tokens", 100}, {"cacheRead", 0}, {"cost", -1}}), std::nullopt);
  today = summary()["today"];
  EXPECT_EQ(today["tokens"], 100);
  EXPECT_EQ(today["missingTokens"], true);
  EXPECT_EQ(today["cacheRead"], 1234);
  EXPECT_EQ(today["missingCache"], true);
  EXPECT_EQ(today["costUsd"], 0.001);
  EXPECT_EQ(today["missingCost"], true);
}

TEST_F(Usage, BadReportsAreRefusedAndWriteNothing) {
  const json refused_purpose[] = {json::object(), json(nullptr), json{{"purpose", "Chat"}},
                                  json{{"purpose", 1}}, json{{"purpose", "memory"}, {"tokens", 1}}};
  for (const json& params : refused_purpose) EXPECT_EQ(report(params), "未知用量分类") << params.dump();

  const json bad_counts[] = {json(-1), json(1.5), json(100.0), json("1"), json(true), json::array()};
  for (const json& count : bad_counts) {
    EXPECT_EQ(report({{"purpose", "chat"}, {"tokens", count}}), "token 数无效") << count.dump();
    EXPECT_EQ(report({{"purpose", "chat"}, {"tokens", 1}, {"cacheRead", count}}), "token 数无效") << count.dump();
  }
  EXPECT_EQ(summary(), (json{{"today", kZero}, {"month", kZero}}));
}

// Counts too large to add up are held to the largest a page reads exactly,
// in every report, every day and the month: the figures and the daily limit
// keep working for the rest of the month.
TEST_F(Usage, HugeCountsSaturateInsteadOfOverflowing) {
  constexpr std::int64_t kMost = 9007199254740991;
  for (int day = 1; day <= 3; ++day) {
    now_ = local(2025, 3, day, 12, 0, 0);
    for (const json& count : {json(9223372036854775807LL), json(18446744073709551615ULL), json(kMost)})
      ASSERT_EQ(report({{"purpose", "chat"}, {"tokens", count}, {"cacheRead", count}}), std::nullopt) << count;
  }
  ASSERT_EQ(report({{"purpose", "chat"}, {"tokens", 5}}), std::nullopt);
  const json totals = summary();
  EXPECT_EQ(totals["today"]["tokens"], kMost);
  EXPECT_EQ(totals["today"]["cacheRead"], kMost);
  EXPECT_EQ(totals["month"]["tokens"], kMost);
  EXPECT_EQ(budget(1000, {{"warn", false}}), (json{{"reached", true}, {"warn", false}}));
}

TEST_F(Usage, LimitWarnsOncePerDay) {
  ASSERT_EQ(report({{"purpose", "chat"}, {"tokens", 999}}), std::nullopt);
  const json below = {{"reached", false}, {"warn", false}};
  const json warned = {{"reached", true}, {"warn", true}};
  const json quiet = {{"reached", true}, {"warn", false}};
  EXPECT_EQ(budget(1000, {{"warn", true}}), below);
  EXPECT_TRUE(usage_within_limit(dir_, 1000));

  ASSERT_EQ(report({{"purpose", "chat"}, {"tokens", 1}}), std::nullopt);
  EXPECT_EQ(budget(1000, {{"warn", false}}), quiet);  // asking without warn records nothing
  EXPECT_FALSE(usage_within_limit(dir_, 1000));
  EXPECT_EQ(budget(1000, {{"warn", true}}), warned);
  EXPECT_EQ(budget(1000, {{"warn", true}}), quiet);
  EXPECT_EQ(budget(1000, {{"warn", "yes"}}), quiet);
  EXPECT_EQ(budget(1000, nullptr), quiet);
  EXPECT_TRUE(usage_within_limit(dir_, 1001));

  // The next day starts from nothing and may warn again.
  now_ = local(2025, 3, 8, 0, 0, 0);
  EXPECT_EQ(budget(1000, {{"warn", true}}), below);
  ASSERT_EQ(report({{"purpose", "scheduled"}, {"tokens", 5000}}), std::nullopt);
  EXPECT_EQ(budget(1000, {{"warn", true}}), warned);

  // An explicit day is measured on its own.
  UsageBudget past;
  ASSERT_EQ(usage_budget(dir_, "2025-03-07", 1000, true, past), std::nullopt);
  EXPECT_TRUE(past.reached);
  EXPECT_FALSE(past.warn);
}

TEST_F(Usage, NoLimitNeverOpensTheDatabase) {
  EXPECT_EQ(budget(0, {{"warn", true}}), (json{{"reached", false}, {"warn", false}}));
  EXPECT_TRUE(usage_within_limit(dir_, 0));
  EXPECT_FALSE(fs::exists(dir_ / "usage.sqlite3"));
}

TEST_F(Usage, FirstLayoutIsCarriedOverOnce) {
  {
    Database db;
    ASSERT_EQ(open_database(dir_ / "usage.sqlite3", db), std::nullopt);
    ASSERT_EQ(db.exec("CREATE TABLE totals(day TEXT NOT NULL,purpose TEXT NOT NULL,tokens INTEGER NOT NULL,"
                      "cost REAL NOT NULL,unknown INTEGER NOT NULL,PRIMARY KEY(day,purpose));"
                      "INSERT INTO totals VALUES('2025-03-01','chat',100,0.5,0),('2025-03-01','vision',50,0,1),"
                      "('2025-03-02','chat',10,0,1),('2025-03-03','chat',20,0,0);"),
              std::nullopt);
  }
  const json month = summary()["month"];
  EXPECT_EQ(month, (json{{"tokens", 180}, {"cacheRead", nullptr}, {"costUsd", 0.5},
                         {"missingTokens", false}, {"missingCache", true}, {"missingCost", true}}));

  auto rows = [&] {
    Database db;
    EXPECT_EQ(open_database(dir_ / "usage.sqlite3", db), std::nullopt);
    Statement query;
    EXPECT_EQ(db.prepare("SELECT group_concat(day||':'||coalesce(tokens,'-')||':'||coalesce(cost_usd,'-')||':'||"
                         "missing_cost,' ') FROM (SELECT * FROM daily_usage ORDER BY day)",
                         query),
              std::nullopt);
    bool has_row = false;
    EXPECT_EQ(query.step(has_row), std::nullopt);
    std::string text = query.column_text(0);
    Statement version;
    EXPECT_EQ(db.prepare("PRAGMA user_version", version), std::nullopt);
    EXPECT_EQ(version.step(has_row), std::nullopt);
    return text + " v" + std::to_string(version.column_int(0));
  };
  const std::string migrated = "2025-03-01:150:0.5:1 2025-03-02:10:-:1 2025-03-03:20:0.0:0 v1";
  EXPECT_EQ(rows(), migrated);

  // A later first-layout row is not carried over again.
  {
    Database db;
    ASSERT_EQ(open_database(dir_ / "usage.sqlite3", db), std::nullopt);
    ASSERT_EQ(db.exec("INSERT INTO totals VALUES('2025-03-04','chat',1,0,0)"), std::nullopt);
  }
  summary();
  EXPECT_EQ(rows(), migrated);
}

TEST_F(Usage, ConcurrentReportsAreAllCounted) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([this] {
      for (int i = 0; i < 10; ++i) {
        json answer;
        EXPECT_EQ(usage_record(dir_, "host.usage", {{"purpose", "chat"}, {"tokens", 5}}, 0, answer), std::nullopt);
        EXPECT_EQ(usage_record(dir_, "host.budget", {{"warn", true}}, 1, answer), std::nullopt);
      }
    });
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(summary()["today"]["tokens"], 4 * 10 * 5);
  // All those warning requests let exactly one warning through.
  UsageBudget after;
  ASSERT_EQ(usage_budget(dir_, usage_today(), 1, true, after), std::nullopt);
  EXPECT_FALSE(after.warn);
}

TEST_F(Usage, CommandAnswersTheCompanionFoldersSummary) {
  App app(AppConfig{});
  CommandCall without{app, "companion_usage", "hub", json::object()};
  EXPECT_FALSE(cmd_companion_usage(without).ok);

  app.manage<Companion>(CompanionLoaded{dir_, companion_settings_default()});
  ASSERT_EQ(report({{"purpose", "chat"}, {"tokens", 12}}), std::nullopt);
  CommandCall call{app, "companion_usage", "hub", json::object()};
  const CommandResult result = cmd_companion_usage(call);
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_EQ(result.value["today"]["tokens"], 12);
  EXPECT_EQ(result.value["month"]["tokens"], 12);
}

TEST_F(Usage, DamagedDatabaseFailsWithItsTextAndClosesTheGate) {
  fixtures::write(dir_ / "usage.sqlite3", std::string(4096, 'x'));
  json answer;
  const auto error = usage_record(dir_, "host.usage", {{"purpose", "chat"}, {"tokens", 1}}, 0, answer);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("not a database"), std::string::npos) << *error;
  EXPECT_EQ(usage_record(dir_, "host.budget", {{"warn", true}}, 10, answer), error);
  EXPECT_EQ(usage_summary(dir_, answer), error);
  EXPECT_FALSE(usage_within_limit(dir_, 10));
  EXPECT_EQ(fixtures::read(dir_ / "usage.sqlite3"), std::string(4096, 'x'));

  // A missing folder is an error too, not a crash.
  EXPECT_FALSE(usage_within_limit(dir_ / "missing", 10));
}

}  // namespace
