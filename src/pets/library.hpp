// The pet library: the installed pets under pets/ in the data folder, how
// every part of the program loads and lists them, the commands of the hub
// that rename, remove and mirror them, and the state snapshot that the pages
// draw from.
//
// Loading and listing block on the file system, take no lock and may run on
// any thread. Whoever reads, changes and writes a pet's pet.json holds
// pet_library_lock() for the whole sequence, so two changes never interleave;
// it is taken before the settings mutex and the JSON write lock, and never
// while waiting for the main thread.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "pets/pet.hpp"
#include "core/settings.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// The label of the window that shows the active pet.
inline constexpr std::string_view kPetWindow = "pet";
// The id of the built-in sample pet.
inline constexpr std::string_view kSamplePetId = "motu";

// Held across every read-change-write of a pet folder's pet.json (rename,
// removal, installation, outfit changes).
std::mutex& pet_library_lock();

// pets/ in the data folder, and one pet's folder in it.
std::filesystem::path pets_dir(const std::filesystem::path& data_dir);
std::filesystem::path pet_dir(const std::filesystem::path& data_dir, std::string_view id);

// Every path the record stores (base sheet and strip, each outfit's sheet
// and strip, every activity strip) against the asset-path rule; the first
// one that breaks it fails with host.pkgAssetPath.
std::optional<std::string> check_pet_asset_paths(const Pet& pet);

// The checked record of pet `id`, its texts as stored. Fails, in this order,
// with host.petIdBad (nothing touched), the system's text for a folder or
// pet.json that cannot be read (a link counts as unreadable, so nothing is
// read from outside the pets folder), host.pkgFileSize, the JSON reader's
// message, host.pkgAssetPath. The id inside the file is kept as it is.
std::optional<std::string> load_pet(const std::filesystem::path& data_dir, std::string_view id, Pet& out);
// The same for callers that hold the pets folder itself.
std::optional<std::string> load_pet_from(const std::filesystem::path& pets_folder, std::string_view id, Pet& out);

// The sample pet's stored Chinese name, description and outfit name replaced
// by their messages in the interface language, each only while unchanged;
// every other pet comes back as it is.
Pet localize_sample_pet(Pet pet);
// The description to show for a pet in `lang`.
std::string sample_pet_description(std::string_view id, std::string_view description, std::string_view lang);
// load_pet, then localize_sample_pet.
std::optional<std::string> load_pet_localized(const std::filesystem::path& data_dir, std::string_view id, Pet& out);

// Every pet that loads, localized, sorted by display name byte by byte
// (stable: equal names keep the folder's order). A pet that does not load is
// left out; only a pets folder that cannot be listed fails.
std::optional<std::string> list_pets(const std::filesystem::path& data_dir, std::vector<Pet>& out);

// Deletes the pet's folder (links in it are removed, not followed) and hands
// back the removed record, localized. A pet that does not load stays.
std::optional<std::string> remove_pet_folder(const std::filesystem::path& data_dir, std::string_view id,
                                             Pet& removed);
// Stores `name`, trimmed, as the display name (1 to 40 characters, else
// host.petNameBad) and hands back the saved record, localized.
std::optional<std::string> rename_pet_file(const std::filesystem::path& data_dir, std::string_view id,
                                           std::string_view name, Pet& out);

// ---- The state snapshot ----

// The pages' whole picture of the library, built anew for every request.
struct StateSnapshot {
  std::vector<Pet> pets;
  Settings settings;
  // The teaching drafts waiting for a decision, and each pet's taught state
  // by pet id.
  json drafts = json::array();
  ordered_json custom = ordered_json::object();
};

// {pets, settings, drafts, custom} in that order, each in its compact form.
ordered_json state_snapshot_json(const StateSnapshot& snapshot);
std::string state_snapshot_value(const StateSnapshot& snapshot);

// What the library asks of action teaching, which stands above it; app/ sets
// it. Unset, the snapshot holds no drafts and no taught state, a removed pet
// leaves its drafts, and a teaching package is refused as of an unknown kind.
struct PetTeachingHooks {
  // The drafts waiting for a decision, each in its compact form; never fails.
  std::function<json(const std::filesystem::path& data_dir)> drafts;
  // Pet `pet_id`'s entry of the snapshot's `custom`, or why it cannot be read.
  std::function<std::optional<std::string>(const std::filesystem::path& data_dir, std::string_view pet_id,
                                           ordered_json& out)>
      custom;
  // Clears the drafts of a pet that is being removed, ignoring failures.
  std::function<void(const std::filesystem::path& data_dir, std::string_view pet_id)> pet_removed;
  // Turns the teaching package `folder` into a waiting draft; `draft`
  // receives its compact form. Blocking.
  std::function<std::optional<std::string>(const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                                           json& draft)>
      import_package;
};

// Once, at start-up, before the first snapshot.
void set_pet_teaching_hooks(App& app, PetTeachingHooks hooks);
// The hooks set, or nullptr.
const PetTeachingHooks* pet_teaching_hooks(App& app);

// A copy of the settings and the library as it is now.
std::optional<std::string> get_state(App& app, StateSnapshot& out);

// Sends library-changed with a snapshot of the settings and the library as
// they are now to every window, unless one read after it was sent already.
// Every change of either ends with it or with refresh_pet_window, so that
// the last snapshot sent is what is stored, whichever thread changed it.
// Any thread.
std::optional<std::string> send_library_changed(App& app);

// Brings the pet window in line with the settings (sized, shown at its
// saved place or hidden), then sends library-changed as above. When the
// snapshot cannot be built nothing happens at all. Any thread; the window
// work runs on the main thread.
std::optional<std::string> refresh_pet_window(App& app);

// ---- The library's operations behind the commands ----
// Each ends with refresh_pet_window and answers its outcome; what was done
// before a failure stays done.

std::optional<std::string> remove_pet(App& app, std::string_view id);
std::optional<std::string> rename_pet(App& app, std::string_view id, std::string_view name);
std::optional<std::string> set_pet_flip(App& app, std::string_view pet_id, bool flipped);
// Hides the pet when it is shown and shows it when hidden, then refreshes
// the pet window, whose failures are the window's, not the user's. Answers
// the failure to store the flag; nothing without the settings state.
std::optional<std::string> toggle_pet_shown(App& app);
// Shows the pet when hidden, refreshes, then sends preview-steps with
// `preview` to the pet window.
std::optional<std::string> preview_on_desktop(App& app, const json& preview);

CommandResult cmd_get_state(CommandCall& call);
CommandResult cmd_remove_pet(CommandCall& call);
CommandResult cmd_rename_pet(CommandCall& call);
CommandResult cmd_set_pet_flip(CommandCall& call);
CommandResult cmd_preview_on_desktop(CommandCall& call);
// settings: the page's whole record (see tidy_page_settings and
// store_page_settings); the active pet must load. Then the pet window is
// refreshed, and placed again when the size changed.
CommandResult cmd_save_settings(CommandCall& call);

}  // namespace tovel
