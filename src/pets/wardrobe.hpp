// A pet's wardrobe, activities and gaze anchor: the records with their JSON
// readers and writers (the schedule rules and the user's outfit choice,
// which settings.json holds too, are in core/outfit_choice.hpp), and the
// rules their content must meet before a package, an outfit or a preference
// is accepted.
//
// The readers check only the JSON shape. The rule functions are pure: each
// returns nothing and sets `out` to a normalised copy, or returns one fixed
// English message (never translated, passed on by callers as it is). They
// read no files and take no lock; any thread may call them.
#pragma once

#include "core/text.hpp"

#include "core/json_io.hpp"
#include "core/outfit_choice.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct Pet;

// ---- Records ----
// Members in their declared order, which is also the array form's order and
// the written order. Absent optional members are left out when written.

struct PetOutfit {
  std::string id;
  std::string displayName;
  std::string spritesheetPath;
  std::optional<std::string> sleepStrip;
  bool operator==(const PetOutfit&) const = default;
};

struct PetWardrobe {
  std::vector<PetOutfit> outfits;            // required when read
  std::vector<OutfitScheduleRule> schedule;  // absent reads as empty; always written
  bool operator==(const PetWardrobe&) const = default;
};

// One look of an activity: the strip drawn for the pet's own look
// ("default") or for one outfit.
struct PetActivityAnimation {
  std::string outfitId;
  std::string spritesheetPath;
  std::uint32_t frameCount = 0;
  std::uint32_t fps = 0;
  bool operator==(const PetActivityAnimation&) const = default;
};

struct PetActivity {
  std::string id;
  std::string displayName;
  std::string outfitId;
  std::string spritesheetPath;
  std::uint32_t frameCount = 0;
  std::uint32_t fps = 0;
  std::optional<std::vector<PetActivityAnimation>> outfitVariants;
  bool operator==(const PetActivity&) const = default;
};

// The point the gaze rows aim from, as fractions of the cell from its
// top-left corner.
struct GazeAnchor {
  double x = 0;
  double y = 0;
  bool operator==(const GazeAnchor&) const = default;
};

// ---- Reading (object or array form; unknown keys skipped) ----

ReadError read_value(const json& value, PetOutfit& out);
ReadError read_value(const json& value, PetWardrobe& out);
ReadError read_value(const json& value, PetActivityAnimation& out);
ReadError read_value(const json& value, PetActivity& out);
ReadError read_value(const json& value, GazeAnchor& out);

// The reader of the `PetWardrobePreference` record argument, for the dispatch.
ReadError check_pet_wardrobe_preference_record(const json& value);

// ---- Writing (always the object form) ----

ordered_json outfit_json(const PetOutfit& outfit);
ordered_json wardrobe_json(const PetWardrobe& wardrobe);
ordered_json activity_animation_json(const PetActivityAnimation& animation);
ordered_json activity_json(const PetActivity& activity);
ordered_json gaze_anchor_json(const GazeAnchor& anchor);

// ---- Activity strips ----

struct ActivityStrip {
  std::string spritesheetPath;
  std::uint32_t frameCount = 0;
  bool operator==(const ActivityStrip&) const = default;
};

// The activity's own strip, then one per outfit variant in list order.
std::vector<ActivityStrip> activity_animations(const PetActivity& activity);

// ---- Rules ----

using OutfitIds = std::set<std::string, std::less<>>;
using RuleError = std::optional<std::string>;

// The most a pet may have, checked on its record and kept by every package
// and merge that adds to it.
inline constexpr std::size_t kMaxOutfits = 16;
inline constexpr std::size_t kMaxScheduleRules = 32;
inline constexpr std::size_t kMaxActivities = 16;
inline constexpr std::size_t kMaxVariants = 16;  // outfit variants of one activity

// The ids of the wardrobe's outfits; none without a wardrobe.
OutfitIds wardrobe_outfit_ids(const std::optional<PetWardrobe>& wardrobe);

RuleError check_outfit_id(std::string_view id);
RuleError check_outfit_sleep_path(std::string_view id, const std::optional<std::string>& sleepStrip,
                                  std::optional<std::string>& out);
RuleError validate_outfit(const PetOutfit& outfit, PetOutfit& out);
RuleError validate_wardrobe(const PetWardrobe& wardrobe, PetWardrobe& out);
// `known`: the outfit ids the rule may name besides "default".
RuleError validate_schedule_rule(const OutfitScheduleRule& rule, const OutfitIds& known, OutfitScheduleRule& out);
bool is_month_day(std::string_view text);

// One strip of an activity. `own` selects the path form of the activity's
// own animation over that of an outfit variant; `used` collects the looks
// this activity has drawn so far.
RuleError validate_activity_animation(std::string_view activity, std::string_view outfitId,
                                      std::string_view spritesheetPath, std::uint32_t frameCount, std::uint32_t fps,
                                      bool own, const OutfitIds& known, OutfitIds& used, PetActivityAnimation& out);
// A pet's activities against the outfit ids of its wardrobe.
RuleError validate_activities(const std::vector<PetActivity>& activities, const OutfitIds& known,
                              std::vector<PetActivity>& out);
// One activity of an outfit package; `variant` when it becomes an outfit
// variant of an activity the pet already has.
RuleError validate_activity(const PetActivity& activity, std::string_view outfit, bool variant, PetActivity& out);
// The bytes of one strip; `format` becomes "png" or "webp" by content.
RuleError check_activity_sheet(std::string_view bytes, std::uint32_t frameCount, std::string& format);

RuleError validate_gaze_anchor(const GazeAnchor& anchor, GazeAnchor& out);

// The activities the user allows for `pet`: absent stays absent (all
// allowed), repeats are dropped.
RuleError validate_activity_pref(const Pet& pet, const std::optional<std::vector<std::string>>& ids,
                                 std::optional<std::vector<std::string>>& out);
// The user's outfit choice for `pet`; absent when nothing remains of it.
RuleError validate_wardrobe_pref(const Pet& pet, const std::optional<PetWardrobePreference>& preference,
                                 std::optional<PetWardrobePreference>& out);

}  // namespace tovel
