/*
 * Reads, lists, renames and removes the pets kept as folders under pets/, and brings the pet
 * window and the pages in step with them and with the settings. An operation first changes a pet
 * folder or the settings and then calls refresh_pet_window, which reads a numbered snapshot,
 * applies the settings to the window on the main thread and sends the snapshot to the pages.
 * Functions that can fail return an error text and nullopt on success, so a set value means
 * failure; the commands at the end turn that into a CommandResult.
 */
#include "pets/library.hpp"


#include "core/json_atomic.hpp"
#include "core/locale.hpp"
#include "pets/files.hpp"
#include "pets/position.hpp"
#include "platform/display.hpp"
#include "shell/window_release.hpp"
#include "core/text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// Compared with scalar_count of the trimmed name, not with its bytes: 40 Chinese characters pass
// although they take 120 bytes in UTF-8, and 41 fail.
constexpr std::size_t kMaxNameLength = 40;

// The sample pet's stored texts, which are shown in the interface language
// for as long as they are unchanged.
constexpr std::string_view kSampleName = "墨团";
constexpr std::string_view kSampleDescription =
    "一只温暖的原创橘白小猫，安静陪伴，也会好奇地四处走走。";
constexpr std::string_view kSampleOutfitId = "moon-pajamas";
constexpr std::string_view kSampleOutfitName = "月牙睡衣";

// Fails for a pet folder that is a link (or cannot be looked at), so that a
// pet is only ever read from inside the pets folder.
std::optional<std::string> refuse_linked_folder(const fs::path& folder) {
  struct stat info {};
  // lstat looks at the entry itself; stat would follow a link and report the folder behind it. A
  // missing folder ends here too, with the text for ENOENT.
  if (::lstat(folder.c_str(), &info) != 0) return os_error_text(errno);
  if (S_ISLNK(info.st_mode)) return os_error_text(ELOOP);
  return std::nullopt;
}

// The pet window follows the settings: its size always, shown at the saved
// place when wanted and hidden, hidden when not wanted. Main thread.
std::optional<std::string> apply_to_pet_window(App& app, const Settings& settings) {
  // Without a pet window there is nothing to apply, which counts as success, so the library can
  // change while the window does not exist.
  if (!window_exists(kPetWindow)) return std::nullopt;
  const bool wanted = settings.activeId.has_value() && settings.visible;
  // Limits placing and showing to the step from hidden to shown. A refresh after a rename, say,
  // must not move a visible pet back to its saved place.
  const bool hidden_now = wanted && !window_visible(kPetWindow);

  // The file drop lays the window out around the cell and the files it
  // holds; without it the window is exactly the pet cell.
  const PetWindowHolder* holder = pet_window_holder(app);
  // A true result from the hook means it has sized the window itself; with no holder, no hook or a
  // false result the plain cell size is used.
  if (!(holder && holder->resized && holder->resized(app, settings.size))) {
    double scale = 1.0;
    if (auto error = display_window_scale(kPetWindow, scale)) return error;
    const PetFootprint cell = pet_footprint(settings.size, scale);
    if (auto error = display_resize_window(kPetWindow, cell.width, cell.height)) return error;
  }

  if (wanted && hidden_now) {
    // Placed before it is shown, so the pet does not appear at its old place and then jump.
    // Without a saved position the window is shown where it already is.
    if (settings.position)
      if (auto error = place_pet_window(app, kPetWindow, settings)) return error;
    show_window(kPetWindow);
    set_webview_memory_normal(kPetWindow);
  } else if (!wanted) {
    hide_window(kPetWindow);
    start_webview_memory_timer(kPetWindow);
  }
  return std::nullopt;
}

}  // namespace

// Guards changes to the pet folders, installation included. std::mutex is not recursive, and
// rename_pet_file and remove_pet_folder call load_pet while holding it, so the loading functions
// must not take it themselves.
std::mutex& pet_library_lock() {
  static std::mutex lock;
  return lock;
}

fs::path pets_dir(const fs::path& data_dir) { return data_dir / "pets"; }

// Does not check the id. Joining an absolute path such as "/x" would discard the pets folder
// altogether, and ".." would climb out of it, so an id must have passed is_valid_pet_id before the
// result is used for writing or removing. Loading the pet first does that.
fs::path pet_dir(const fs::path& data_dir, std::string_view id) { return pets_dir(data_dir) / fs::path(id); }

// Sees only the path texts, not the pet's folder, so a path that passes can still name a missing
// file. Stops at the first path refused.
std::optional<std::string> check_pet_asset_paths(const Pet& pet) {
  if (auto error = check_relative_path(pet.spritesheetPath)) return error;
  if (pet.sleepStrip)
    if (auto error = check_relative_path(*pet.sleepStrip)) return error;
  if (pet.wardrobe) {
    for (const PetOutfit& outfit : pet.wardrobe->outfits) {
      if (auto error = check_relative_path(outfit.spritesheetPath)) return error;
      if (outfit.sleepStrip)
        if (auto error = check_relative_path(*outfit.sleepStrip)) return error;
    }
  }
  if (pet.activities) {
    for (const PetActivity& activity : *pet.activities)
      for (const ActivityStrip& strip : activity_animations(activity))
        if (auto error = check_relative_path(strip.spritesheetPath)) return error;
  }
  return std::nullopt;
}

// The id is checked before it becomes part of a path, and the folder before anything in it is
// opened. `out` is assigned only after the last check, so a failure leaves the caller's pet as it
// was.
std::optional<std::string> load_pet_from(const fs::path& pets_folder, std::string_view id, Pet& out) {
  if (!is_valid_pet_id(id)) return host_message("host.petIdBad");
  const fs::path folder = pets_folder / fs::path(id);
  if (auto error = refuse_linked_folder(folder)) return error;
  std::string bytes;
  if (auto error = read_limited(folder / "pet.json", kMaxPetManifestBytes, bytes, OpenMode::RegularOnly))
    return error;
  Pet pet;
  if (auto error = pet_from_json(bytes, pet)) return error;
  if (auto error = check_pet_asset_paths(pet)) return error;
  out = std::move(pet);
  return std::nullopt;
}

std::optional<std::string> load_pet(const fs::path& data_dir, std::string_view id, Pet& out) {
  return load_pet_from(pets_dir(data_dir), id, out);
}

// Both the id and the complete stored text must match: a description the user edited, or the same
// text on another pet, comes back unchanged.
std::string sample_pet_description(std::string_view id, std::string_view description, std::string_view lang) {
  if (id == kSamplePetId && description == kSampleDescription) return host_message("pet.motu.desc", lang);
  return std::string(description);
}

// The result is for display and must not be written to pet.json: a translated text no longer
// equals the stored constant, so it would stay in that language from then on. Code that saves a
// pet does so before calling this.
Pet localize_sample_pet(Pet pet) {
  // Each text is translated on its own, so a sample pet that the user
  // renamed keeps the new name while its description is still translated.
  const std::string lang = locale_current_id();
  if (pet.id == kSamplePetId && pet.displayName == kSampleName) pet.displayName = host_message("pet.motu.name", lang);
  pet.description = sample_pet_description(pet.id, pet.description, lang);
  if (pet.id == kSamplePetId && pet.wardrobe) {
    for (PetOutfit& outfit : pet.wardrobe->outfits)
      if (outfit.id == kSampleOutfitId && outfit.displayName == kSampleOutfitName)
        outfit.displayName = host_message("pet.motu.outfit.moonPajamas", lang);
  }
  return pet;
}

std::optional<std::string> load_pet_localized(const fs::path& data_dir, std::string_view id, Pet& out) {
  Pet pet;
  if (auto error = load_pet(data_dir, id, pet)) return error;
  out = localize_sample_pet(std::move(pet));
  return std::nullopt;
}

// Pets come back localized and sorted by the name shown. A pets folder that is missing or fails
// partway through gives an error and leaves `out` untouched.
std::optional<std::string> list_pets(const fs::path& data_dir, std::vector<Pet>& out) {
  const fs::path folder = pets_dir(data_dir);
  std::vector<Pet> pets;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    // A pet that does not load is no reason to hide the others.
    Pet pet;
    // The entry's name serves as the id. A set result is an error, so stray files, links and
    // broken pets are skipped here.
    if (load_pet_from(folder, entry->path().filename().native(), pet)) continue;
    pets.push_back(localize_sample_pet(std::move(pet)));
  }
  if (error) return os_error_text(error.value());
  // Compares bytes, so "Zoe" comes before "anna". The order matters beyond display: remove_pet
  // makes the first pet of this list the next active one.
  std::stable_sort(pets.begin(), pets.end(),
                   [](const Pet& a, const Pet& b) { return a.displayName < b.displayName; });
  out = std::move(pets);
  return std::nullopt;
}

// Loads the pet before deleting, both to hand the record back and to refuse an id or folder that
// is not a readable pet. The lock covers both steps, so an installation cannot replace the pet
// between them.
std::optional<std::string> remove_pet_folder(const fs::path& data_dir, std::string_view id, Pet& removed) {
  std::lock_guard hold(pet_library_lock());
  Pet pet;
  if (auto error = load_pet(data_dir, id, pet)) return error;
  std::error_code error;
  fs::remove_all(pet_dir(data_dir, id), error);
  if (error) return os_error_text(error.value());
  removed = localize_sample_pet(std::move(pet));
  return std::nullopt;
}

std::optional<std::string> rename_pet_file(const fs::path& data_dir, std::string_view id, std::string_view name,
                                           Pet& out) {
  // Held from reading the record to writing it back; otherwise an installation in between would be
  // overwritten with the old record.
  std::lock_guard hold(pet_library_lock());
  Pet pet;
  if (auto error = load_pet(data_dir, id, pet)) return error;
  if (contains_nul(name)) return host_message("host.textNul");
  std::string trimmed = trim_white_space(name);
  // Measured after trimming: a name of spaces alone has length 0 and is refused, while spaces
  // around a valid name do not count.
  const std::size_t length = scalar_count(trimmed);
  if (length == 0 || length > kMaxNameLength) return host_message("host.petNameBad");
  pet.displayName = std::move(trimmed);
  // Saved before localizing, so pet.json keeps the stored texts and not the translated ones.
  if (auto error = write_json_atomic(pet_dir(data_dir, id) / "pet.json", pet_json(pet))) return error;
  out = localize_sample_pet(std::move(pet));
  return std::nullopt;
}

// ---- The state snapshot ----

ordered_json state_snapshot_json(const StateSnapshot& snapshot) {
  ordered_json pets = ordered_json::array();
  for (const Pet& pet : snapshot.pets) pets.push_back(pet_json(pet));
  ordered_json out = ordered_json::object();
  out["pets"] = std::move(pets);
  out["settings"] = settings_json(snapshot.settings);
  out["drafts"] = snapshot.drafts;
  out["custom"] = snapshot.custom;
  return out;
}

std::string state_snapshot_value(const StateSnapshot& snapshot) { return state_snapshot_json(snapshot).dump(); }

void set_pet_teaching_hooks(App& app, PetTeachingHooks hooks) { app.manage<PetTeachingHooks>(std::move(hooks)); }

const PetTeachingHooks* pet_teaching_hooks(App& app) { return app.try_state<PetTeachingHooks>(); }

// Fills a local snapshot and moves it to `out` at the end, so a failure leaves the caller's
// snapshot unchanged.
std::optional<std::string> get_state(App& app, StateSnapshot& out) {
  State& state = app.state<State>();
  StateSnapshot snapshot;
  if (auto error = copy_settings(state, snapshot.settings)) return error;
  if (auto error = list_pets(state.data_dir, snapshot.pets)) return error;
  const PetTeachingHooks* teaching = pet_teaching_hooks(app);
  // A pet whose action library cannot be read is left out of `custom`
  // rather than failing the whole snapshot: it is still shown, with its own
  // animations, and the teaching commands name the fault.
  if (teaching && teaching->custom) {
    for (const Pet& pet : snapshot.pets) {
      ordered_json custom;
      if (!teaching->custom(state.data_dir, pet.id, custom)) snapshot.custom[pet.id] = std::move(custom);
    }
  }
  // Without the drafts hook the snapshot carries an empty array.
  snapshot.drafts = teaching && teaching->drafts ? teaching->drafts(state.data_dir) : json::array();
  out = std::move(snapshot);
  return std::nullopt;
}

namespace {

// The pages keep the last snapshot sent, so the snapshots leave in the order
// they were read: each is numbered as it is read, and one read before a
// snapshot already sent is dropped. The newest was read after every change
// made before any other was read, so the last one sent is what is stored,
// whichever threads made the changes. Neither lock is held while waiting
// for the main thread, which refreshes too.
struct SnapshotOrder {
  std::mutex read_lock;
  // Number of the latest snapshot read, guarded by read_lock; the first one gets 1.
  std::uint64_t read = 0;
  std::mutex send_lock;
  // Highest number sent so far, guarded by send_lock.
  std::uint64_t sent = 0;
};

SnapshotOrder& snapshot_order() {
  static SnapshotOrder order;
  return order;
}

std::optional<std::string> read_snapshot(App& app, StateSnapshot& out, std::uint64_t& number) {
  SnapshotOrder& order = snapshot_order();
  std::lock_guard hold(order.read_lock);
  if (auto error = get_state(app, out)) return error;
  // Numbered under the same lock as the read, so a higher number means a later read. A failed read
  // uses up no number.
  number = ++order.read;
  return std::nullopt;
}

void send_snapshot(const StateSnapshot& snapshot, std::uint64_t number) {
  const json payload(state_snapshot_json(snapshot));
  SnapshotOrder& order = snapshot_order();
  std::lock_guard hold(order.send_lock);
  // If snapshots 4 and 5 are read on two threads and 5 is sent first, `sent` is 5 and 4 is dropped
  // here. The emit stays under the lock; otherwise 4 could pass this test, wait while 5 goes out,
  // and arrive last.
  if (number < order.sent) return;
  order.sent = number;
  emit_all("library-changed", payload);
}

}  // namespace

std::optional<std::string> send_library_changed(App& app) {
  StateSnapshot snapshot;
  std::uint64_t number = 0;
  if (auto error = read_snapshot(app, snapshot, number)) return error;
  send_snapshot(snapshot, number);
  return std::nullopt;
}

std::optional<std::string> refresh_pet_window(App& app) {
  StateSnapshot snapshot;
  std::uint64_t number = 0;
  if (auto error = read_snapshot(app, snapshot, number)) return error;
  // Set by the lambda on the main thread and read after run_on_main, which therefore has to wait
  // for the lambda to finish; the captures by reference depend on that as well.
  std::optional<std::string> failure;
  // The window reads the settings again on the main thread, where every
  // refresh applies them one after the other: the last one applied was read
  // after every change, whichever thread refreshes last.
  run_on_main([&] {
    Settings settings;
    failure = copy_settings(app.state<State>(), settings);
    if (!failure) failure = apply_to_pet_window(app, settings);
  });
  // The snapshot already read is then not sent. The gap in the numbers does no harm, since
  // send_snapshot only compares which is greater.
  if (failure) return failure;
  if (const PetNeighbour* neighbour = pet_neighbour(app); neighbour && neighbour->follow_pet)
    neighbour->follow_pet(app);
  send_snapshot(snapshot, number);
  return std::nullopt;
}

// ---- Operations ----

std::optional<std::string> remove_pet(App& app, std::string_view id) {
  State& state = app.state<State>();
  if (const PetTeachingHooks* teaching = pet_teaching_hooks(app); teaching && teaching->pet_removed)
    teaching->pet_removed(state.data_dir, id);
  Pet removed;
  if (auto error = remove_pet_folder(state.data_dir, id, removed)) return error;
  // Listed after the removal, so the removed pet cannot be picked as the next active one.
  std::vector<Pet> remaining;
  if (auto error = list_pets(state.data_dir, remaining)) return error;
  std::optional<std::string> first;
  if (!remaining.empty()) first = remaining.front().id;

  const std::string key(id);
  auto failure = update_settings(state, [&](Settings& s) {
    s.behaviors.erase(key);
    s.petWardrobePreferences.erase(key);
    s.petHorizontalFlip.erase(key);
    s.petActivityPreferences.erase(key);
    // Removing an inactive pet leaves the choice and the visibility alone. Removing the active one
    // moves on to the first remaining pet; if none is left, activeId becomes empty and the pet is
    // switched off.
    if (s.activeId != key) return;
    s.activeId = first;
    if (!first) s.visible = false;
  });
  if (failure) return failure;
  return refresh_pet_window(app);
}

std::optional<std::string> rename_pet(App& app, std::string_view id, std::string_view name) {
  Pet renamed;
  if (auto error = rename_pet_file(app.state<State>().data_dir, id, name, renamed)) return error;
  return refresh_pet_window(app);
}

std::optional<std::string> set_pet_flip(App& app, std::string_view pet_id, bool flipped) {
  State& state = app.state<State>();
  Pet pet;
  // Loaded only to make sure the pet exists, so no setting is stored for an unknown id.
  if (auto error = load_pet(state.data_dir, pet_id, pet)) return error;
  const std::string key(pet_id);
  // Only flipped pets have an entry; turning the flip off erases it instead of storing false.
  auto failure = update_settings(state, [&](Settings& s) {
    if (flipped)
      s.petHorizontalFlip[key] = true;
    else
      s.petHorizontalFlip.erase(key);
  });
  if (failure) return failure;
  return refresh_pet_window(app);
}

std::optional<std::string> preview_on_desktop(App& app, const json& preview) {
  State& state = app.state<State>();
  {
    // The inner block releases the settings before refresh_pet_window, which reads them again and
    // waits for the main thread. Nothing is stored when the pet is already visible; otherwise the
    // change is saved, so the pet stays switched on after the preview.
    SettingsLock lock(state);
    if (lock.poisoned()) return std::string(kPoisonedLock);
    if (!lock.current().visible) {
      Settings next = lock.current();
      next.visible = true;
      if (auto error = lock.store(std::move(next))) return error;
    }
  }
  if (auto error = refresh_pet_window(app)) return error;
  // Sent after the refresh, so the window has been brought up to date before the steps reach it.
  emit_to(kPetWindow, "preview-steps", preview);
  return std::nullopt;
}

// ---- Commands ----

CommandResult cmd_get_state(CommandCall& call) {
  StateSnapshot snapshot;
  if (auto error = get_state(call.app, snapshot)) return CommandResult::failure(*error);
  return CommandResult::success(json(state_snapshot_json(snapshot)));
}

CommandResult cmd_remove_pet(CommandCall& call) { return CommandResult::outcome(remove_pet(call.app, call.str("id"))); }

CommandResult cmd_rename_pet(CommandCall& call) {
  return CommandResult::outcome(rename_pet(call.app, call.str("id"), call.str("name")));
}

CommandResult cmd_set_pet_flip(CommandCall& call) {
  return CommandResult::outcome(set_pet_flip(call.app, call.str("petId"), call.boolean("flipped")));
}

CommandResult cmd_preview_on_desktop(CommandCall& call) {
  return CommandResult::outcome(preview_on_desktop(call.app, call.value("preview")));
}

std::optional<std::string> toggle_pet_shown(App& app) {
  State* state = app.try_state<State>();
  if (!state) return std::nullopt;
  // Flips the stored wish, not the window: without an active pet the window stays hidden either
  // way. Once the setting is stored the toggle counts as done, whatever the refresh returns.
  if (auto failure = update_settings(*state, [](Settings& s) { s.visible = !s.visible; })) return failure;
  (void)refresh_pet_window(app);
  return std::nullopt;
}

CommandResult cmd_save_settings(CommandCall& call) {
  State* state = call.app.try_state<State>();
  if (!state) return CommandResult::failure("state `State` is not managed for command `" + std::string(call.name) + "`");
  Settings page;
  if (auto error = settings_from_value(call.value("settings"), page))
    return CommandResult::failure("invalid args `settings` for command `save_settings`: " + *error);
  if (auto error = tidy_page_settings(page)) return CommandResult::failure(*error);
  // Checked before storing, so settings that name a pet which does not load are refused as a
  // whole.
  if (page.activeId) {
    Pet pet;
    if (auto error = load_pet(state->data_dir, *page.activeId, pet)) return CommandResult::failure(*error);
  }
  bool size_changed = false;
  if (auto error = store_page_settings(*state, std::move(page), size_changed)) return CommandResult::failure(*error);
  if (auto error = refresh_pet_window(call.app)) return CommandResult::failure(*error);
  // The refresh places the window only when it goes from hidden to shown. A visible pet that
  // changed size is therefore placed again here, from freshly read settings, because `page` was
  // moved into the store.
  if (size_changed && window_exists("pet")) {
    Settings fresh;
    if (auto error = copy_settings(*state, fresh)) return CommandResult::failure(*error);
    if (auto error = place_pet_window(call.app, "pet", fresh)) return CommandResult::failure(*error);
  }
  return CommandResult::success(nullptr);
}

}  // namespace tovel
