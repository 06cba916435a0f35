// The focus timer's statistics: how sessions enter the log and the days map,
// and FocusState, the one answer of every focus command and the state that
// focus-changed carries.
#pragma once

#include "focus/focus.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tovel {

// Appends the session, keeps the newest kFocusLogLimit entries, and counts a
// finished one on its day.
void record_focus_session(Store& store, const Session& session);

// One row per day for the n days up to `today` (days since 1970-01-01),
// oldest first: {day, count, minutes}.
json focus_day_rows(int n, std::int64_t today, const std::map<std::string, std::uint32_t>& days,
                    const std::vector<Session>& log);

// The run of days with focus that reaches today, or yesterday while today has
// none yet; and the longest run of consecutive days in the map.
std::uint32_t focus_streak(std::int64_t today, const std::map<std::string, std::uint32_t>& days);
std::uint32_t focus_longest(const std::map<std::string, std::uint32_t>& days);

// The timer, the settings and the statistics, made fresh.
json focus_state(App& app);

}  // namespace tovel
