// The watcher and the store: two threads, so that the clipboard is read at
// its pace while a store waits for the database.
#include "clipboard/watcher.hpp"

#include "chat/bubble.hpp"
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

// Nothing timed: the watcher sleeps until a change wakes it. A bound keeps
// the deadline of the wait far from the clock's end.
constexpr milliseconds kNothingTimed = std::chrono::hours(1);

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

// The channels and the threads, process-wide; never destroyed, since the
// helper's thread may still report a change while the process exits.
struct WatcherSlot {
  std::mutex mutex;
  std::shared_ptr<WatcherWakeChannel> wake;        // the watcher's
  std::shared_ptr<WatcherWakeChannel> store_wake;  // the store's
  std::thread thread;
  std::thread store_thread;
};

WatcherSlot& watcher_slot() {
  static WatcherSlot* slot = new WatcherSlot;
  return *slot;
}

void wake_store() {
  WatcherSlot& slot = watcher_slot();
  std::shared_ptr<WatcherWakeChannel> wake;
  {
    std::lock_guard hold(slot.mutex);
    wake = slot.store_wake;
  }
  if (wake) wake->send();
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

// The bytes a pending capture keeps in memory: its text, or its image as
// read and, once a store prepared it, its PNG and thumbnail.
std::size_t pending_bytes(const PendingClip& clip) {
  std::size_t bytes = clip.source.size();
  if (const auto* text = std::get_if<std::string>(&clip.content)) return bytes + text->size();
  const PendingImage& image = std::get<PendingImage>(clip.content);
  bytes += image.bytes.size();
  if (image.prepared) bytes += image.prepared->png.size() + image.prepared->thumb.size();
  return bytes;
}

// Lets the oldest waiting captures go until the queue is within its bound,
// counting them for the report. Under the state lock.
void keep_within_bound(Clipboard& clipboard) {
  std::size_t bytes = 0;
  for (const PendingClip& clip : clipboard.pending) bytes += pending_bytes(clip);
  while (!clipboard.pending.empty() && (clipboard.pending.size() > kPendingKeep || bytes > kPendingBytesKeep)) {
    bytes -= pending_bytes(clipboard.pending.front());
    clipboard.pending.pop_front();
    ++clipboard.unrecorded;
  }
}

// Reads the content of change `sequence` while the clipboard lock is free
// and, when it may be recorded, queues it unless the preferences changed
// since `generation` was read. No lock is held while the owner is asked.
Captured capture(App& app, std::uint64_t sequence, std::uint64_t generation, const Preferences& preferences,
                 SteadyTime now, std::int64_t epoch_ms, std::string* text_out) {
  PendingClip clip;
  clip.sequence = sequence;
  clip.at = epoch_ms;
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
  keep_within_bound(clipboard);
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

StoreEnd store_text(const fs::path& path, const PendingClip& clip, int busy_timeout_ms, std::string& busy) {
  Database db;
  std::vector<ClipMedia> removed;
  auto error = clip_db_open(path, db, busy_timeout_ms);
  if (!error) error = clip_insert_text(db, std::get<std::string>(clip.content), clip.source, clip.at, removed);
  if (error) return database_failed(std::move(*error), busy);
  clip_remove_media(clip_media_folder(path), db, removed);
  return StoreEnd::Stored;
}

StoreEnd store_image(App& app, const fs::path& path, PendingClip& clip, bool recognise, int busy_timeout_ms,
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
  auto failure = clip_db_open(path, db, busy_timeout_ms);
  if (!failure) failure = clip_insert_image(db, prepared, clip.source, clip.at, inserted);
  if (failure) {
    const StoreEnd end = database_failed(std::move(*failure), busy);
    if (end == StoreEnd::Failed) forget_media(path, prepared);
    return end;
  }
  clip_remove_media(media, db, inserted.removed);
  if (recognise && inserted.unrecognised) clip_ocr_enqueue(app, path, std::move(prepared.png), inserted.id);
  return StoreEnd::Stored;
}

// Stores the due captures oldest first, each with a connection of its own,
// until one finds the database held by another connection: that one goes
// back in its place, in front of the captures made meanwhile, and the store
// looks again after kStoreRetry. Returns whether the history changed.
bool store_due(App& app, StoreRun& run, SteadyTime now) {
  Clipboard& clipboard = app.state<Clipboard>();
  bool changed = false;
  for (;;) {
    std::unique_lock storing(clipboard.store_lock);
    PendingClip clip;
    bool recognise = false;
    {
      std::lock_guard hold(clipboard.mutex);
      if (!clipboard.preferences.enabled || clipboard.pending.empty() || clipboard.pending.front().due > now)
        return changed;
      clip = std::move(clipboard.pending.front());
      clipboard.pending.pop_front();
      recognise = clipboard.preferences.ocrImages;
    }
    // While the database is held, a try that waited inside SQLite would only
    // keep the edits and the preferences out of the store lock longer.
    const int busy_timeout_ms = run.held ? 0 : kClipBusyTimeoutMs;
    std::string busy;
    const StoreEnd end = std::holds_alternative<std::string>(clip.content)
                             ? store_text(clipboard.path, clip, busy_timeout_ms, busy)
                             : store_image(app, clipboard.path, clip, recognise, busy_timeout_ms, busy);
    if (end != StoreEnd::Busy) {
      run.held = false;
      changed = end == StoreEnd::Stored || changed;
      continue;
    }
    run.held = true;
    run.held_by = std::move(busy);
    run.retry_at = now + kStoreRetry;
    // Nothing that empties the queue (a change of the preferences, a
    // clearing) ran meanwhile: both wait for the store lock.
    std::lock_guard hold(clipboard.mutex);
    clipboard.pending.push_front(std::move(clip));
    keep_within_bound(clipboard);
    return changed;
  }
}

// Tells the user how many captures the bound let go, once the hold that
// made them wait is over: in the bubble, and on the standard error for the
// program's log. Not while the bubble shows something else, which the note
// would replace: false then, to be tried again later.
bool tell_unrecorded(App& app, const StoreRun& run, std::int64_t epoch_ms) {
  Clipboard& clipboard = app.state<Clipboard>();
  {
    std::lock_guard hold(clipboard.mutex);
    if (clipboard.unrecorded == 0) return true;
  }
  if (window_visible("bubble")) return false;
  std::uint64_t count = 0;
  {
    std::lock_guard hold(clipboard.mutex);
    count = std::exchange(clipboard.unrecorded, 0);
  }
  std::fprintf(stderr, "clipboard history: %s; copies not recorded: %llu\n",
               run.held_by.empty() ? "the store fell behind" : run.held_by.c_str(),
               static_cast<unsigned long long>(count));
  const std::string text = host_message_with_args("clip.notRecorded", {{"count", count}});
  (void)show_bubble(app, json{{"mode", "note"}, {"text", text}, {"at", epoch_ms}}, false);
  return true;
}

void watcher_thread(App& app, std::shared_ptr<WatcherWakeChannel> wake, bool recording) {
  if (recording) (void)clip_listener_sync(app, true);
  WatcherRun run;
  while (wake->wait(clip_watcher_pass(app, run, std::chrono::steady_clock::now(), clip_now_ms()))) {
  }
}

void store_thread(App& app, std::shared_ptr<WatcherWakeChannel> wake) {
  StoreRun run;
  run.next_maintenance = std::chrono::steady_clock::now();
  while (wake->wait(clip_store_pass(app, run, std::chrono::steady_clock::now(), clip_now_ms()))) {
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
  if (!slot.store_wake) slot.store_wake = std::make_shared<WatcherWakeChannel>();
}

void clip_start(App& app, const fs::path& data_dir) {
  clip_register(app, data_dir);
  const bool recording = clip_enabled(app);
  WatcherSlot& slot = watcher_slot();
  std::lock_guard hold(slot.mutex);
  if (slot.thread.joinable()) return;
  try {
    slot.store_thread = std::thread(store_thread, std::ref(app), slot.store_wake);
    slot.thread = std::thread(watcher_thread, std::ref(app), slot.wake, recording);
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

void clip_stop() {
  WatcherSlot& slot = watcher_slot();
  std::thread watcher, store;
  {
    std::lock_guard hold(slot.mutex);
    for (auto* wake : {&slot.wake, &slot.store_wake}) {
      if (*wake) (*wake)->close();
      // Later changes wake nobody; a later start makes new channels.
      wake->reset();
    }
    watcher = std::move(slot.thread);
    store = std::move(slot.store_thread);
  }
  join_serving_main(watcher);
  join_serving_main(store);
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
  WatcherSlot& slot = watcher_slot();
  std::shared_ptr<WatcherWakeChannel> wake;
  {
    std::lock_guard hold(slot.mutex);
    wake = slot.wake;
  }
  if (wake) wake->send();
  wake_store();
}

milliseconds clip_watcher_pass(App& app, WatcherRun& run, SteadyTime now, std::int64_t epoch_ms) {
  Clipboard& clipboard = app.state<Clipboard>();
  Preferences preferences;
  std::optional<std::uint64_t> last_seen;
  std::uint64_t generation = 0;
  {
    std::lock_guard hold(clipboard.mutex);
    preferences = clipboard.preferences;
    last_seen = clipboard.last_seen;
    generation = clipboard.generation;
  }
  if (!preferences.enabled) return kNothingTimed;
  const std::uint64_t seen = native_clipboard_sequence();
  if (last_seen == seen) return kNothingTimed;

  if (run.last_attempt != seen) run.retries = 0;
  run.last_attempt = seen;
  // While the program itself works with the clipboard nothing is tried and
  // no attempt is counted.
  if (clipboard_busy()) return kCapturePoll;
  const Captured got = capture(app, seen, generation, preferences, now, epoch_ms, nullptr);
  if (got != Captured::Nothing) wake_store();  // to plan the new capture's due time
  std::lock_guard hold(clipboard.mutex);
  if (clipboard.generation != generation) return kCapturePoll;
  if (got != Captured::Nothing || run.retries >= kCaptureAttempts - 1) {
    clipboard.last_seen = seen;
    return kNothingTimed;
  }
  ++run.retries;
  return kCapturePoll;
}

milliseconds clip_store_pass(App& app, StoreRun& run, SteadyTime now, std::int64_t epoch_ms) {
  Clipboard& clipboard = app.state<Clipboard>();
  // The upkeep waits for a hold to end, as the captures do.
  if (!run.held && now >= run.next_maintenance) {
    maintain(clipboard.path, epoch_ms);
    run.next_maintenance = now + kMaintenanceEvery;
  }
  if ((!run.held || now >= run.retry_at) && store_due(app, run, now)) clip_emit(app, "clip-updated", nullptr);

  std::optional<SteadyTime> front_due;
  {
    std::lock_guard hold(clipboard.mutex);
    if (clipboard.preferences.enabled && !clipboard.pending.empty()) front_due = clipboard.pending.front().due;
  }
  // A hold keeps nothing out once nothing waits for the store.
  if (!front_due) run.held = false;
  const bool report_waits = !run.held && !tell_unrecorded(app, run, epoch_ms);

  SteadyTime next = run.next_maintenance;
  if (run.held) next = std::max(*front_due, run.retry_at);
  else if (front_due) next = std::min(next, *front_due);
  if (report_waits) next = std::min(next, now + kReportRetry);
  return std::chrono::ceil<milliseconds>(std::max(next - now, SteadyTime::duration(0)));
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
  return capture(app, sequence, generation, preferences, std::chrono::steady_clock::now(), clip_now_ms(), text);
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
