#include "todos/days.hpp"

#include "core/locale.hpp"
#include "platform/timezone.hpp"
#include "core/zone_time.hpp"

#include <glib.h>

#include <cstdio>

namespace tovel {

namespace chr = std::chrono;

namespace {

// Reads one or two digits at `at`; `at` moves past them.
std::optional<int> small_number(std::string_view text, std::size_t& at, std::size_t max_digits) {
  std::size_t start = at;
  int value = 0;
  while (at < text.size() && at - start < max_digits && text[at] >= '0' && text[at] <= '9')
    value = value * 10 + (text[at++] - '0');
  if (at == start) return std::nullopt;
  return value;
}


TodoZone wrap_zone(GTimeZone* zone) { return TodoZone(zone, [](GTimeZone* z) { g_time_zone_unref(z); }); }

}  // namespace

TodoZone todo_zone(const std::string& identifier) {
  GTimeZone* zone = g_time_zone_new_identifier(identifier.c_str());
  return zone ? wrap_zone(zone) : nullptr;
}

TodoZone todo_system_zone() {
  if (const std::optional<std::string> name = system_zone_name())
    if (TodoZone zone = todo_zone(*name)) return zone;
  return wrap_zone(g_time_zone_new_local());
}

TodoClock todo_clock_at(std::int64_t now_ms, TodoZone zone) {
  TodoClock clock;
  clock.now_ms = now_ms < 0 ? 0 : now_ms;
  const std::int64_t seconds = floor_div(clock.now_ms, 1000);
  const std::int64_t local = seconds + zone_offset_at(zone.get(), seconds);
  clock.today = TodoDay(chr::days(floor_div(local, 86'400)));
  clock.instant = [zone](TodoDay day, int minutes) { return local_instant_ms(zone.get(), day, minutes); };
  return clock;
}

TodoClock todo_now() {
  const auto now = chr::system_clock::now().time_since_epoch();
  return todo_clock_at(chr::duration_cast<chr::milliseconds>(now).count(), todo_system_zone());
}

std::optional<TodoDay> parse_todo_day(std::string_view text) {
  std::size_t at = 0;
  const std::optional<int> year = small_number(text, at, 4);
  if (!year || at != 4 || at >= text.size() || text[at++] != '-') return std::nullopt;
  const std::optional<int> month = small_number(text, at, 2);
  if (!month || at >= text.size() || text[at++] != '-') return std::nullopt;
  const std::optional<int> day = small_number(text, at, 2);
  if (!day || at != text.size()) return std::nullopt;
  const chr::year_month_day date{chr::year(*year), chr::month(static_cast<unsigned>(*month)),
                                 chr::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return TodoDay(date);
}

std::optional<int> parse_todo_time(std::string_view text) {
  std::size_t at = 0;
  const std::optional<int> hour = small_number(text, at, 2);
  if (!hour || at >= text.size() || text[at++] != ':') return std::nullopt;
  const std::optional<int> minute = small_number(text, at, 2);
  if (!minute || at != text.size() || *hour > 23 || *minute > 59) return std::nullopt;
  return *hour * 60 + *minute;
}

std::optional<TodoRepeat> parse_todo_repeat(std::string_view text) {
  if (text == "daily") return TodoRepeat::Daily;
  if (text == "weekdays") return TodoRepeat::Weekdays;
  if (text == "weekly") return TodoRepeat::Weekly;
  return std::nullopt;
}

std::string format_todo_day(TodoDay day) {
  const chr::year_month_day date{day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

std::string format_todo_time(int minutes) {
  char text[24];
  std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
  return text;
}

std::string_view todo_repeat_name(TodoRepeat repeat) {
  switch (repeat) {
    case TodoRepeat::Daily: return "daily";
    case TodoRepeat::Weekdays: return "weekdays";
    case TodoRepeat::Weekly: return "weekly";
  }
  return "daily";
}

std::optional<std::string> parse_todo_when(TodoWhen& when, TodoDay today) {
  const std::string bad = host_message("host.todoWhenBad");
  const auto given = [](const std::optional<std::string>& text) { return text && !text->empty(); };

  if (!given(when.time)) {
    when.time.reset();
  } else if (const std::optional<int> minutes = parse_todo_time(*when.time)) {
    when.time = format_todo_time(*minutes);
  } else {
    return bad;
  }

  if (!given(when.repeat) || *when.repeat == "none") {
    when.repeat.reset();
  } else if (!parse_todo_repeat(*when.repeat)) {
    return bad;
  }

  if (!given(when.day)) {
    when.day.reset();
  } else if (const std::optional<TodoDay> day = parse_todo_day(*when.day)) {
    when.day = format_todo_day(*day);
  } else {
    return bad;
  }

  if (!when.day && (when.time || when.repeat)) when.day = format_todo_day(today);
  return std::nullopt;
}

TodoDay next_repeat_day(TodoRepeat repeat, TodoDay day, TodoDay today) {
  const TodoDay base = day > today ? day : today;
  switch (repeat) {
    case TodoRepeat::Daily:
      return base + chr::days(1);
    case TodoRepeat::Weekdays: {
      TodoDay next = base + chr::days(1);
      while (chr::weekday(next).iso_encoding() > 5) next += chr::days(1);
      return next;
    }
    case TodoRepeat::Weekly: {
      const std::int64_t weeks = (base - day).count() / 7 + 1;
      return day + chr::days(7 * weeks);
    }
  }
  return base + chr::days(1);
}

std::optional<std::int64_t> local_instant_ms(_GTimeZone* zone, TodoDay day, int minutes) {
  const std::int64_t midnight = static_cast<std::int64_t>(day.time_since_epoch().count()) * 86'400;
  for (int k = 0; k <= 180; ++k) {
    const int at = minutes + k;
    if (at >= 24 * 60) return std::nullopt;
    if (const std::optional<std::int64_t> utc = zone_wall_to_utc(zone, midnight + at * 60)) return *utc * 1000;
  }
  return std::nullopt;
}

std::optional<std::int64_t> todo_alert_at(const std::optional<std::string>& day, const std::optional<std::string>& time,
                                          const TodoClock& clock) {
  if (!day || !time) return std::nullopt;
  const std::optional<TodoDay> date = parse_todo_day(*day);
  const std::optional<int> minutes = parse_todo_time(*time);
  if (!date || !minutes || !clock.instant) return std::nullopt;
  const std::optional<std::int64_t> instant = clock.instant(*date, *minutes);
  if (!instant || *instant <= clock.now_ms) return std::nullopt;
  return instant;
}

}  // namespace tovel
