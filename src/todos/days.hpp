// Days, times and repeats of to-dos: their text forms, the check of what a
// caller gives, the next day of a repeating to-do, and local wall-clock
// times turned into instants across daylight-saving changes. Nothing here
// touches the database.
//
// Days are local dates "%Y-%m-%d", times local times of day "%H:%M" (held
// as minutes since midnight), instants milliseconds since the Unix epoch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct _GTimeZone;

namespace tovel {

using TodoDay = std::chrono::sys_days;

enum class TodoRepeat { Daily, Weekdays, Weekly };

// A time zone's rules; null stands for UTC.
using TodoZone = std::shared_ptr<_GTimeZone>;
// A zone by identifier (an IANA name or a POSIX TZ rule), null when unknown.
TodoZone todo_zone(const std::string& identifier);
// The computer's zone as it is now.
TodoZone todo_system_zone();

// One reading of the clock for one to-do operation.
struct TodoClock {
  TodoDay today;
  std::int64_t now_ms = 0;
  // A local day and time (minutes since midnight) as an instant, or none.
  std::function<std::optional<std::int64_t>(TodoDay, int)> instant;
};

// A reading at `now_ms` in `zone`; todo_now reads the system clock and zone.
TodoClock todo_clock_at(std::int64_t now_ms, TodoZone zone);
TodoClock todo_now();

// Strict readers: one- or two-digit fields are taken, nothing may follow.
std::optional<TodoDay> parse_todo_day(std::string_view text);
std::optional<int> parse_todo_time(std::string_view text);
// "daily", "weekdays", "weekly" exactly.
std::optional<TodoRepeat> parse_todo_repeat(std::string_view text);
std::string format_todo_day(TodoDay day);
std::string format_todo_time(int minutes);
std::string_view todo_repeat_name(TodoRepeat repeat);

// A day, time and repeat as a caller gives them, or as they are stored.
struct TodoWhen {
  std::optional<std::string> day, time, repeat;
};

// Checks and normalises `when` in place; a time or repeat without a day
// puts it on `today`. The failure is host.todoWhenBad.
std::optional<std::string> parse_todo_when(TodoWhen& when, TodoDay today);

// The next day of a repeating to-do, after both `day` and `today`.
TodoDay next_repeat_day(TodoRepeat repeat, TodoDay day, TodoDay today);

// The instant at which the zone's clocks show `minutes` on `day`: a skipped
// time moves to the first existing minute after it (up to 3 hours, never
// past midnight), a repeated time takes its first occurrence.
std::optional<std::int64_t> local_instant_ms(_GTimeZone* zone, TodoDay day, int minutes);

// The alert of a to-do with this day and time: its instant when it lies
// strictly after the clock's now.
std::optional<std::int64_t> todo_alert_at(const std::optional<std::string>& day, const std::optional<std::string>& time,
                                          const TodoClock& clock);

}  // namespace tovel
