// The application settings: the record of settings.json, its readers and
// writer, the shared copy in `State`, and the commands that read and replace
// it.
//
// Every change follows one rule: take the settings mutex, copy the record,
// change the copy, write it to settings.json, and only then put the copy in
// place, all under the one hold of the mutex. The settings mutex is always
// taken before the JSON write lock, never while holding it.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "core/json_io.hpp"
#include "core/outfit_choice.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// The failure of every settings operation that finds the settings mutex
// broken by a holder that ended abnormally.
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// The largest pet size the readers keep; larger values are lowered to it.
inline constexpr std::uint32_t kMaxPetSize = 280;

// One card of the hub's home page.
struct HomeCard {
  std::string id;
  bool operator==(const HomeCard&) const = default;
};

// The pet window's top-left corner in physical pixels of the virtual desktop.
struct PetPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PetPosition&) const = default;
};

// The record of settings.json, fields in their stored order.
struct Settings {
  std::optional<std::string> activeId;
  bool visible = false;
  bool paused = false;
  std::uint32_t size = 160;
  std::optional<PetPosition> position;
  std::optional<double> positionScale;
  std::map<std::string, json> behaviors;  // stored as they came; the host never looks inside
  std::string theme = "system";
  std::string skin = "native";
  std::optional<std::vector<HomeCard>> homeCards;
  // Checked for shape only; the wardrobe rules apply where a page sets one.
  std::map<std::string, PetWardrobePreference> petWardrobePreferences;
  std::map<std::string, bool> petHorizontalFlip;
  std::map<std::string, std::vector<std::string>> petActivityPreferences;

  bool operator==(const Settings&) const = default;
};

Settings default_settings();

// ---- Reading ----

// Reads settings.json's text: one object (or the array form) with blanks
// around it, no byte-order mark, no key twice in the record or its cards and
// outfit choices, at most 127 levels deep. `out` is set only on success.
ReadError settings_from_json(std::string_view text, Settings& out);
// Reads an already parsed value, such as the argument of save_settings.
ReadError settings_from_value(const json& value, Settings& out);
// The settings in settings.json of the data folder, or the defaults when the
// file cannot be read or is not a valid record. Nothing is reported or
// written: the next change replaces a broken file.
Settings read_settings_file(const std::filesystem::path& data_dir, bool* readable = nullptr);
// The reader of the `Settings` record argument, for the dispatch.
ReadError check_settings_record(const json& value);

ReadError read_value(const json& value, HomeCard& out);
ReadError read_value(const json& value, PetPosition& out);

// ---- Writing ----

// The record as written: members in order, the three preference maps left
// out when empty, absent optional fields as null.
ordered_json settings_json(const Settings& settings);

enum class JsonForm { Pretty, Compact };
std::string settings_value(const Settings& settings, JsonForm form);

// ---- The shared record ----

// The data folder and the settings in effect. Registered once at start-up.
struct State {
  State(std::filesystem::path data_dir, Settings settings);

  const std::filesystem::path data_dir;

  // Guarded by `mutex`; reach them through SettingsLock.
  std::mutex mutex;
  Settings settings;
  bool poisoned = false;  // a holder ended by an exception; stays so
};

std::filesystem::path settings_path(const std::filesystem::path& data_dir);

// Holds the settings mutex for one read or change. An exception that leaves
// the holder's scope marks the mutex broken for good; every later holder
// then sees poisoned() and must fail with kPoisonedLock.
class SettingsLock {
 public:
  explicit SettingsLock(State& state);
  ~SettingsLock();
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

  bool poisoned() const { return state_.poisoned; }
  const Settings& current() const { return state_.settings; }
  // Writes `next` to settings.json; only when that worked it becomes the
  // record. Returns the writer's failure text.
  std::optional<std::string> store(Settings next);

 private:
  State& state_;
  std::unique_lock<std::mutex> hold_;
  int exceptions_at_start_;
};

// A copy of the record; fails only when the mutex is broken.
std::optional<std::string> copy_settings(State& state, Settings& out);

// Applies one change to a copy of the record and stores it (see
// SettingsLock::store). Blocking: waits for the mutex and the disk.
std::optional<std::string> update_settings(State& state, const std::function<void(Settings&)>& change);

// ---- Commands ----

CommandResult cmd_get_settings(CommandCall& call);

// The rules a page's whole record meets before save_settings stores it: an
// unknown theme or skin falls back, unknown and repeated home cards go, and
// a size out of bounds fails with the pet-size text.
std::optional<std::string> tidy_page_settings(Settings& page);
// Stores a page's whole record, keeping the place and the per-pet choices,
// which have commands of their own; tells whether the size changed.
std::optional<std::string> store_page_settings(State& state, Settings page, bool& size_changed);

}  // namespace tovel
