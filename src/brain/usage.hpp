// Model tokens used per local day, in usage.sqlite3 of the companion's
// folder, and the daily limit measured against them.
//
// The side-car reports every model call (host.usage) and asks before
// background work whether the day's budget is spent (host.budget). Each call
// opens its own connection; concurrent writers are ordered by SQLite.
#pragma once

#include "core/command.hpp"
#include "core/json_io.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Serves the side-car's host.usage (answer null) and host.budget (answer
// {reached, warn}; `warn` of the params is read as a boolean, else false).
// `daily_limit` is the limit in force, 0 for none. Returns the failure text
// and leaves `answer` alone on failure.
std::optional<std::string> usage_record(const std::filesystem::path& brain_dir, std::string_view method,
                                        const json& params, std::uint64_t daily_limit, json& answer);

struct UsageBudget {
  bool reached = false;
  bool warn = false;  // true only for the first warning request of a day once reached
};

// Measures the total of `day` against `daily_limit`; with `warn`, records the
// day's one warning once the limit is reached. A limit of 0 never touches
// the database.
std::optional<std::string> usage_budget(const std::filesystem::path& brain_dir, std::string_view day,
                                        std::uint64_t daily_limit, bool warn, UsageBudget& out);

// True while today's total is below the limit or there is no limit. A
// database that cannot be read counts as a reached limit. Never warns.
bool usage_within_limit(const std::filesystem::path& brain_dir, std::uint64_t daily_limit);

// {today, month} totals, each {tokens, cacheRead, costUsd, missingTokens,
// missingCache, missingCost}.
std::optional<std::string> usage_summary(const std::filesystem::path& brain_dir, json& out);

// companion_usage: the summary of the companion's folder.
CommandResult cmd_companion_usage(CommandCall& call);

// The local calendar date of now, "%Y-%m-%d".
std::string usage_today();

}  // namespace tovel

namespace tovel::headless {

// Replaces the clock that usage_today reads; an empty function restores the
// system clock. For tests of the day boundary.
void set_usage_clock(std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace tovel::headless
