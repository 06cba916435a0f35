#include "reminders/schedule.hpp"

#include "core/locale.hpp"
#include "platform/timezone.hpp"
#include "core/zone_time.hpp"

#include <glib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

namespace tovel {

namespace {

namespace chr = std::chrono;

constexpr std::uint64_t kMaxSeconds = 9223372036854775;  // seconds whose milliseconds fit an i64
constexpr std::int64_t kDayMs = 86'400'000;

// ---- Reading ----

constexpr std::array<std::string_view, 4> kScheduleKinds = {"once", "interval", "daily", "weekly"};

// The members each kind allows, `kind` included.
std::span<const std::string_view> members_of(std::string_view kind) {
  static constexpr std::array<std::string_view, 3> once = {"kind", "at", "after_seconds"};
  static constexpr std::array<std::string_view, 2> interval = {"kind", "seconds"};
  static constexpr std::array<std::string_view, 4> daily = {"kind", "hour", "minute", "zone"};
  static constexpr std::array<std::string_view, 5> weekly = {"kind", "weekdays", "hour", "minute", "zone"};
  if (kind == "once") return once;
  if (kind == "interval") return interval;
  if (kind == "daily") return daily;
  return weekly;
}

// A whole number: not negative, written without fraction or exponent, and
// at most `limit`.
ReadError read_whole(const json& value, std::uint64_t limit, std::string_view wanted, std::uint64_t& out) {
  // Values built in code hold small numbers as signed integers.
  if (value.is_number_integer()) {
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return invalid_value(value, wanted);
    const std::uint64_t number = value.get<std::uint64_t>();
    if (number > limit) return invalid_value(value, wanted);
    out = number;
    return std::nullopt;
  }
  return invalid_type(value, wanted);
}

ReadError read_u32(const json& value, std::uint32_t& out) {
  std::uint64_t number = 0;
  if (auto error = read_whole(value, std::numeric_limits<std::uint32_t>::max(), "u32", number)) return error;
  out = static_cast<std::uint32_t>(number);
  return std::nullopt;
}

ReadError read_u64(const json& value, std::uint64_t& out) {
  return read_whole(value, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

// A required member: missing is refused.
const json* member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// An optional member: absent and null both read as none.
const json* optional_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && !value->is_null() ? value : nullptr;
}

ReadError read_optional_text(const json& object, std::string_view key, std::optional<std::string>& out) {
  out.reset();
  const json* value = optional_member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) return invalid_type(*value, "a string");
  out = value->get<std::string>();
  return std::nullopt;
}

ReadError read_clock(const json& object, std::uint32_t& hour, std::uint32_t& minute) {
  const json* h = member(object, "hour");
  if (!h) return missing_field("hour");
  if (auto error = read_u32(*h, hour)) return error;
  const json* m = member(object, "minute");
  if (!m) return missing_field("minute");
  return read_u32(*m, minute);
}

ReadError read_variant(const json& value, std::string_view kind, Schedule& out) {
  if (kind == "once") {
    Schedule::Once once;
    if (auto error = read_optional_text(value, "at", once.at)) return error;
    if (const json* after = optional_member(value, "after_seconds")) {
      std::uint64_t seconds = 0;
      if (auto error = read_u64(*after, seconds)) return error;
      once.after_seconds = seconds;
    }
    out.rule = std::move(once);
    return std::nullopt;
  }
  if (kind == "interval") {
    Schedule::Interval interval;
    const json* seconds = member(value, "seconds");
    if (!seconds) return missing_field("seconds");
    if (auto error = read_u64(*seconds, interval.seconds)) return error;
    out.rule = interval;
    return std::nullopt;
  }
  if (kind == "daily") {
    Schedule::Daily daily;
    if (auto error = read_clock(value, daily.hour, daily.minute)) return error;
    if (auto error = read_optional_text(value, "zone", daily.zone)) return error;
    out.rule = std::move(daily);
    return std::nullopt;
  }
  Schedule::Weekly weekly;
  const json* days = member(value, "weekdays");
  if (!days) return missing_field("weekdays");
  if (!days->is_array()) return invalid_type(*days, "a sequence");
  for (const json& day : *days) {
    std::uint32_t number = 0;
    if (auto error = read_u32(day, number)) return error;
    weekly.weekdays.push_back(number);
  }
  if (auto error = read_clock(value, weekly.hour, weekly.minute)) return error;
  if (auto error = read_optional_text(value, "zone", weekly.zone)) return error;
  out.rule = std::move(weekly);
  return std::nullopt;
}

// ---- Time zones ----

// GLib zone handles, released on scope exit.
struct ZoneUnref {
  void operator()(GTimeZone* zone) const { g_time_zone_unref(zone); }
};
using ZoneHandle = std::unique_ptr<GTimeZone, ZoneUnref>;

std::filesystem::path zoneinfo_dir() {
  if (const char* dir = std::getenv("TZDIR"); dir && *dir) return dir;
  return "/usr/share/zoneinfo";
}

// Opens the zone of an exact IANA name: a compiled zone file of the system's
// database. Names that GLib would read otherwise (offsets, POSIX rules,
// absolute paths) and anything that climbs out of the database are refused.
ZoneHandle open_zone(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == ':') return nullptr;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return nullptr;
    start = end + 1;
  }
  const std::filesystem::path file = zoneinfo_dir() / std::string(name);
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return nullptr;
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, 4) || std::string_view(magic, 4) != "TZif") return nullptr;
  return ZoneHandle(g_time_zone_new_identifier(file.c_str()));
}


// ---- Calendar ----

constexpr std::int64_t kFirstDay = chr::sys_days(chr::year(-32767) / 1 / 1).time_since_epoch().count();
constexpr std::int64_t kLastDay = chr::sys_days(chr::year(32767) / 12 / 31).time_since_epoch().count();

bool in_calendar(std::int64_t day) { return day >= kFirstDay && day <= kLastDay; }

// 1 = Monday ... 7 = Sunday.
unsigned iso_weekday(std::int64_t day) {
  return chr::weekday(chr::sys_days(chr::days(day))).iso_encoding();
}

// ---- RFC 3339 ----

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// Reads "YYYY-MM-DD(T|t| )HH:MM:SS[.fraction](Z|z|±HH:MM)" into milliseconds;
// digits of the fraction past the milliseconds are dropped.
std::optional<std::int64_t> read_rfc3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day))
    return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (!digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return std::nullopt;
  const chr::year_month_day date{chr::year(year), chr::month(static_cast<unsigned>(month)),
                                 chr::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (at - first < 3) millis = millis * 10 + (text[at] - '0');
      ++at;
    }
    if (at == first) return std::nullopt;
    for (std::size_t n = at - first; n < 3; ++n) millis *= 10;
  }
  if (at >= text.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int off_hour, off_minute;
    if (!digits(text, at + 1, 2, off_hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, off_minute) || off_hour > 23 || off_minute > 59)
      return std::nullopt;
    offset = (off_hour * 3600 + off_minute * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t days = chr::sys_days(date).time_since_epoch().count();
  const std::int64_t seconds = days * 86'400 + hour * 3600 + minute * 60 + second - offset;
  return seconds * 1000 + millis;
}

// ---- Occurrences ----

std::optional<std::string> period_ms(std::uint64_t seconds, std::int64_t& out) {
  if (seconds < 1 || seconds > kMaxSeconds) return host_message("host.intervalBad");
  out = static_cast<std::int64_t>(seconds) * 1000;
  return std::nullopt;
}

std::optional<std::string> add_ms(std::int64_t a, std::int64_t b, std::int64_t& out) {
  if (__builtin_add_overflow(a, b, &out)) return host_message("host.timeRange");
  return std::nullopt;
}

std::optional<std::string> once_next(const Schedule::Once& once, std::int64_t now, std::int64_t& out) {
  if (once.at.has_value() == once.after_seconds.has_value()) return host_message("host.onceEither");
  if (once.after_seconds) {
    std::int64_t delay = 0;
    if (auto error = period_ms(*once.after_seconds, delay)) return error;
    return add_ms(now, delay, out);
  }
  const std::optional<std::int64_t> at = read_rfc3339(*once.at);
  if (!at) return host_message("host.onceNeeds");
  if (*at <= now) return host_message("host.mustBeFuture");
  out = *at;
  return std::nullopt;
}

// The first wall-clock hour:minute after `now` in the rule's zone, on any
// date when `weekdays` is empty, else on those days of the week only.
std::optional<std::string> wall_clock_next(std::uint32_t hour, std::uint32_t minute,
                                           const std::optional<std::string>& zone_name,
                                           const std::vector<std::uint32_t>* weekdays, std::int64_t now,
                                           std::string_view machine_zone, std::int64_t& out) {
  const std::string_view name = !zone_name || *zone_name == "local" ? machine_zone : std::string_view(*zone_name);
  const ZoneHandle zone = open_zone(name);
  if (!zone) return host_message("host.zoneBad");

  const std::int64_t now_seconds = floor_div(now, 1000);
  const std::int64_t today = floor_div(now_seconds + zone_offset_at(zone.get(), now_seconds), 86'400);
  if (!in_calendar(today)) return host_message("host.timeBad");
  if (hour > 23 || minute > 59) return host_message("host.clockBad");
  if (weekdays) {
    if (weekdays->empty()) return host_message("host.weekdayRange");
    for (const std::uint32_t day : *weekdays)
      if (day < 1 || day > 7) return host_message("host.weekdayRange");
  }

  for (std::int64_t d = 0; d <= 14; ++d) {
    const std::int64_t date = today + d;
    if (!in_calendar(date)) return host_message("host.dateRange");
    if (weekdays) {
      const unsigned weekday = iso_weekday(date);
      bool chosen = false;
      for (const std::uint32_t day : *weekdays) chosen = chosen || day == weekday;
      if (!chosen) continue;
    }
    // A time the clocks skip moves to the first minute that exists, within
    // three hours and the same date.
    std::optional<std::int64_t> found;
    for (std::int64_t k = 0; k <= 180 && !found; ++k) {
      const std::int64_t second_of_day = hour * 3600 + (minute + k) * 60;
      if (second_of_day >= 86'400) break;
      found = zone_wall_to_utc(zone.get(), date * 86'400 + second_of_day);
    }
    if (found && *found * 1000 > now) {
      out = *found * 1000;
      return std::nullopt;
    }
  }
  return host_message("host.noNext");
}

}  // namespace

ReadError read_schedule(const json& value, Schedule& out) {
  if (!value.is_object()) return invalid_type(value, "internally tagged enum Schedule");
  const json* kind = member(value, "kind");
  if (!kind) return missing_field("kind");
  if (!kind->is_string()) return invalid_type(*kind, "a string");
  const std::string& name = kind->get_ref<const std::string&>();
  bool known = false;
  for (const std::string_view candidate : kScheduleKinds) known = known || candidate == name;
  if (!known) return "unknown variant `" + name + "`, expected one of `once`, `interval`, `daily`, `weekly`";

  const std::span<const std::string_view> allowed = members_of(name);
  for (const auto& [key, ignored] : value.items()) {
    bool fits = false;
    for (const std::string_view candidate : allowed) fits = fits || candidate == key;
    if (!fits) return unknown_field(key, allowed.subspan(1));
  }
  Schedule read;
  if (auto error = read_variant(value, name, read)) return error;
  out = std::move(read);
  return std::nullopt;
}

ReadError read_schedule(std::string_view text, Schedule& out) {
  json value;
  if (auto error = parse_json(text, value)) return error;
  return read_schedule(value, out);
}

std::optional<std::string> write_schedule(const Schedule& schedule, std::string& out) {
  ordered_json value = ordered_json::object();
  const auto zone_value = [](const std::optional<std::string>& zone) {
    return zone ? ordered_json(*zone) : ordered_json(nullptr);
  };
  if (const auto* once = std::get_if<Schedule::Once>(&schedule.rule)) {
    value["kind"] = "once";
    if (once->at) value["at"] = *once->at;
    if (once->after_seconds) value["after_seconds"] = *once->after_seconds;
  } else if (const auto* interval = std::get_if<Schedule::Interval>(&schedule.rule)) {
    value["kind"] = "interval";
    value["seconds"] = interval->seconds;
  } else if (const auto* daily = std::get_if<Schedule::Daily>(&schedule.rule)) {
    value["kind"] = "daily";
    value["hour"] = daily->hour;
    value["minute"] = daily->minute;
    value["zone"] = zone_value(daily->zone);
  } else {
    const auto& weekly = std::get<Schedule::Weekly>(schedule.rule);
    value["kind"] = "weekly";
    value["weekdays"] = weekly.weekdays;
    value["hour"] = weekly.hour;
    value["minute"] = weekly.minute;
    value["zone"] = zone_value(weekly.zone);
  }
  try {
    out = value.dump();
  } catch (const nlohmann::json::exception& error) {
    return json_error_text(error);
  }
  return std::nullopt;
}

std::optional<std::string> machine_zone(std::string& out) {
  std::optional<std::string> name = system_zone_name();
  if (!name || name->empty()) return host_message("host.noZone");
  out = std::move(*name);
  return std::nullopt;
}

bool schedule_uses_local_zone(const Schedule& schedule) {
  const std::optional<std::string>* zone = nullptr;
  if (const auto* daily = std::get_if<Schedule::Daily>(&schedule.rule)) zone = &daily->zone;
  if (const auto* weekly = std::get_if<Schedule::Weekly>(&schedule.rule)) zone = &weekly->zone;
  return zone && (!zone->has_value() || **zone == "local");
}

std::optional<std::string> schedule_next_from(const Schedule& schedule, std::int64_t now, std::string_view machine_zone,
                                              std::int64_t& out) {
  if (const auto* once = std::get_if<Schedule::Once>(&schedule.rule)) return once_next(*once, now, out);
  if (const auto* interval = std::get_if<Schedule::Interval>(&schedule.rule)) {
    std::int64_t period = 0;
    if (auto error = period_ms(interval->seconds, period)) return error;
    return add_ms(now, period, out);
  }
  if (const auto* daily = std::get_if<Schedule::Daily>(&schedule.rule))
    return wall_clock_next(daily->hour, daily->minute, daily->zone, nullptr, now, machine_zone, out);
  const auto& weekly = std::get<Schedule::Weekly>(schedule.rule);
  return wall_clock_next(weekly.hour, weekly.minute, weekly.zone, &weekly.weekdays, now, machine_zone, out);
}

std::optional<std::string> schedule_next_after(const Schedule& schedule, std::int64_t anchor, std::int64_t now,
                                               std::string_view machine_zone, std::optional<std::int64_t>& out) {
  if (std::holds_alternative<Schedule::Once>(schedule.rule)) {
    out.reset();
    return std::nullopt;
  }
  if (const auto* interval = std::get_if<Schedule::Interval>(&schedule.rule)) {
    std::int64_t period = 0;
    if (auto error = period_ms(interval->seconds, period)) return error;
    std::int64_t elapsed = 0;
    if (__builtin_sub_overflow(now, anchor, &elapsed))
      elapsed = now > anchor ? std::numeric_limits<std::int64_t>::max() : 0;
    if (elapsed < 0) elapsed = 0;
    std::int64_t step = 0, next = 0;
    if (__builtin_mul_overflow(period, elapsed / period + 1, &step)) return host_message("host.timeRange");
    if (auto error = add_ms(anchor, step, next)) return error;
    out = next;
    return std::nullopt;
  }
  std::int64_t next = 0;
  if (auto error = schedule_next_from(schedule, now, machine_zone, next)) return error;
  out = next;
  return std::nullopt;
}

std::string rule_text_error() { return host_message("host.ruleBad"); }
std::string stored_rule_error() { return host_message("host.reminderRuleBad"); }

}  // namespace tovel
