// The user's choices for the clipboard history, kept as compact JSON in the
// preferences row of clipboard.sqlite3 and in memory in the Clipboard state,
// and the one way they change: clip_configure.
#pragma once

#include "core/command.hpp"
#include "core/json_io.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Recording stays off until the user turns it on.
struct Preferences {
  bool enabled = false;
  std::string excluded;  // one program per line
  std::uint16_t retentionDays = 7;
  bool saveImages = true;
  bool ocrImages = true;

  bool operator==(const Preferences&) const = default;
};

// A change: every field that is there (and not null) replaces its own.
struct PreferenceChange {
  std::optional<bool> enabled;
  std::optional<std::string> excluded;
  std::optional<std::uint16_t> retentionDays;
  std::optional<bool> saveImages;
  std::optional<bool> ocrImages;
};

inline constexpr std::size_t kExcludedLimit = 4096;

// Missing keys take their defaults; unknown ones are skipped.
ReadError read_value(const json& value, Preferences& out);
// Unknown keys are refused; the array form has exactly five values.
ReadError read_value(const json& value, PreferenceChange& out);
ReadError check_preference_change_record(const json& value);

ordered_json clip_preferences_json(const Preferences& preferences);
// Reads the stored text of the preferences row; a key given twice fails.
std::optional<std::string> clip_preferences_parse(std::string_view text, Preferences& out);

// `current` with `change` merged, when the change is allowed (retention 0,
// 1, 7, 30 or 90 days; at most 4096 bytes of excluded programs); else
// clip.failed and nothing merged.
std::optional<std::string> clip_apply_change(const PreferenceChange& change, const Preferences& current,
                                             Preferences& out);

// Whether the captures pending under `old` go when `next` takes their place:
// they were taken under a recording, exclusions or image choice that no
// longer hold.
bool clip_change_drops_pending(const Preferences& old, const Preferences& next);

// Applies a change: saved with the retention purge in one transaction, the
// listener switched for recording on or off, the pages told. Blocks: the
// blocking pool only.
std::optional<std::string> clip_configure(App& app, const PreferenceChange& change, Preferences& out);

// clip_preferences: the record in memory.
CommandResult cmd_clip_preferences(CommandCall& call);
// clip_configure {prefs}: the record after the change.
CommandResult cmd_clip_configure(CommandCall& call);

}  // namespace tovel
