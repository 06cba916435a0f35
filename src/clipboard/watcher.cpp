#include "clipboard/watcher.hpp"

#include "clipboard/lock.hpp"
#include "clipboard/ocr_worker.hpp"
#include "clipboard/store.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "platform/native_helper.h"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::string_view kPasswordManagers[] = {"1password", "onepassword",    "keepass",  "bitwarden",
                                                  "keychainaccess", "com.apple.passwords", "lastpass", "dashlane"};

// A channel of one empty message: a second send while one waits is dropped,
// since one message wakes the watcher as well as two.
// Closing it ends the watcher.
struct WatcherWakeChannel {
  std::mutex mutex;
  std::condition_variable cv;
  bool waiting = false;
  bool closed = false;

  void send() {
    {
      std::lock_guard hold(mutex);
      waiting = true;
    }
    cv.notify_one();
  }
  void close() {
    {
      std::lock_guard hold(mutex);
      closed = true;
    }
    cv.notify_all();
  }
  // False once the channel is closed.
  bool wait(milliseconds timeout) {
    std::unique_lock hold(mutex);
    cv.wait_for(hold, timeout, [this] { return waiting || closed; });
    waiting = false;
    return !closed;
  }
};

// The channel and the thread, process-wide; never destroyed, since the
// helper's thread may still report a change while the process exits.
struct WatcherSlot {
  std::mutex mutex;
  std::shared_ptr<WatcherWakeChannel> wake;
  std::thread thread;
};

WatcherSlot& watcher_slot() {
  static WatcherSlot* slot = new WatcherSlot;
  return *slot;
}

std::shared_ptr<WatcherWakeChannel> current_wake_channel() {
  WatcherSlot& slot = watcher_slot();
  std::lock_guard hold(slot.mutex);
  return slot.wake;
}

// The watcher shows the user nothing; a broken database file is written to
// the standard error once, so the program's own log has the reason.
void report_once(const std::string& what) {
  static std::once_flag once;
  std::call_once(once, [&] { std::fprintf(stderr, "clipboard history: %s\n", what.c_str()); });
}

std::string lower(std::string_view text) {
  gchar* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out = folded ? folded : "";
  g_free(folded);
  return out;
}

bool excluded_source(const std::string& source, const Preferences& preferences) {
  const std::string name = lower(source);
  for (std::string_view manager : kPasswordManagers)
    if (name.find(manager) != std::string::npos) return true;
  std::string_view rest = preferences.excluded;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string line = lower(trim_white_space(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && name.find(line) != std::string::npos) return true;
  }
  return false;
}

std::optional<PendingImage> clip_read_image() {
  std::size_t size = 0;
  std::uint32_t kind = 0;
  std::uint8_t* bytes = native_read_image(&size, &kind);
  if (!bytes) return std::nullopt;
  std::optional<PendingImage> image;
  if (size != 0 && kind != 0)
    image = PendingImage{std::string(reinterpret_cast<const char*>(bytes), size), kind, std::nullopt};
  native_free(bytes);
  return image;
}

// Reads the content of change `sequence` while the clipboard lock is free
// and, when it may be recorded, queues it unless the preferences changed
// since `generation` was read. No lock is held while the owner is asked.
Captured capture(App& app, std::uint64_t sequence, std::uint64_t generation, const Preferences& preferences,
                 SteadyTime now, std::string* text_out) {
  PendingClip clip;
  clip.sequence = sequence;
  {
    std::unique_lock busy(clipboard_lock(), std::try_to_lock);
    if (!busy.owns_lock()) return Captured::Nothing;
    if (native_clipboard_sequence() != sequence) return Captured::Nothing;
    if (native_own_write_sequence() == sequence) return Captured::Nothing;
    auto source = native_string(native_clipboard_source_app(preferences.saveImages ? 1 : 0));
    if (!source || excluded_source(*source, preferences)) return Captured::Nothing;
    clip.source = std::move(*source);

    auto text = native_string(native_read_text());
    if (text && text->size() <= kClipTextLimit && !trim_white_space(*text).empty() &&
        native_clipboard_sequence() == sequence) {
      clip.content = std::move(*text);
      clip.due = now + kTextSettle;
    } else if (!preferences.saveImages) {
      return Captured::Nothing;
    } else if (auto image = clip_read_image(); image && native_clipboard_sequence() == sequence) {
      clip.content = std::move(*image);
      clip.due = now + kImageSettle;
    } else {
      return Captured::Nothing;
    }
  }
  const bool is_text = std::holds_alternative<std::string>(clip.content);
  if (is_text && text_out) *text_out = std::get<std::string>(clip.content);
  Clipboard& clipboard = app.state<Clipboard>();
  std::lock_guard hold(clipboard.mutex);
  if (clipboard.generation != generation || !clipboard.preferences.enabled) return Captured::Nothing;
  // The change is handled, also when copy-twice captured it: the watcher
  // must not capture it a second time after copy-twice withdrew it.
  clipboard.last_seen = sequence;
  clipboard.pending.push_back(std::move(clip));
  return is_text ? Captured::Text : Captured::Image;
}

void maintain(const fs::path& path, std::int64_t epoch_ms) {
  std::error_code missing;
  if (!fs::exists(fs::symlink_status(path, missing))) return;
  Database db;
  if (auto error = clip_db_open(path, db)) {
    report_once(*error);
    return;
  }
  const fs::path media = clip_media_folder(path);
  std::vector<ClipMedia> removed;
  if (!clip_purge_expired(db, epoch_ms, removed)) clip_remove_media(media, db, removed);
  clip_sweep_orphans(media, db);
}

// How a store ended. Busy: the database was held by another connection past
// the busy time-out, which passes once it lets go.
enum class StoreEnd { Stored, Failed, Busy };

// A failed database step of a store: one that passes is handed back with its
// text in `busy`, any other is reported and ends the capture.
StoreEnd database_failed(std::string failure, std::string& busy) {
  if (database_busy(failure)) {
    busy = std::move(failure);
    return StoreEnd::Busy;
  }
  report_once(failure);
  return StoreEnd::Failed;
}

// The files of an image whose row was not written go when no other row names
// them; when the database cannot tell, the sweep takes them later.
void forget_media(const fs::path& path, const PreparedImage& image) {
  Database db;
  if (clip_db_open(path, db)) return;
  clip_remove_media(clip_media_folder(path), db, {{image.png_name, image.thumb_name}});
}

StoreEnd store_text(const fs::path& path, const PendingClip& clip, std::int64_t epoch_ms, std::string& busy) {
  Database db;
  std::vector<ClipMedia> removed;
  auto error = clip_db_open(path, db);
  if (!error) error = clip_insert_text(db, std::get<std::string>(clip.content), clip.source, epoch_ms, removed);
  if (error) return database_failed(std::move(*error), busy);
  clip_remove_media(clip_media_folder(path), db, removed);
  return StoreEnd::Stored;
}

StoreEnd store_image(App& app, const fs::path& path, PendingClip& clip, std::int64_t epoch_ms, bool recognise,
                     std::string& busy) {
  PendingImage& pending = std::get<PendingImage>(clip.content);
  if (!pending.prepared) {
    std::string bytes = std::exchange(pending.bytes, {});
    std::optional<std::string> png;
    if (pending.kind == NATIVE_IMAGE_PNG) png = std::move(bytes);
    else if (pending.kind == NATIVE_IMAGE_DIB) png = dib_to_png(bytes);
    if (!png) return StoreEnd::Failed;
    pending.prepared = clip_store_media(std::move(*png));
    if (!pending.prepared) return StoreEnd::Failed;
  }
  PreparedImage& prepared = *pending.prepared;

  const fs::path media = clip_media_folder(path);
  std::error_code error;
  if (!fs::is_directory(media, error)) {
    fs::create_directories(media, error);
    if (error) return StoreEnd::Failed;
    fs::permissions(media, fs::perms::owner_all, error);
  }
  // A retry finds the files of its first try and leaves them as they are.
  if (clip_write_media(media, prepared.png_name, prepared.png) ||
      clip_write_media(media, prepared.thumb_name, prepared.thumb)) {
    forget_media(path, prepared);
    return StoreEnd::Failed;
  }

  Database db;
  InsertedImage inserted;
  auto failure = clip_db_open(path, db);
  if (!failure) failure = clip_insert_image(db, prepared, clip.source, epoch_ms, inserted);
  if (failure) {
    const StoreEnd end = database_failed(std::move(*failure), busy);
    if (end == StoreEnd::Failed) forget_media(path, prepared);
    return end;
  }
  clip_remove_media(media, db, inserted.removed);
  if (recognise && inserted.unrecognised) clip_ocr_enqueue(app, path, std::move(prepared.png), inserted.id);
  return StoreEnd::Stored;
}

// A capture that is not stored after all: the files its image left go too.
void give_up(const fs::path& path, const PendingClip& clip) {
  if (const auto* image = std::get_if<PendingImage>(&clip.content); image && image->prepared)
    forget_media(path, *image->prepared);
}

void watcher_thread(App& app, std::shared_ptr<WatcherWakeChannel> wake, bool recording) {
  if (recording) (void)clip_listener_sync(app, true);
  WatcherRun run;
  run.next_maintenance = std::chrono::steady_clock::now();
  while (wake->wait(clip_watcher_pass(app, run, std::chrono::steady_clock::now(), clip_now_ms()))) {
  }
}

}  // namespace

std::optional<std::string> native_string(char* helper_string) {
  if (!helper_string) return std::nullopt;
  gchar* valid = g_utf8_make_valid(helper_string, -1);
  std::string out = valid ? valid : "";
  g_free(valid);
  native_free(helper_string);
  return out;
}

void clip_register(App& app, const fs::path& data_dir) {
  const fs::path path = data_dir / kClipDatabaseName;
  Preferences preferences;
  // Unreadable preferences leave recording off, with the other defaults.
  if (auto error = clip_preferences_load(path, preferences)) {
    report_once(*error);
    preferences = Preferences{};
  }
  std::optional<std::uint64_t> seen;
  if (preferences.enabled) seen = native_clipboard_sequence();
  app.manage<Clipboard>(path, preferences, seen);
  WatcherSlot& slot = watcher_slot();
  std::lock_guard hold(slot.mutex);
  if (!slot.wake) slot.wake = std::make_shared<WatcherWakeChannel>();
}

void clip_start(App& app, const fs::path& data_dir) {
  clip_register(app, data_dir);
  const bool recording = clip_enabled(app);
  WatcherSlot& slot = watcher_slot();
  std::lock_guard hold(slot.mutex);
  if (slot.thread.joinable()) return;
  try {
    slot.thread = std::thread(watcher_thread, std::ref(app), slot.wake, recording);
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

void clip_stop() {
  WatcherSlot& slot = watcher_slot();
  std::thread thread;
  {
    std::lock_guard hold(slot.mutex);
    if (slot.wake) slot.wake->close();
    // Later changes wake nobody; a later start makes a new channel.
    slot.wake.reset();
    thread = std::move(slot.thread);
  }
  join_serving_main(thread);
}

void clip_close_search(App& app) {
  Clipboard* clipboard = app.try_state<Clipboard>();
  if (!clipboard) return;
  std::lock_guard hold(clipboard->search_lock);
  clipboard->search_db.close();
}

std::optional<std::string> clip_listener_sync(App&, bool on) {
  if (!window_exists("pet")) return host_message("clip.failed");
  int result = 0;
  run_on_main([&] { result = native_clipboard_listener(0, on ? 1 : 0); });
  if (result != 1) return host_message("clip.failed");
  return std::nullopt;
}

void clip_wake_watcher() {
  if (auto wake = current_wake_channel()) wake->send();
}

milliseconds clip_watcher_pass(App& app, WatcherRun& run, SteadyTime now, std::int64_t epoch_ms) {
  Clipboard& clipboard = app.state<Clipboard>();
  if (now >= run.next_maintenance) {
    maintain(clipboard.path, epoch_ms);
    run.next_maintenance = now + kMaintenanceEvery;
  }

  Preferences preferences;
  std::optional<std::uint64_t> last_seen;
  std::uint64_t generation = 0;
  {
    std::lock_guard hold(clipboard.mutex);
    preferences = clipboard.preferences;
    last_seen = clipboard.last_seen;
    generation = clipboard.generation;
  }

  bool poll = false;
  if (preferences.enabled) {
    const std::uint64_t seen = native_clipboard_sequence();
    if (last_seen != seen) {
      if (run.last_attempt != seen) run.retries = 0;
      poll = true;
      // While the program itself works with the clipboard nothing is tried
      // and no attempt is counted.
      if (!clipboard_busy()) {
        const Captured got = capture(app, seen, generation, preferences, now, nullptr);
        std::lock_guard hold(clipboard.mutex);
        if (clipboard.generation == generation) {
          if (got != Captured::Nothing || run.retries >= kCaptureAttempts - 1) {
            clipboard.last_seen = seen;
            poll = false;
          } else {
            ++run.retries;
          }
        }
      }
      run.last_attempt = seen;
    }
  }

  std::vector<PendingClip> ready;
  std::optional<SteadyTime> next_due;
  Preferences taken_under;
  std::unique_lock storing(clipboard.store_lock);
  {
    std::lock_guard hold(clipboard.mutex);
    taken_under = clipboard.preferences;
    if (clipboard.preferences.enabled) {
      while (!clipboard.pending.empty() && clipboard.pending.front().due <= now) {
        ready.push_back(std::move(clipboard.pending.front()));
        clipboard.pending.pop_front();
      }
      if (!clipboard.pending.empty()) next_due = clipboard.pending.front().due;
    }
  }

  bool changed = false;
  std::size_t held = ready.size();  // the first capture that goes back, with those behind it
  for (std::size_t n = 0; n < ready.size(); ++n) {
    PendingClip& clip = ready[n];
    std::string busy;
    const StoreEnd end = std::holds_alternative<std::string>(clip.content)
                             ? store_text(clipboard.path, clip, epoch_ms, busy)
                             : store_image(app, clipboard.path, clip, epoch_ms, preferences.ocrImages, busy);
    changed = end == StoreEnd::Stored || changed;
    if (end != StoreEnd::Busy) continue;
    if (clip.retry_until && now >= *clip.retry_until) {
      report_once(busy);
      give_up(clipboard.path, clip);
      continue;
    }
    if (!clip.retry_until) clip.retry_until = now + kStoreRetryFor;
    // The later captures would find the database held as well, and stored
    // before this one they would come out older in the history.
    clip.due = now + kStoreRetry;
    held = n;
    break;
  }
  if (held < ready.size()) {
    bool kept = false;
    {
      std::lock_guard hold(clipboard.mutex);
      // A change of the preferences whose save came before the store lock
      // was taken may have dropped what was pending meanwhile; a clearing
      // waits for the lock.
      kept = !clip_change_drops_pending(taken_under, clipboard.preferences);
      if (kept) {
        clipboard.pending.insert(clipboard.pending.begin(), std::make_move_iterator(ready.begin() + held),
                                 std::make_move_iterator(ready.end()));
        next_due = clipboard.pending.front().due;
      }
    }
    if (!kept)
      for (std::size_t n = held; n < ready.size(); ++n) give_up(clipboard.path, ready[n]);
  }
  storing.unlock();
  if (changed) clip_emit(app, "clip-updated", nullptr);

  auto until = [&](SteadyTime at) { return std::chrono::ceil<milliseconds>(std::max(at - now, SteadyTime::duration(0))); };
  milliseconds wait = until(run.next_maintenance);
  if (next_due) wait = std::min(wait, until(*next_due));
  if (poll) wait = std::min(wait, kCapturePoll);
  return wait;
}

Captured clip_capture(App& app, std::uint64_t sequence, std::string* text) {
  Clipboard& clipboard = app.state<Clipboard>();
  Preferences preferences;
  std::uint64_t generation = 0;
  {
    std::lock_guard hold(clipboard.mutex);
    preferences = clipboard.preferences;
    generation = clipboard.generation;
  }
  if (!preferences.enabled) return Captured::Nothing;
  return capture(app, sequence, generation, preferences, std::chrono::steady_clock::now(), text);
}

std::optional<std::string> clip_capture_for_copy(App& app, std::uint64_t sequence) {
  Clipboard& clipboard = app.state<Clipboard>();
  {
    std::lock_guard hold(clipboard.mutex);
    if (!clipboard.preferences.enabled) return std::nullopt;
    for (const PendingClip& clip : clipboard.pending) {
      if (clip.sequence != sequence) continue;
      if (const auto* text = std::get_if<std::string>(&clip.content)) return *text;
      return std::nullopt;
    }
  }
  std::string text;
  const Captured got = clip_capture(app, sequence, &text);
  if (got == Captured::Nothing) return std::nullopt;
  // The watcher plans the new capture's due time.
  clip_wake_watcher();
  if (got != Captured::Text) return std::nullopt;
  return text;
}

void clip_forget_copy(App& app, std::uint64_t first, std::uint64_t second) {
  Clipboard& clipboard = app.state<Clipboard>();
  std::lock_guard hold(clipboard.mutex);
  if (!clipboard.preferences.enabled) return;
  std::erase_if(clipboard.pending,
                [&](const PendingClip& clip) { return clip.sequence == first || clip.sequence == second; });
}

bool clip_enabled(App& app) {
  Clipboard& clipboard = app.state<Clipboard>();
  std::lock_guard hold(clipboard.mutex);
  return clipboard.preferences.enabled;
}

std::int64_t clip_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<milliseconds>(since).count());
}

void clip_emit(App& app, std::string_view event, const json& payload) {
  if (clip_panel_is_open(app)) emit_to("bubble", event, payload);
  emit_to("nesto", event, payload);
}

}  // namespace tovel

extern "C" void clipboard_changed(void) { tovel::clip_wake_watcher(); }
