#include "brain/usage.hpp"

#include "brain/companion.hpp"
#include "core/database.hpp"


#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>
#include <utility>

namespace tovel {

namespace {

namespace fs = std::filesystem;

// The first layout kept one row per day and purpose; it is still created so
// that an old file and a new one look alike before the migration.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS totals(day TEXT NOT NULL,purpose TEXT NOT NULL,tokens INTEGER NOT NULL,"
    "cost REAL NOT NULL,unknown INTEGER NOT NULL,PRIMARY KEY(day,purpose));"
    "CREATE TABLE IF NOT EXISTS warnings(day TEXT PRIMARY KEY);";

// Layout 1: one row per day; a figure stays NULL until a report carries it,
// and a missing_ flag marks a day on which some report lacked it.
constexpr const char* kMigrateToDaily =
    "CREATE TABLE IF NOT EXISTS daily_usage(day TEXT PRIMARY KEY,tokens INTEGER,cache_read INTEGER,cost_usd REAL,"
    "missing_tokens INTEGER NOT NULL,missing_cache INTEGER NOT NULL,missing_cost INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO daily_usage(day,tokens,cache_read,cost_usd,missing_tokens,missing_cache,missing_cost) "
    "SELECT day,sum(tokens),NULL,sum(CASE WHEN unknown=0 OR cost>0 THEN cost END),0,1,max(unknown>0) "
    "FROM totals GROUP BY day;"
    "PRAGMA user_version=1;";

// Counts stop at the largest integer a page's number holds exactly. A report
// is held to it at the door and every sum is too, so that no total can
// overflow and stop the day's or the month's figures for good; a garbage
// count then simply reaches the daily limit.
// The statements take it as parameter ?9.
constexpr std::int64_t kMaxTokens = 9007199254740991;

constexpr const char* kRecord =
    "INSERT INTO daily_usage VALUES(?1,?2,?3,?4,?2 IS NULL,?3 IS NULL,?4 IS NULL) ON CONFLICT(day) DO UPDATE SET "
    "tokens=CASE WHEN tokens IS NULL AND excluded.tokens IS NULL THEN NULL "
    "ELSE min(coalesce(tokens,0)+coalesce(excluded.tokens,0),?9) END,"
    "cache_read=CASE WHEN cache_read IS NULL AND excluded.cache_read IS NULL THEN NULL "
    "ELSE min(coalesce(cache_read,0)+coalesce(excluded.cache_read,0),?9) END,"
    "cost_usd=CASE WHEN cost_usd IS NULL AND excluded.cost_usd IS NULL THEN NULL "
    "ELSE coalesce(cost_usd,0)+coalesce(excluded.cost_usd,0) END,"
    "missing_tokens=max(missing_tokens,excluded.missing_tokens),"
    "missing_cache=max(missing_cache,excluded.missing_cache),"
    "missing_cost=max(missing_cost,excluded.missing_cost)";

constexpr const char* kPurposes[] = {"chat", "vision", "review", "scheduled", "translate", "proactive"};

std::mutex clock_mutex;
std::function<std::chrono::system_clock::time_point()> clock_override;

std::chrono::system_clock::time_point now() {
  std::lock_guard lock(clock_mutex);
  return clock_override ? clock_override() : std::chrono::system_clock::now();
}

std::optional<std::string> user_version(Database& db, std::int64_t& out) {
  Statement statement;
  if (auto error = db.prepare("PRAGMA user_version", statement)) return error;
  bool has_row = false;
  if (auto error = statement.step(has_row)) return error;
  out = has_row ? statement.column_int(0) : 0;
  return std::nullopt;
}

// Opens usage.sqlite3 and brings a first-layout file to layout 1. The
// version is read again inside the transaction, so two first opens at once
// migrate only once; a failed migration leaves the version at 0 for the
// next open to try again.
std::optional<std::string> usage_open(const fs::path& brain_dir, Database& db) {
  DatabaseOptions options;
  options.busy_timeout_ms = 5000;
  options.schema = kSchema;
  if (auto error = open_database(brain_dir / "usage.sqlite3", db, options)) return error;
  std::int64_t version = 0;
  if (auto error = user_version(db, version)) return error;
  if (version != 0) return std::nullopt;
  return transaction_immediate(db, [&]() -> std::optional<std::string> {
    if (auto error = user_version(db, version)) return error;
    if (version != 0) return std::nullopt;
    return db.exec(kMigrateToDaily);
  });
}

// A token count of a report: absent or null is not reported; otherwise a
// non-negative integer, held to kMaxTokens.
bool read_count(const json& params, const char* key, std::optional<std::int64_t>& out) {
  out.reset();
  if (!params.is_object()) return true;
  auto found = params.find(key);
  if (found == params.end() || found->is_null()) return true;
  if (found->is_number_unsigned()) {
    out = static_cast<std::int64_t>(std::min<std::uint64_t>(found->get<std::uint64_t>(), kMaxTokens));
    return true;
  }
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    out = std::min(found->get<std::int64_t>(), kMaxTokens);
    return true;
  }
  return false;
}

// A cost that cannot be used counts as not reported: prices are optional
// and a bad one is no reason to lose the token count.
std::optional<double> read_cost(const json& params) {
  if (!params.is_object()) return std::nullopt;
  auto found = params.find("cost");
  if (found == params.end() || !found->is_number()) return std::nullopt;
  const double cost = found->get<double>();
  if (!std::isfinite(cost) || cost < 0) return std::nullopt;
  return cost;
}

std::optional<std::string> record_usage(const fs::path& brain_dir, const json& params) {
  const std::string day = usage_today();
  const json* purpose = params.is_object() && params.contains("purpose") ? &params["purpose"] : nullptr;
  bool known = false;
  if (purpose && purpose->is_string())
    for (const char* name : kPurposes) known = known || purpose->get_ref<const std::string&>() == name;
  if (!known) return "未知用量分类";

  std::optional<std::int64_t> tokens, cache_read;
  if (!read_count(params, "tokens", tokens) || !read_count(params, "cacheRead", cache_read)) return "token 数无效";
  const std::optional<double> cost = read_cost(params);

  Database db;
  if (auto error = usage_open(brain_dir, db)) return error;
  Statement statement;
  if (auto error = db.prepare(kRecord, statement)) return error;
  statement.bind_text(1, day).bind_int(9, kMaxTokens);
  tokens ? statement.bind_int(2, *tokens) : statement.bind_null(2);
  cache_read ? statement.bind_int(3, *cache_read) : statement.bind_null(3);
  cost ? statement.bind_double(4, *cost) : statement.bind_null(4);
  return statement.run();
}

std::optional<std::string> range_totals(Database& db, const std::string& from, const std::string& to, json& out) {
  Statement statement;
  // Days of an earlier version may hold any count; each is held to the
  // limit before the sum, which then cannot overflow either.
  if (auto error = db.prepare("SELECT count(*),min(sum(min(tokens,?9)),?9),min(sum(min(cache_read,?9)),?9),"
                              "sum(cost_usd),max(missing_tokens),max(missing_cache),max(missing_cost) "
                              "FROM daily_usage WHERE day BETWEEN ?1 AND ?2",
                              statement))
    return error;
  statement.bind_text(1, from).bind_text(2, to).bind_int(9, kMaxTokens);
  bool has_row = false;
  if (auto error = statement.step(has_row)) return error;
  if (!has_row || statement.column_int(0) == 0) {
    out = json{{"tokens", 0},          {"cacheRead", 0},       {"costUsd", 0},
               {"missingTokens", false}, {"missingCache", false}, {"missingCost", false}};
    return std::nullopt;
  }
  auto count = [&](int column) { return statement.column_null(column) ? json(nullptr) : json(statement.column_int(column)); };
  out = json{{"tokens", count(1)},
             {"cacheRead", count(2)},
             {"costUsd", statement.column_null(3) ? json(nullptr) : json(statement.column_double(3))},
             {"missingTokens", statement.column_int(4) != 0},
             {"missingCache", statement.column_int(5) != 0},
             {"missingCost", statement.column_int(6) != 0}};
  return std::nullopt;
}

}  // namespace

std::string usage_today() {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now());
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::optional<std::string> usage_budget(const fs::path& brain_dir, std::string_view day, std::uint64_t daily_limit,
                                        bool warn, UsageBudget& out) {
  if (daily_limit == 0) {
    out = UsageBudget{};
    return std::nullopt;
  }
  Database db;
  if (auto error = usage_open(brain_dir, db)) return error;
  UsageBudget budget;
  auto error = transaction_immediate(db, [&]() -> std::optional<std::string> {
    Statement total;
    if (auto failed = db.prepare("SELECT coalesce(min(tokens,?9),0) FROM daily_usage WHERE day=?1", total))
      return failed;
    total.bind_text(1, day).bind_int(9, kMaxTokens);
    bool has_row = false;
    if (auto failed = total.step(has_row)) return failed;
    const std::int64_t sum = has_row ? total.column_int(0) : 0;
    budget.reached = static_cast<std::uint64_t>(sum < 0 ? 0 : sum) >= daily_limit;
    if (!budget.reached || !warn) return std::nullopt;
    // The primary key lets exactly one warning through per day.
    Statement insert;
    if (auto failed = db.prepare("INSERT OR IGNORE INTO warnings VALUES(?)", insert)) return failed;
    insert.bind_text(1, day);
    if (auto failed = insert.run()) return failed;
    budget.warn = db.changes() > 0;
    return std::nullopt;
  });
  if (error) return error;
  out = budget;
  return std::nullopt;
}

std::optional<std::string> usage_record(const fs::path& brain_dir, std::string_view method, const json& params,
                                        std::uint64_t daily_limit, json& answer) {
  if (method == "host.usage") {
    if (auto error = record_usage(brain_dir, params)) return error;
    answer = nullptr;
    return std::nullopt;
  }
  if (method == "host.budget") {
    bool warn = false;
    if (params.is_object()) {
      auto found = params.find("warn");
      warn = found != params.end() && found->is_boolean() && found->get<bool>();
    }
    UsageBudget budget;
    if (auto error = usage_budget(brain_dir, usage_today(), daily_limit, warn, budget)) return error;
    answer = json{{"reached", budget.reached}, {"warn", budget.warn}};
    return std::nullopt;
  }
  return "未知后台方法";
}

bool usage_within_limit(const fs::path& brain_dir, std::uint64_t daily_limit) {
  UsageBudget budget;
  if (usage_budget(brain_dir, usage_today(), daily_limit, false, budget)) return false;
  return !budget.reached;
}

std::optional<std::string> usage_summary(const fs::path& brain_dir, json& out) {
  const std::string today = usage_today();
  Database db;
  if (auto error = usage_open(brain_dir, db)) return error;
  json day, month;
  if (auto error = range_totals(db, today, today, day)) return error;
  if (auto error = range_totals(db, today.substr(0, 8) + "01", today, month)) return error;
  out = json{{"today", std::move(day)}, {"month", std::move(month)}};
  return std::nullopt;
}

CommandResult cmd_companion_usage(CommandCall& call) {
  Companion* companion = call.app.try_state<Companion>();
  if (!companion)
    return CommandResult::failure("state `Companion` is not managed for command `" + std::string(call.name) + "`");
  json summary;
  if (auto error = usage_summary(companion->brain_dir, summary)) return CommandResult::failure(*error);
  return CommandResult::success(std::move(summary));
}

}  // namespace tovel

namespace tovel::headless {

void set_usage_clock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lock(clock_mutex);
  clock_override = std::move(clock);
}

}  // namespace tovel::headless
