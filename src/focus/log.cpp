#include "focus/log.hpp"

#include <algorithm>

namespace tovel {

namespace {

std::uint32_t count_of(const std::map<std::string, std::uint32_t>& days, const std::string& key) {
  const auto found = days.find(key);
  return found == days.end() ? 0 : found->second;
}

std::uint64_t minutes_on(const std::vector<Session>& log, const std::string& key) {
  std::uint64_t sum = 0;
  for (const Session& s : log)
    if (s.day == key) sum += s.minutes;
  return sum;
}

// The entries that pass `keep`, ordered by their start; equal starts keep
// their log order.
template <class Keep>
std::vector<Session> sorted_entries(const std::vector<Session>& log, Keep keep) {
  std::vector<Session> out;
  for (const Session& s : log)
    if (keep(s)) out.push_back(s);
  std::stable_sort(out.begin(), out.end(), [](const Session& a, const Session& b) { return a.at < b.at; });
  return out;
}

}  // namespace

void record_focus_session(Store& store, const Session& session) {
  store.log.push_back(session);
  if (store.log.size() > kFocusLogLimit)
    store.log.erase(store.log.begin(), store.log.end() - static_cast<std::ptrdiff_t>(kFocusLogLimit));
  if (session.done) ++store.days[session.day];
}

json focus_day_rows(int n, std::int64_t today, const std::map<std::string, std::uint32_t>& days,
                    const std::vector<Session>& log) {
  json rows = json::array();
  for (int i = n - 1; i >= 0; --i) {
    const std::string key = focus_day_key(today - i);
    rows.push_back(json{{"day", key}, {"count", count_of(days, key)}, {"minutes", minutes_on(log, key)}});
  }
  return rows;
}

std::uint32_t focus_streak(std::int64_t today, const std::map<std::string, std::uint32_t>& days) {
  auto has_focus = [&](std::int64_t day) { return count_of(days, focus_day_key(day)) > 0; };
  std::int64_t d = has_focus(today) ? today : today - 1;
  std::uint32_t streak = 0;
  while (has_focus(d)) {
    ++streak;
    --d;
  }
  return streak;
}

std::uint32_t focus_longest(const std::map<std::string, std::uint32_t>& days) {
  std::uint32_t longest = 0, run = 0;
  // The day before, when it counted; a plain pair keeps GCC from a false
  // warning about an unset optional.
  bool counted = false;
  std::int64_t previous = 0;
  for (const auto& [key, count] : days) {
    const auto date = focus_parse_day(key);
    if (!date) continue;
    if (count == 0) {
      counted = false;
      continue;
    }
    run = counted && *date == previous + 1 ? run + 1 : 1;
    longest = std::max(longest, run);
    counted = true;
    previous = *date;
  }
  return longest;
}

json focus_state(App& app) {
  const Timer timer = focus_timer_copy(app);
  const Store store = load_focus_store(focus_brain_dir(app));
  const std::int64_t now = focus_now_ms();
  const std::int64_t today = focus_local_day(now);
  const std::string key = focus_day_key(today);
  const std::string week_start = focus_day_key(today - 6);

  json sessions = json::array();
  for (const Session& s : sorted_entries(store.log, [&](const Session& s) { return s.day == key; }))
    sessions.push_back(json{{"at", s.at}, {"minutes", s.minutes}, {"done", s.done}});
  json week_sessions = json::array();
  for (const Session& s : sorted_entries(store.log, [&](const Session& s) { return s.day >= week_start; }))
    week_sessions.push_back(json{{"at", s.at}, {"minutes", s.minutes}});

  json week = focus_day_rows(7, today, store.days, store.log);
  std::uint64_t week_count = 0, week_minutes = 0;
  for (const json& row : week) {
    week_count += row["count"].get<std::uint64_t>();
    week_minutes += row["minutes"].get<std::uint64_t>();
  }

  json state = json::object();
  state["phase"] = focus_phase_name(timer.phase);
  state["endsAt"] = timer.endsAt;
  state["length"] = timer.length;
  state["pausedLeft"] = timer.pausedLeft ? json(*timer.pausedLeft) : json(nullptr);
  state["round"] = timer.round;
  state["longBreak"] = timer.longBreak;
  state["settings"] = json::parse(focus_settings_json(store.settings).dump());
  state["now"] = now;
  state["sessions"] = std::move(sessions);
  state["today"] = count_of(store.days, key);
  state["todayMinutes"] = minutes_on(store.log, key);
  state["week"] = std::move(week);
  state["weekCount"] = week_count;
  state["weekMinutes"] = week_minutes;
  state["weekSessions"] = std::move(week_sessions);
  state["month"] = focus_day_rows(30, today, store.days, store.log);
  state["streak"] = focus_streak(today, store.days);
  state["longest"] = focus_longest(store.days);
  return state;
}

}  // namespace tovel
