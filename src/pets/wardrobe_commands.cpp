#include "pets/wardrobe_commands.hpp"

#include "pets/library.hpp"
#include "core/locale.hpp"
#include "pets/outfits.hpp"
#include "pets/action.hpp"
#include "core/settings.hpp"

#include <algorithm>

namespace tovel {
namespace {

constexpr std::size_t kMaxActionName = 40;

// The form of a taught action's id: lowercase ASCII letters, digits, "-".
bool is_taught_action_name(std::string_view name) {
  return name.size() <= kMaxActionName && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         });
}

// Drops everything of the outfit choice that names `outfit_id`, and the
// whole entry when nothing is left of it.
void forget_outfit(Settings& settings, const std::string& pet_id, std::string_view outfit_id) {
  auto entry = settings.petWardrobePreferences.find(pet_id);
  if (entry == settings.petWardrobePreferences.end()) return;
  PetWardrobePreference& preference = entry->second;
  if (preference.outfit == outfit_id) preference.outfit.reset();
  if (preference.schedule) {
    std::erase_if(*preference.schedule, [&](const OutfitScheduleRule& rule) { return rule.outfit == outfit_id; });
    if (preference.schedule->empty()) preference.schedule.reset();
  }
  if (!preference.outfit && !preference.schedule) settings.petWardrobePreferences.erase(entry);
}

}  // namespace

std::optional<std::string> set_pet_wardrobe_pref(App& app, std::string_view pet_id,
                                                 const std::optional<PetWardrobePreference>& preference) {
  State& state = app.state<State>();
  Pet pet;
  if (auto error = load_pet_localized(state.data_dir, pet_id, pet)) return error;
  std::optional<PetWardrobePreference> normalised;
  if (auto error = validate_wardrobe_pref(pet, preference, normalised)) return error;
  const std::string key(pet_id);
  auto failure = update_settings(state, [&](Settings& s) {
    if (normalised)
      s.petWardrobePreferences[key] = *normalised;
    else
      s.petWardrobePreferences.erase(key);
  });
  if (failure) return failure;
  return refresh_pet_window(app);
}

std::optional<std::string> delete_pet_outfit(App& app, std::string_view pet_id, std::string_view outfit_id,
                                             std::string& display_name) {
  State& state = app.state<State>();
  std::string name;
  if (auto error = delete_outfit(state.data_dir, pet_id, outfit_id, name)) return error;
  const std::string key(pet_id);
  // Saved even when the choice did not name the outfit: one path, one outcome.
  if (auto error = update_settings(state, [&](Settings& s) { forget_outfit(s, key, outfit_id); })) return error;
  if (auto error = refresh_pet_window(app)) return error;
  display_name = std::move(name);
  return std::nullopt;
}

std::optional<std::string> set_pet_activity_pref(App& app, std::string_view pet_id,
                                                 const std::optional<std::vector<std::string>>& enabled) {
  State& state = app.state<State>();
  Pet pet;
  if (auto error = load_pet_localized(state.data_dir, pet_id, pet)) return error;
  std::optional<std::vector<std::string>> normalised;
  if (auto error = validate_activity_pref(pet, enabled, normalised)) return error;
  const std::string key(pet_id);
  auto failure = update_settings(state, [&](Settings& s) {
    if (normalised)
      s.petActivityPreferences[key] = *normalised;
    else
      s.petActivityPreferences.erase(key);
  });
  if (failure) return failure;
  return refresh_pet_window(app);
}

std::optional<std::string> preview_activity(App& app, std::string_view pet_id, std::string_view activity_id) {
  State& state = app.state<State>();
  Pet pet;
  if (auto error = load_pet_localized(state.data_dir, pet_id, pet)) return error;
  const bool known = pet.activities && std::any_of(pet.activities->begin(), pet.activities->end(),
                                                   [&](const PetActivity& a) { return a.id == activity_id; });
  if (!known) return "Unknown pet activity: " + std::string(activity_id);
  {
    SettingsLock lock(state);
    if (lock.poisoned()) return std::string(kPoisonedLock);
    if (!lock.current().visible || lock.current().activeId != pet_id) {
      Settings next = lock.current();
      next.activeId = std::string(pet_id);
      next.visible = true;
      if (auto error = lock.store(std::move(next))) return error;
    }
  }
  if (auto error = refresh_pet_window(app)) return error;
  emit_to(kPetWindow, "preview-activity", json{{"petId", pet_id}, {"activityId", activity_id}});
  return std::nullopt;
}

std::optional<std::string> play_action(std::string_view action) {
  if (!is_manifest_animation(action) && !is_taught_action_name(action)) return host_message("host.unknownMotion");
  emit_to(kPetWindow, "play-action", json(action));
  return std::nullopt;
}

// ---- Commands ----

CommandResult cmd_set_pet_wardrobe_pref(CommandCall& call) {
  std::optional<PetWardrobePreference> preference;
  if (auto error = read_value(call.value("preference"), preference)) return CommandResult::failure(*error);
  return CommandResult::outcome(set_pet_wardrobe_pref(call.app, call.str("petId"), preference));
}

CommandResult cmd_delete_pet_outfit(CommandCall& call) {
  std::string name;
  if (auto error = delete_pet_outfit(call.app, call.str("petId"), call.str("outfitId"), name))
    return CommandResult::failure(*error);
  return CommandResult::success(name);
}

CommandResult cmd_set_pet_activity_pref(CommandCall& call) {
  return CommandResult::outcome(set_pet_activity_pref(call.app, call.str("petId"), call.opt_strings("enabled")));
}

CommandResult cmd_preview_activity(CommandCall& call) {
  return CommandResult::outcome(preview_activity(call.app, call.str("petId"), call.str("activityId")));
}

CommandResult cmd_play_action(CommandCall& call) { return CommandResult::outcome(play_action(call.str("action"))); }

}  // namespace tovel
