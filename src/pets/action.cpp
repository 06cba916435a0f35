#include "pets/action.hpp"

#include "pets/library.hpp"

#include <array>

namespace tovel {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Rows count from the top of the sheet; durations are milliseconds per frame,
// one per column from the left. Rows 9 and 10 of a version-2 sheet hold the
// gaze poses and are no animations. The page's copy is compared with this
// text by its tests, so keep the two in step.
constexpr const char* kManifestText = R"manifest({
  "schemaVersion": 1,
  "spriteVersionNumber": 2,
  "width": 1536,
  "height": 2288,
  "cellWidth": 192,
  "cellHeight": 208,
  "animations": {
    "idle": {"label": "待机", "row": 0, "durations": [280, 110, 110, 140, 140, 320]},
    "running-right": {"label": "向右跑", "row": 1, "durations": [120, 120, 120, 120, 120, 120, 120, 220]},
    "running-left": {"label": "向左跑", "row": 2, "durations": [120, 120, 120, 120, 120, 120, 120, 220]},
    "waving": {"label": "打招呼", "row": 3, "durations": [140, 140, 140, 280]},
    "jumping": {"label": "跳跃", "row": 4, "durations": [140, 140, 140, 140, 280]},
    "failed": {"label": "失落", "row": 5, "durations": [140, 140, 140, 140, 140, 140, 140, 240]},
    "waiting": {"label": "等待", "row": 6, "durations": [150, 150, 150, 150, 150, 260]},
    "running": {"label": "专心工作", "row": 7, "durations": [120, 120, 120, 120, 120, 220]},
    "review": {"label": "观察", "row": 8, "durations": [150, 150, 150, 150, 150, 280]}
  },
  "defaultBehavior": {
    "enabled": true,
    "minSeconds": 45,
    "maxSeconds": 120,
    "weights": {"waving": 4, "jumping": 1, "review": 3, "waiting": 1, "running": 1, "failed": 0.25},
    "clickAction": "open-nesto",
    "doubleClickAction": null,
    "gaze": true,
    "interactionVersion": 2
  },
  "runtimePlayback": {
    "idleDurationMultiplier": 6,
    "actionRepetitions": 3,
    "dragThreshold": 4,
    "hoverAction": "waiting",
    "hoverDurationMultiplier": 2,
    "hoverReachPx": 6,
    "hoverHoldPx": 16
  }
})manifest";

// The base actions offered to the assistant, in the order it sees them; the
// idle and running animations are never offered.
constexpr std::array<const char*, 5> kOfferedBase = {"waving", "jumping", "failed", "waiting", "review"};

constexpr const char* kSleepName = "sleep";
constexpr const char* kSleepLabel = "睡觉";

constexpr std::int64_t kAnyActionGapMs = 60000;
constexpr std::int64_t kSameActionGapMs = 300000;

const ordered_json& animations() { return default_sprite_manifest().at("animations"); }

// A taught label counts only when it says something.
std::optional<std::string> usable_label(const std::optional<std::string>& label) {
  if (!label || label->empty()) return std::nullopt;
  return label;
}

const PetActionOption* find_option(const std::vector<PetActionOption>& offered, std::string_view name) {
  for (const PetActionOption& option : offered) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

json motion(const PetActionOption& option) { return json{{"action", option.name}, {"sleep", option.sleep}}; }

}  // namespace

const ordered_json& default_sprite_manifest() {
  static const ordered_json manifest = ordered_json::parse(kManifestText);
  return manifest;
}

bool is_manifest_animation(std::string_view name) { return animations().contains(name); }

std::string manifest_label(std::string_view name) {
  const auto found = animations().find(name);
  if (found == animations().end()) return std::string(name);
  const auto label = found->find("label");
  if (label == found->end() || !label->is_string()) return std::string(name);
  return label->get<std::string>();
}

ordered_json pet_action_option_json(const PetActionOption& option) {
  ordered_json out{{"name", option.name}, {"label", option.label}};
  if (option.sleep) out["sleep"] = true;
  return out;
}

ordered_json pet_action_list_json(const std::vector<PetActionOption>& options) {
  ordered_json out = ordered_json::array();
  for (const PetActionOption& option : options) out.push_back(pet_action_option_json(option));
  return out;
}

std::vector<PetActionOption> pet_action_list(const PetActionSource& pet) {
  std::vector<PetActionOption> out;
  for (const char* name : kOfferedBase) {
    const auto taught = pet.taught.find(name);
    if (taught == pet.taught.end()) {
      out.push_back({name, manifest_label(name), false});
      continue;
    }
    // A sustained replacement would hold the pet until someone wakes it.
    if (taught->second.loops) continue;
    out.push_back({name, usable_label(taught->second.label).value_or(manifest_label(name)), false});
  }

  for (const auto& [name, action] : pet.taught) {
    if (is_manifest_animation(name) || action.loops) continue;
    out.push_back({name, usable_label(action.label).value_or(name), false});
  }

  if (find_option(out, kSleepName)) return out;
  const auto taught_sleep = pet.taught.find(kSleepName);
  const bool sleeps = pet.has_sleep_strip || (taught_sleep != pet.taught.end() && taught_sleep->second.loops) ||
                      pet.pet_id == kSamplePetId;
  if (sleeps) out.push_back({kSleepName, kSleepLabel, true});
  return out;
}

bool ReplyActionLimiter::admit(const std::string& name, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  if (last_ && now_ms - *last_ < kAnyActionGapMs) return false;
  const auto same = last_by_name_.find(name);
  if (same != last_by_name_.end() && now_ms - same->second < kSameActionGapMs) return false;
  last_ = now_ms;
  last_by_name_[name] = now_ms;
  return true;
}

ReplyActionLimiter& reply_action_limiter() {
  static ReplyActionLimiter limiter;
  return limiter;
}

std::optional<json> resolve_reply_action(const std::vector<PetActionOption>& offered, const json& value,
                                         std::int64_t now_ms, ReplyActionLimiter& limiter) {
  if (!value.is_object()) return std::nullopt;
  const auto action = value.find("action");
  if (action == value.end() || !action->is_string()) return std::nullopt;
  const PetActionOption* option = find_option(offered, action->get_ref<const std::string&>());
  if (!option) return std::nullopt;

  const auto reason = value.find("reason");
  const bool asked = reason != value.end() && reason->is_string() && reason->get_ref<const std::string&>() == "asked";
  // Putting the pet to sleep is never the assistant's own idea.
  if (option->sleep && !asked) return std::nullopt;
  if (!asked && !limiter.admit(option->name, now_ms)) return std::nullopt;
  return motion(*option);
}

std::optional<json> reminder_action(const std::vector<PetActionOption>& offered, std::string_view action) {
  const PetActionOption* option = find_option(offered, action);
  if (!option) return std::nullopt;
  return motion(*option);
}

}  // namespace tovel
