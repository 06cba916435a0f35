/*
 * Converts outfit schedules and a pet's outfit choice between JSON and the C++ records. Each
 * reader chains its members through a RecordReader, and the result of finish() is what the caller
 * gets. The writers build up from the time and date ranges through a rule's conditions and the
 * rule to the whole preference. No content is judged here, so a time such as "99:99" is still a
 * string and passes.
 */
#include "core/outfit_choice.hpp"

namespace tovel {

ReadError read_value(const json& value, OutfitTimeRange& out) {
  return RecordReader(value, "OutfitTimeRange").required("from", out.from).required("to", out.to).finish();
}

ReadError read_value(const json& value, OutfitDateRange& out) {
  return RecordReader(value, "OutfitDateRange").required("from", out.from).required("to", out.to).finish();
}

ReadError read_value(const json& value, OutfitScheduleWhen& out) {
  return RecordReader(value, "OutfitScheduleWhen")
      .field("time", out.time)
      .field("days", out.days)
      .field("dates", out.dates)
      .finish();
}

ReadError read_value(const json& value, OutfitScheduleRule& out) {
  return RecordReader(value, "OutfitScheduleRule")
      .required("outfit", out.outfit)
      .required("when", out.when)
      .field("enabled", out.enabled)
      .finish();
}

ReadError read_value(const json& value, PetWardrobePreference& out) {
  return RecordReader(value, "PetWardrobePreference")
      .field("outfit", out.outfit)
      .field("schedule", out.schedule)
      .finish();
}

// A braced list of pairs that each start with a string becomes an object, for example
// {"from":"22:00","to":"06:00"}.
ordered_json time_range_json(const OutfitTimeRange& range) { return {{"from", range.from}, {"to", range.to}}; }

ordered_json date_range_json(const OutfitDateRange& range) { return {{"from", range.from}, {"to", range.to}}; }

ordered_json schedule_when_json(const OutfitScheduleWhen& when) {
  // Starting from an explicit object makes a rule without conditions come out as {} and not as
  // null.
  ordered_json out = ordered_json::object();
  if (when.time) out["time"] = time_range_json(*when.time);
  if (when.days) out["days"] = *when.days;
  if (when.dates) out["dates"] = date_range_json(*when.dates);
  return out;
}

ordered_json schedule_rule_json(const OutfitScheduleRule& rule) {
  ordered_json out = ordered_json::object();
  out["outfit"] = rule.outfit;
  out["when"] = schedule_when_json(rule.when);
  if (rule.enabled) out["enabled"] = *rule.enabled;
  return out;
}

ordered_json schedule_rules_json(const std::vector<OutfitScheduleRule>& rules) {
  // The explicit array keeps an empty schedule as [], which wardrobe_preference_json can then tell
  // from an absent one, whose key it leaves out.
  ordered_json out = ordered_json::array();
  for (const OutfitScheduleRule& rule : rules) out.push_back(schedule_rule_json(rule));
  return out;
}

ordered_json wardrobe_preference_json(const PetWardrobePreference& preference) {
  ordered_json out = ordered_json::object();
  if (preference.outfit) out["outfit"] = *preference.outfit;
  if (preference.schedule) out["schedule"] = schedule_rules_json(*preference.schedule);
  return out;
}

}  // namespace tovel
