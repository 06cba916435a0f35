// The commands with which the pages choose what a pet wears and does: the
// outfit preference, outfit removal, the enabled activities, an activity
// preview on the desktop and playing a named action.
//
// The ones that change settings load the pet first, change Settings through
// update_settings and end with refresh_pet_window, whose outcome they
// answer. The two that play something send an event to the pet window,
// whose page does the playing. Blocking; any thread but never while holding
// a lock the main thread takes.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "pets/wardrobe.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// Stores the pet's outfit choice, normalised; an absent choice (or one that
// keeps nothing) removes the pet's entry.
std::optional<std::string> set_pet_wardrobe_pref(App& app, std::string_view pet_id,
                                                 const std::optional<PetWardrobePreference>& preference);
// Removes the outfit from the pet and from the pet's outfit choice; hands
// back the outfit's displayName.
std::optional<std::string> delete_pet_outfit(App& app, std::string_view pet_id, std::string_view outfit_id,
                                             std::string& display_name);
// Stores the activities the user allows for the pet; absent allows all.
std::optional<std::string> set_pet_activity_pref(App& app, std::string_view pet_id,
                                                 const std::optional<std::vector<std::string>>& enabled);
// Makes the pet the shown, visible one, then has the pet window play the
// activity once (preview-activity).
std::optional<std::string> preview_activity(App& app, std::string_view pet_id, std::string_view activity_id);
// Sends play-action to the pet window for a manifest animation or a name in
// the form of a taught action's id.
std::optional<std::string> play_action(std::string_view action);

CommandResult cmd_set_pet_wardrobe_pref(CommandCall& call);
CommandResult cmd_delete_pet_outfit(CommandCall& call);
CommandResult cmd_set_pet_activity_pref(CommandCall& call);
CommandResult cmd_preview_activity(CommandCall& call);
CommandResult cmd_play_action(CommandCall& call);

}  // namespace tovel
