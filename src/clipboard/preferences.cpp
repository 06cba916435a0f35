#include "clipboard/preferences.hpp"

#include "clipboard/store.hpp"
#include "clipboard/watcher.hpp"
#include "core/locale.hpp"
#include "core/task_pool.hpp"
#include "platform/native_helper.h"

#include <mutex>

namespace tovel {
namespace {

constexpr std::uint16_t kRetentionChoices[] = {0, 1, 7, 30, 90};

// These readers sit beside the shared ones instead of hiding them: a plain
// value read anywhere in this namespace still finds those.
using tovel::read_value;

// The retention is an unsigned 16-bit number; read through u32 and checked.
struct Days {
  std::uint16_t value = 0;
};

ReadError read_value(const json& value, Days& out) {
  std::uint32_t wide = 0;
  if (!value.is_number_integer() || tovel::read_value(value, wide) || wide > 0xFFFF) {
    if (value.is_number_integer() || value.is_number_unsigned()) return invalid_value(value, "u16");
    return invalid_type(value, "u16");
  }
  out.value = static_cast<std::uint16_t>(wide);
  return std::nullopt;
}

// Writes the record and, when the retention changed, purges under it, in
// one transaction; the purged clips' files go once it has committed.
std::optional<std::string> save(const Clipboard& clipboard, const Preferences& next, bool purge) {
  Database db;
  if (auto error = clip_db_open(clipboard.path, db)) return error;
  std::vector<ClipMedia> removed;
  auto error = transaction_deferred(db, [&]() -> std::optional<std::string> {
    if (auto failure = clip_preferences_save(db, next)) return failure;
    if (purge) return clip_purge_expired(db, clip_now_ms(), removed);
    return std::nullopt;
  });
  if (error) return error;
  clip_remove_media(clip_media_folder(clipboard.path), db, removed);
  return std::nullopt;
}

}  // namespace

ReadError read_value(const json& value, Preferences& out) {
  Days days{out.retentionDays};
  auto error = RecordReader(value, "Preferences")
                   .field("enabled", out.enabled)
                   .field("excluded", out.excluded)
                   .field("retentionDays", days)
                   .field("saveImages", out.saveImages)
                   .field("ocrImages", out.ocrImages)
                   .finish();
  out.retentionDays = days.value;
  return error;
}

ReadError read_value(const json& value, PreferenceChange& out) {
  if (value.is_array() && value.size() != 5)
    return invalid_length(value.size(), "struct PreferenceChange with 5 elements");
  std::optional<Days> days;
  auto error = RecordReader(value, "PreferenceChange", RecordReader::Unknown::Refuse)
                   .field("enabled", out.enabled)
                   .field("excluded", out.excluded)
                   .field("retentionDays", days)
                   .field("saveImages", out.saveImages)
                   .field("ocrImages", out.ocrImages)
                   .finish();
  if (days) out.retentionDays = days->value;
  return error;
}

ReadError check_preference_change_record(const json& value) {
  PreferenceChange change;
  return read_value(value, change);
}

ordered_json clip_preferences_json(const Preferences& p) {
  return ordered_json{{"enabled", p.enabled},
                      {"excluded", p.excluded},
                      {"retentionDays", p.retentionDays},
                      {"saveImages", p.saveImages},
                      {"ocrImages", p.ocrImages}};
}

std::optional<std::string> clip_preferences_parse(std::string_view text, Preferences& out) {
  json value;
  if (auto error = parse_json(text, value)) return error;
  Preferences read;
  if (auto error = read_value(value, read)) return error;
  out = std::move(read);
  return std::nullopt;
}

std::optional<std::string> clip_apply_change(const PreferenceChange& change, const Preferences& current,
                                             Preferences& out) {
  if (change.retentionDays && std::find(std::begin(kRetentionChoices), std::end(kRetentionChoices),
                                        *change.retentionDays) == std::end(kRetentionChoices))
    return host_message("clip.failed");
  if (change.excluded && change.excluded->size() > kExcludedLimit) return host_message("clip.failed");
  Preferences merged = current;
  if (change.enabled) merged.enabled = *change.enabled;
  if (change.excluded) merged.excluded = *change.excluded;
  if (change.retentionDays) merged.retentionDays = *change.retentionDays;
  if (change.saveImages) merged.saveImages = *change.saveImages;
  if (change.ocrImages) merged.ocrImages = *change.ocrImages;
  out = std::move(merged);
  return std::nullopt;
}

bool clip_change_drops_pending(const Preferences& old, const Preferences& next) {
  return next.enabled != old.enabled || next.excluded != old.excluded || next.saveImages != old.saveImages;
}

std::optional<std::string> clip_configure(App& app, const PreferenceChange& change, Preferences& out) {
  Clipboard& clipboard = app.state<Clipboard>();
  std::lock_guard configuring(clipboard.configure_lock);
  Preferences old;
  {
    std::lock_guard hold(clipboard.mutex);
    old = clipboard.preferences;
  }
  Preferences next;
  if (auto failure = clip_apply_change(change, old, next)) return failure;
  if (next == old) {
    out = next;
    return std::nullopt;
  }

  const bool switching = next.enabled != old.enabled;
  if (switching)
    if (auto failure = clip_listener_sync(app, next.enabled)) return failure;

  // The save waits on the database, so it holds the store lock only: the
  // state lock is wanted by the watcher and the pages meanwhile. A capture
  // made under the old preferences is dropped below when they matter to it,
  // before the store may take the next one.
  std::optional<std::string> unsaved;
  {
    std::lock_guard storing(clipboard.store_lock);
    unsaved = save(clipboard, next, next.retentionDays != old.retentionDays);
    if (!unsaved) {
      std::lock_guard hold(clipboard.mutex);
      if (clip_change_drops_pending(old, next)) {
        // What is on the clipboard at the moment recording starts is not the
        // user's new copy, so it is taken as seen.
        clipboard.pending.clear();
        clipboard.last_seen = next.enabled ? std::optional<std::uint64_t>(native_clipboard_sequence()) : std::nullopt;
      }
      clipboard.preferences = next;
      ++clipboard.generation;
    }
  }
  if (unsaved) {
    if (switching) (void)clip_listener_sync(app, old.enabled);
    return host_message("clip.failed");
  }
  clip_wake_watcher();
  clip_emit(app, "clip-preferences-updated", json(clip_preferences_json(next)));
  out = next;
  return std::nullopt;
}

CommandResult cmd_clip_preferences(CommandCall& call) {
  Clipboard& clipboard = call.app.state<Clipboard>();
  std::lock_guard hold(clipboard.mutex);
  return CommandResult::success(json(clip_preferences_json(clipboard.preferences)));
}

CommandResult cmd_clip_configure(CommandCall& call) {
  PreferenceChange change;
  if (auto error = read_value(call.value("prefs"), change)) return CommandResult::failure(*error);
  Preferences result;
  auto failure = spawn_blocking([&app = call.app, &change, &result] { return clip_configure(app, change, result); }).get();
  if (failure) return CommandResult::failure(std::move(*failure));
  return CommandResult::success(json(clip_preferences_json(result)));
}

}  // namespace tovel
