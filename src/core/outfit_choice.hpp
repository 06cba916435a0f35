// The outfit schedule rules and the user's outfit choice for one pet: the
// records with their JSON readers and writers. settings.json keeps one
// choice per pet and a pet's wardrobe keeps its own rules. Only the shape is
// read here; what their content must meet is checked where the wardrobe is.
#pragma once

#include "core/json_io.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tovel {

// Members in their declared order, which is also the array form's order and
// the written order. Absent optional members are left out when written.

// A local time of day, "HH:MM" each; `to` before `from` runs across midnight.
struct OutfitTimeRange {
  std::string from;
  std::string to;
  bool operator==(const OutfitTimeRange&) const = default;
};

// Calendar days of any year, "MM-DD" each; `to` before `from` runs across
// the turn of the year.
struct OutfitDateRange {
  std::string from;
  std::string to;
  bool operator==(const OutfitDateRange&) const = default;
};

struct OutfitScheduleWhen {
  std::optional<OutfitTimeRange> time;
  std::optional<std::vector<std::string>> days;  // "sun" ... "sat"
  std::optional<OutfitDateRange> dates;
  bool operator==(const OutfitScheduleWhen&) const = default;
};

struct OutfitScheduleRule {
  std::string outfit;  // an outfit id of the wardrobe, or "default"
  OutfitScheduleWhen when;
  std::optional<bool> enabled;  // false: paused; absent or true: on
  bool operator==(const OutfitScheduleRule&) const = default;
};

// The user's outfit choice for one pet. An absent schedule and an empty one
// are different values.
struct PetWardrobePreference {
  std::optional<std::string> outfit;
  std::optional<std::vector<OutfitScheduleRule>> schedule;
  bool operator==(const PetWardrobePreference&) const = default;
};

// Object or array form; unknown keys skipped.
ReadError read_value(const json& value, OutfitTimeRange& out);
ReadError read_value(const json& value, OutfitDateRange& out);
ReadError read_value(const json& value, OutfitScheduleWhen& out);
ReadError read_value(const json& value, OutfitScheduleRule& out);
ReadError read_value(const json& value, PetWardrobePreference& out);

// Always the object form.
ordered_json time_range_json(const OutfitTimeRange& range);
ordered_json date_range_json(const OutfitDateRange& range);
ordered_json schedule_when_json(const OutfitScheduleWhen& when);
ordered_json schedule_rule_json(const OutfitScheduleRule& rule);
ordered_json schedule_rules_json(const std::vector<OutfitScheduleRule>& rules);
ordered_json wardrobe_preference_json(const PetWardrobePreference& preference);

}  // namespace tovel
