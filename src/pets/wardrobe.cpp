/*
 * Holds the rules for a pet's outfits, schedules, activities and gaze anchor, together with their
 * JSON form. The read_value overloads map JSON to records, the validators judge the values and
 * return a normalised copy, and the writers turn records back into JSON. Outfits come before
 * whatever refers to them: their ids form the known set against which schedule rules, activities
 * and saved preferences are checked. Validators stop at the first failure and return its text,
 * leaving `out` as it was.
 */
#include "pets/wardrobe.hpp"

#include "core/text.hpp"

#include "core/image.hpp"
#include "pets/pet.hpp"
#include "pets/sprite_sheet.hpp"

#include <array>
#include <cmath>

namespace tovel {
namespace {

constexpr std::size_t kMaxIdLength = 32;
// Compared with the scalar_count of the trimmed name, not with its length in bytes.
constexpr std::size_t kMaxDisplayName = 40;
constexpr std::uint64_t kMaxActivityStripBytes = 4'194'304;

// The order matters: week_days returns its result in the order of this table.
constexpr std::array<std::string_view, 7> kWeekDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
// February has 29 days because a month-day carries no year, so "02-29" has to be accepted.
constexpr std::array<int, 12> kMonthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// std::string and std::string_view cannot be joined with + in C++20, so messages that mix them are
// built here.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

// The alphabet of outfit and activity ids and of every outfit reference.
bool is_id(std::string_view id) {
  // Ids become parts of file names such as outfits/<id>.webp, so neither a dot nor a slash is
  // allowed. '-' and '_' may not come first, and capitals are refused: "red-2" passes, "-red" and
  // "Red" do not.
  if (id.empty() || id.size() > kMaxIdLength) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(id[0])) return false;
  for (char c : id.substr(1))
    if (!lower_or_digit(c) && c != '_' && c != '-') return false;
  return true;
}

// "default" (the pet's own look) or an id of one of the known outfits.
bool names_known_look(std::string_view reference, const OutfitIds& known) {
  // "default" passes even when `known` is empty, so a pet without a wardrobe can still have
  // activities for its own look.
  return reference == "default" || (is_id(reference) && known.contains(reference));
}

// The display name as stored, or nothing when it is out of bounds.
std::optional<std::string> display_name(std::string_view name) {
  // The length is measured after trimming, so a name of nothing but white space counts as empty
  // and is refused.
  std::string trimmed = trim_white_space(name);
  const std::size_t length = scalar_count(trimmed);
  if (length < 1 || length > kMaxDisplayName) return std::nullopt;
  return trimmed;
}

// The caller must make sure that text[at + 1] exists. `value` changes only on success.
bool two_digits(std::string_view text, std::size_t at, int& value) {
  const char high = text[at], low = text[at + 1];
  if (high < '0' || high > '9' || low < '0' || low > '9') return false;
  value = (high - '0') * 10 + (low - '0');
  return true;
}

// "HH:MM" of a 24-hour clock.
bool is_time_of_day(std::string_view text) {
  // The length test comes first and keeps the later reads in range. "7:05" fails by its length,
  // "24:00" by its hour.
  int hour = 0, minute = 0;
  return text.size() == 5 && text[2] == ':' && two_digits(text, 0, hour) && two_digits(text, 3, minute) &&
         hour <= 23 && minute <= 59;
}

// Each named day once, in week order; nothing when the list is empty or
// holds anything but the seven names.
std::optional<std::vector<std::string>> week_days(const std::vector<std::string>& days) {
  if (days.empty()) return std::nullopt;
  // One flag per day removes duplicates and sorts at once: {"wed", "sun", "wed"} sets flags 3 and
  // 0 and comes out as {"sun", "wed"}. Names must match exactly, so a single "Sun" makes the whole
  // list fail.
  std::array<bool, 7> named{};
  for (const std::string& day : days) {
    bool found = false;
    for (std::size_t i = 0; i < kWeekDays.size(); ++i)
      if (day == kWeekDays[i]) named[i] = found = true;
    if (!found) return std::nullopt;
  }
  std::vector<std::string> ordered;
  for (std::size_t i = 0; i < kWeekDays.size(); ++i)
    if (named[i]) ordered.emplace_back(kWeekDays[i]);
  return ordered;
}


// For the activity "nap" and the outfit "red" the own form names activities/nap.webp and the other
// activities/nap.red.webp. Keep it in step with the stem that validate_activity_animation builds.
RuleError activity_path_error(std::string_view activity, std::string_view outfit, bool own) {
  if (own)
    return cat({"Pet activity spritesheetPath must be activities/", activity, ".webp or activities/", activity,
                ".png"});
  return cat({"Pet activity spritesheetPath must be activities/", activity, ".", outfit, ".webp or activities/",
              activity, ".", outfit, ".png"});
}

}  // namespace

// ---- Readers ----

ReadError read_value(const json& value, PetOutfit& out) {
  // The readers in this section apply none of the limits or id rules, so a record that was read
  // still has to go through its validator.
  return RecordReader(value, "PetOutfit")
      .required("id", out.id)
      .required("displayName", out.displayName)
      .required("spritesheetPath", out.spritesheetPath)
      .field("sleepStrip", out.sleepStrip)
      .finish();
}

ReadError read_value(const json& value, PetWardrobe& out) {
  return RecordReader(value, "PetWardrobe").required("outfits", out.outfits).field("schedule", out.schedule).finish();
}

ReadError read_value(const json& value, PetActivityAnimation& out) {
  return RecordReader(value, "PetActivityAnimation")
      .required("outfitId", out.outfitId)
      .required("spritesheetPath", out.spritesheetPath)
      .required("frameCount", out.frameCount)
      .required("fps", out.fps)
      .finish();
}

ReadError read_value(const json& value, PetActivity& out) {
  return RecordReader(value, "PetActivity")
      .required("id", out.id)
      .required("displayName", out.displayName)
      .required("outfitId", out.outfitId)
      .required("spritesheetPath", out.spritesheetPath)
      .required("frameCount", out.frameCount)
      .required("fps", out.fps)
      .field("outfitVariants", out.outfitVariants)
      .finish();
}

ReadError read_value(const json& value, GazeAnchor& out) {
  return RecordReader(value, "GazeAnchor").required("x", out.x).required("y", out.y).finish();
}

// Reads into a record that is thrown away, since only the error matters. Whether the outfits named
// in it exist is for validate_wardrobe_pref, which has the pet at hand.
ReadError check_pet_wardrobe_preference_record(const json& value) {
  RecordReader::PageScope page;
  PetWardrobePreference ignored;
  return read_value(value, ignored);
}

// ---- Writers ----

ordered_json outfit_json(const PetOutfit& outfit) {
  ordered_json out = ordered_json::object();
  out["id"] = outfit.id;
  out["displayName"] = outfit.displayName;
  out["spritesheetPath"] = outfit.spritesheetPath;
  // An absent strip leaves the member out instead of writing null.
  if (outfit.sleepStrip) out["sleepStrip"] = *outfit.sleepStrip;
  return out;
}

ordered_json wardrobe_json(const PetWardrobe& wardrobe) {
  ordered_json outfits = ordered_json::array();
  for (const PetOutfit& outfit : wardrobe.outfits) outfits.push_back(outfit_json(outfit));
  ordered_json out = ordered_json::object();
  out["outfits"] = std::move(outfits);
  // Written even when there are no rules, unlike the optional members of the other records.
  out["schedule"] = schedule_rules_json(wardrobe.schedule);
  return out;
}

ordered_json activity_animation_json(const PetActivityAnimation& animation) {
  ordered_json out = ordered_json::object();
  out["outfitId"] = animation.outfitId;
  out["spritesheetPath"] = animation.spritesheetPath;
  out["frameCount"] = animation.frameCount;
  out["fps"] = animation.fps;
  return out;
}

ordered_json activity_json(const PetActivity& activity) {
  ordered_json out = ordered_json::object();
  out["id"] = activity.id;
  out["displayName"] = activity.displayName;
  out["outfitId"] = activity.outfitId;
  out["spritesheetPath"] = activity.spritesheetPath;
  out["frameCount"] = activity.frameCount;
  out["fps"] = activity.fps;
  // A list that is present but empty would be written as []. validate_activities turns such a list
  // into an absent one, so normalised records do not show it.
  if (activity.outfitVariants) {
    ordered_json variants = ordered_json::array();
    for (const PetActivityAnimation& variant : *activity.outfitVariants)
      variants.push_back(activity_animation_json(variant));
    out["outfitVariants"] = std::move(variants);
  }
  return out;
}

ordered_json gaze_anchor_json(const GazeAnchor& anchor) { return {{"x", anchor.x}, {"y", anchor.y}}; }

// ---- Activity strips ----

std::vector<ActivityStrip> activity_animations(const PetActivity& activity) {
  // The activity's own strip comes first, then the variants in their listed order.
  std::vector<ActivityStrip> strips{{activity.spritesheetPath, activity.frameCount}};
  if (activity.outfitVariants)
    for (const PetActivityAnimation& variant : *activity.outfitVariants)
      strips.push_back({variant.spritesheetPath, variant.frameCount});
  return strips;
}

// ---- Outfits and schedules ----

OutfitIds wardrobe_outfit_ids(const std::optional<PetWardrobe>& wardrobe) {
  // Without a wardrobe the set is empty. "default" is not added, because names_known_look accepts
  // it by itself.
  OutfitIds ids;
  if (wardrobe)
    for (const PetOutfit& outfit : wardrobe->outfits) ids.insert(outfit.id);
  return ids;
}

RuleError check_outfit_id(std::string_view id) {
  // Both words have a meaning of their own in a preference: "auto" is no fixed choice, "default"
  // the pet's own look. An outfit with either id could not be chosen by its id.
  if (!is_id(id) || id == "auto" || id == "default") return cat({"Pet wardrobe outfit id is invalid: ", id});
  return std::nullopt;
}

RuleError check_outfit_sleep_path(std::string_view id, const std::optional<std::string>& sleepStrip,
                                  std::optional<std::string>& out) {
  // An absent strip passes. One that is given must be named after the outfit: for "red",
  // outfits/red-sleep.png or outfits/red-sleep.webp.
  if (sleepStrip && *sleepStrip != cat({"outfits/", id, "-sleep.png"}) &&
      *sleepStrip != cat({"outfits/", id, "-sleep.webp"}))
    return cat({"Pet wardrobe outfit sleepStrip must be outfits/", id, "-sleep.png or outfits/", id, "-sleep.webp"});
  out = sleepStrip;
  return std::nullopt;
}

RuleError validate_outfit(const PetOutfit& outfit, PetOutfit& out) {
  const std::string& id = outfit.id;
  if (auto error = check_outfit_id(id)) return error;
  std::optional<std::string> name = display_name(outfit.displayName);
  if (!name) return "Pet wardrobe outfit displayName is invalid: " + id;
  // The id fixes the path up to the extension, so a record cannot point outside outfits/ or at the
  // sheet of another id.
  if (outfit.spritesheetPath != "outfits/" + id + ".webp" && outfit.spritesheetPath != "outfits/" + id + ".png")
    return "Pet wardrobe outfit spritesheetPath must be outfits/" + id + ".webp or outfits/" + id + ".png";
  std::optional<std::string> sleep;
  if (auto error = check_outfit_sleep_path(id, outfit.sleepStrip, sleep)) return error;
  // Only the display name can differ from the input, because it was trimmed.
  out = PetOutfit{id, std::move(*name), outfit.spritesheetPath, std::move(sleep)};
  return std::nullopt;
}

RuleError validate_wardrobe(const PetWardrobe& wardrobe, PetWardrobe& out) {
  if (wardrobe.outfits.empty() || wardrobe.outfits.size() > kMaxOutfits)
    return std::string("Pet wardrobe must list between 1 and 16 outfits");
  PetWardrobe result;
  // Filled completely by the first loop before any rule is looked at, so a rule may name any
  // outfit of the list, whatever its position.
  OutfitIds ids;
  for (const PetOutfit& outfit : wardrobe.outfits) {
    PetOutfit checked;
    if (auto error = validate_outfit(outfit, checked)) return error;
    if (!ids.insert(checked.id).second) return "Pet wardrobe outfit id is duplicated: " + checked.id;
    result.outfits.push_back(std::move(checked));
  }
  if (wardrobe.schedule.size() > kMaxScheduleRules) return std::string("Pet wardrobe schedule must have at most 32 rules");
  for (const OutfitScheduleRule& rule : wardrobe.schedule) {
    OutfitScheduleRule checked;
    if (auto error = validate_schedule_rule(rule, ids, checked)) return error;
    result.schedule.push_back(std::move(checked));
  }
  out = std::move(result);
  return std::nullopt;
}

// Serves the wardrobe's own rules and those of a saved preference alike. Each condition is judged
// only when present, and at least one must be there.
RuleError validate_schedule_rule(const OutfitScheduleRule& rule, const OutfitIds& known, OutfitScheduleRule& out) {
  if (!names_known_look(rule.outfit, known)) return "Pet wardrobe schedule references an unknown outfit: " + rule.outfit;
  const OutfitScheduleWhen& when = rule.when;
  // Only equal ends are refused. A `from` later than `to`, such as "22:00" to "06:00", is
  // accepted.
  if (when.time && (!is_time_of_day(when.time->from) || !is_time_of_day(when.time->to) || when.time->from == when.time->to))
    return std::string("Outfit schedule time must have different from/to values in HH:MM");
  std::optional<std::vector<std::string>> days;
  if (when.days) {
    days = week_days(*when.days);
    if (!days) return std::string("Outfit schedule days must be a non-empty list of sun..sat");
  }
  // Unlike times, equal ends are accepted here, so "12-24" to "12-24" passes. So does "12-20" to
  // "01-05", where `from` is the later date.
  if (when.dates && (!is_month_day(when.dates->from) || !is_month_day(when.dates->to)))
    return std::string("Outfit schedule dates must have from/to values in MM-DD");
  if (!when.time && !when.days && !when.dates) return std::string("Outfit schedule rule needs at least one condition");

  // Only a paused rule keeps the member: absent already means on.
  std::optional<bool> enabled;
  // Comparing an optional with false is true only when it holds false; an empty one compares
  // unequal. Writing !rule.enabled instead would also pause rules that lack the member.
  if (rule.enabled == false) enabled = false;
  out = OutfitScheduleRule{rule.outfit, OutfitScheduleWhen{when.time, std::move(days), when.dates}, enabled};
  return std::nullopt;
}

bool is_month_day(std::string_view text) {
  int month = 0, day = 0;
  if (text.size() != 5 || text[2] != '-' || !two_digits(text, 0, month) || !two_digits(text, 3, day)) return false;
  // The month is tested before it is used as an index, so "00-10" and "13-01" stop before
  // kMonthDays is read. "04-31" fails because April has 30 days.
  return month >= 1 && month <= 12 && day >= 1 && day <= kMonthDays[month - 1];
}

// ---- Activities ----

RuleError validate_activity_animation(std::string_view activity, std::string_view outfitId,
                                      std::string_view spritesheetPath, std::uint32_t frameCount, std::uint32_t fps,
                                      bool own, const OutfitIds& known, OutfitIds& used, PetActivityAnimation& out) {
  if (!names_known_look(outfitId, known))
    return cat({"Pet activity '", activity, "' references an unknown outfit: ", outfitId});
  // The caller passes the same `used` set for an activity's own strip and all its variants, so no
  // look gets two strips within one activity.
  if (!used.emplace(outfitId).second) return cat({"Pet activity '", activity, "' duplicates outfit: ", outfitId});
  // Ids cannot hold a dot, so the two forms never meet: activities/nap.red.webp can only be the
  // "red" variant of "nap", not the own strip of another activity.
  const std::string stem = own ? cat({"activities/", activity}) : cat({"activities/", activity, ".", outfitId});
  if (spritesheetPath != stem + ".webp" && spritesheetPath != stem + ".png")
    return activity_path_error(activity, outfitId, own);
  // The two ranges alone do not bound the duration: 4 frames at 12 fps last about 333 ms and 32
  // frames at 2 fps last 16000 ms, and the test further down refuses both. 12 frames at 1 fps last
  // exactly 12000 ms and pass.
  if (frameCount < 4 || frameCount > 32) return std::string("Pet activity frameCount must be between 4 and 32");
  if (fps < 1 || fps > 12) return std::string("Pet activity fps must be between 1 and 12");
  // frameCount * 1000 / fps within 1000..12000 ms, without rounding.
  if (frameCount < fps || std::uint64_t{frameCount} * 1000 > std::uint64_t{fps} * 12000)
    return std::string("Pet activity duration must be between 1000 and 12000 ms");
  out = PetActivityAnimation{std::string(outfitId), std::string(spritesheetPath), frameCount, fps};
  return std::nullopt;
}

RuleError validate_activities(const std::vector<PetActivity>& activities, const OutfitIds& known,
                              std::vector<PetActivity>& out) {
  if (activities.size() > kMaxActivities) return std::string("Pet activities must have at most 16 entries");
  std::vector<PetActivity> result;
  OutfitIds ids;
  for (const PetActivity& activity : activities) {
    const std::string& id = activity.id;
    if (!is_id(id)) return "Pet activity id is invalid: " + id;
    if (!ids.insert(id).second) return "Pet activity id is duplicated: " + id;
    std::optional<std::string> name = display_name(activity.displayName);
    if (!name) return "Pet activity displayName must be 1..=40 chars: " + id;

    // A fresh set for each activity: the same outfit may appear in several activities, but not
    // twice in one.
    OutfitIds used;
    PetActivityAnimation own;
    if (auto error = validate_activity_animation(id, activity.outfitId, activity.spritesheetPath, activity.frameCount,
                                                 activity.fps, true, known, used, own))
      return error;
    std::vector<PetActivityAnimation> variants;
    if (activity.outfitVariants) {
      if (activity.outfitVariants->size() > kMaxVariants)
        return std::string("Pet activity outfitVariants must have at most 16 entries");
      for (const PetActivityAnimation& variant : *activity.outfitVariants) {
        PetActivityAnimation checked;
        if (auto error = validate_activity_animation(id, variant.outfitId, variant.spritesheetPath,
                                                     variant.frameCount, variant.fps, false, known, used, checked))
          return error;
        variants.push_back(std::move(checked));
      }
    }
    PetActivity normalised{id, std::move(*name), own.outfitId, own.spritesheetPath, own.frameCount, own.fps,
                           std::nullopt};
    // An empty variant list ends up absent, so "no variants" has a single stored form.
    if (!variants.empty()) normalised.outfitVariants = std::move(variants);
    result.push_back(std::move(normalised));
  }
  out = std::move(result);
  return std::nullopt;
}

// Checks one activity that comes with an outfit package. It may target only `outfit`, and
// `variant` tells which path form it must use: activities/<id>.<outfit> when true, the plain
// activities/<id> when false.
RuleError validate_activity(const PetActivity& activity, std::string_view outfit, bool variant, PetActivity& out) {
  const std::string& id = activity.id;
  if (!is_id(id)) return "Pet activity id is invalid: " + id;
  std::optional<std::string> name = display_name(activity.displayName);
  if (!name) return "Pet activity displayName must be 1..=40 chars: " + id;
  if (activity.outfitId != outfit) return cat({"Outfit package activity '", id, "' must target outfit '", outfit, "'"});
  // A list that is present but empty is tolerated and dropped below.
  if (activity.outfitVariants && !activity.outfitVariants->empty())
    return cat({"Outfit package activity '", id, "' must only target outfit '", outfit, "'"});
  // The outfit was compared just above, so with this one-entry set the unknown-outfit test can
  // fail only when `outfit` is not a well-formed id.
  const OutfitIds known{std::string(outfit)};
  OutfitIds used;
  PetActivityAnimation checked;
  if (auto error = validate_activity_animation(id, activity.outfitId, activity.spritesheetPath, activity.frameCount,
                                               activity.fps, !variant, known, used, checked))
    return error;
  out = activity;
  out.displayName = std::move(*name);
  out.outfitVariants.reset();
  return std::nullopt;
}

RuleError check_activity_sheet(std::string_view bytes, std::uint32_t frameCount, std::string& format) {
  if (bytes.empty() || bytes.size() > kMaxActivityStripBytes) return std::string("Pet activity spritesheet size is invalid");
  if (frameCount < 4 || frameCount > 32) return std::string("Pet activity frameCount is out of range");
  const std::optional<ImageFormat> found = sniff_image_format(bytes);
  if (!found) return std::string("Pet activity spritesheet must be PNG or WebP");
  ImageHeader header;
  if (auto error = read_image_header(bytes, header)) return error;
  // The range test above must come first: with at most 32 frames the product is at most 6144 and
  // cannot overflow.
  const std::uint32_t width = frameCount * kCellWidth;
  if (header.width != width || header.height != kCellHeight)
    return "Pet activity strip must be " + std::to_string(width) + " x 208, got " + std::to_string(header.width) +
           " x " + std::to_string(header.height);
  // Decoded only to prove that the strip decodes; the pixels are dropped.
  RgbaImage image;
  if (auto error = decode_image(bytes, image)) return error;
  format = image_format_name(*found);
  return std::nullopt;
}

// ---- Gaze anchor and preferences ----

RuleError validate_gaze_anchor(const GazeAnchor& anchor, GazeAnchor& out) {
  // Both ends are allowed. Nothing is clamped, so 1.2 is refused and not turned into 1.
  auto fraction = [](double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; };
  if (!fraction(anchor.x) || !fraction(anchor.y))
    return std::string("gazeAnchor must contain finite normalized x and y in [0, 1]");
  out = anchor;
  return std::nullopt;
}

RuleError validate_activity_pref(const Pet& pet, const std::optional<std::vector<std::string>>& ids,
                                 std::optional<std::vector<std::string>>& out) {
  // Absent stays absent. An empty list is a different value and comes out as an empty list.
  if (!ids) {
    out.reset();
    return std::nullopt;
  }
  OutfitIds activities;
  if (pet.activities)
    for (const PetActivity& activity : *pet.activities) activities.insert(activity.id);
  std::vector<std::string> kept;
  OutfitIds seen;
  for (const std::string& id : *ids) {
    // For a pet without activities the set is empty, so any id is refused.
    if (!is_id(id) || !activities.contains(id)) return "Unknown pet activity: " + id;
    // The first mention sets the position and repeats are dropped without an error: {"nap", "run",
    // "nap"} becomes {"nap", "run"}.
    if (seen.insert(id).second) kept.push_back(id);
  }
  out = std::move(kept);
  return std::nullopt;
}

RuleError validate_wardrobe_pref(const Pet& pet, const std::optional<PetWardrobePreference>& preference,
                                 std::optional<PetWardrobePreference>& out) {
  if (!preference) {
    out.reset();
    return std::nullopt;
  }
  const OutfitIds known = wardrobe_outfit_ids(pet.wardrobe);
  PetWardrobePreference result;
  if (preference->outfit) {
    std::string outfit = trim_white_space(*preference->outfit);
    // Empty text and "auto" both mean no fixed outfit and are stored as an absent member. The trim
    // above makes "  " count as empty.
    const bool none = outfit.empty() || outfit == "auto";
    if (!none && outfit != "default" && !(is_id(outfit) && known.contains(outfit)))
      return "Unknown wardrobe outfit: " + outfit;
    if (!none) result.outfit = std::move(outfit);
  }
  if (preference->schedule) {
    if (preference->schedule->size() > kMaxScheduleRules) return std::string("Outfit schedule must have at most 32 rules");
    std::vector<OutfitScheduleRule> rules;
    for (const OutfitScheduleRule& rule : *preference->schedule) {
      OutfitScheduleRule checked;
      if (auto error = validate_schedule_rule(rule, known, checked)) return error;
      rules.push_back(std::move(checked));
    }
    // An empty list is stored as a schedule without rules, which is not the same as an absent
    // schedule.
    result.schedule = std::move(rules);
  }
  // A preference that says nothing is stored as none: an outfit of "auto" without a schedule
  // leaves `out` empty.
  if (!result.outfit && !result.schedule) out.reset();
  else out = std::move(result);
  return std::nullopt;
}

}  // namespace tovel
