// Clipboard changes become clips. While recording is on, every change wakes
// the watcher thread, which decides whether the content may be recorded (not
// our own write, not a file list, not a secret, not from a password manager
// or an excluded program, not taken while the program works with the
// clipboard), reads it and queues it as a pending capture. A second thread,
// the store, takes each capture once it has settled and stores it; all the
// database work is its own, so the clipboard is read at its pace whatever the
// database is doing. While another connection holds the database, captures
// wait in order, in a queue bounded by count and bytes, and are stored once
// it is free; what the bound lets go is told to the user once the hold ends.
// Once an hour the store also purges expired clips and stray files.
//
// Lock order: the configure lock, the store lock, the state lock, the
// process-wide clipboard lock (only ever tried here). The first two are held
// across database work, so the main thread takes neither. Reading the
// clipboard means waiting for the program that owns it, so it never happens
// under the state lock: a capture reads first and then, under the lock,
// keeps what it read only when the preferences did not change meanwhile.
#pragma once

#include "clipboard/database.hpp"
#include "clipboard/media.hpp"
#include "clipboard/panel.hpp"
#include "clipboard/preferences.hpp"
#include "core/app_runtime.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tovel {

inline constexpr std::chrono::milliseconds kTextSettle{1120};
inline constexpr std::chrono::milliseconds kImageSettle{200};
inline constexpr std::chrono::milliseconds kCapturePoll{35};
inline constexpr int kCaptureAttempts = 3;
inline constexpr std::chrono::seconds kMaintenanceEvery{3600};
inline constexpr std::size_t kClipTextLimit = 65536;
// While the database is held, the store looks again this long after its
// last try ended, without waiting inside SQLite. The files of a waiting image
// outlive the wait: the sweep spares new files.
inline constexpr std::chrono::seconds kStoreRetry{1};
// What may wait for the store. The history keeps no more than 2,000 texts,
// so an older waiting copy would only be trimmed away once stored; the bytes
// (a text, an image as read or as prepared) bound the memory a long hold
// takes: four of the largest PNGs, dozens of ordinary screenshots.
inline constexpr std::size_t kPendingKeep = 2000;
inline constexpr std::size_t kPendingBytesKeep = std::size_t{64} << 20;
// A report that the bubble cannot show now, since it is open for something
// else, is tried again this long after.
inline constexpr std::chrono::seconds kReportRetry{5};

struct PendingImage {
  std::string bytes;
  std::uint32_t kind = 0;  // 1 PNG, 2 device-independent bitmap
  // Made from the bytes, which it takes, by the first store; a retry of the
  // store uses it again.
  std::optional<PreparedImage> prepared;
};

// One capture waiting to be stored: for its due time, and for the database
// while another connection holds it.
struct PendingClip {
  std::string source;
  std::variant<std::string, PendingImage> content;
  std::chrono::steady_clock::time_point due;
  std::uint64_t sequence = 0;
  // Milliseconds since the Unix epoch at the capture: the clip's time when it
  // is stored, also after a wait, so the history is as if stored at once.
  std::int64_t at = 0;
};


// The managed state of the clipboard history.
struct Clipboard {
  Clipboard(std::filesystem::path database, Preferences initial, std::optional<std::uint64_t> seen)
      : path(std::move(database)), preferences(std::move(initial)), last_seen(seen) {}

  const std::filesystem::path path;  // clipboard.sqlite3

  std::mutex mutex;  // the state lock, over the five fields below
  Preferences preferences;
  std::deque<PendingClip> pending;  // oldest first, within kPendingKeep and kPendingBytesKeep
  std::optional<std::uint64_t> last_seen;  // none while recording is off
  std::uint64_t generation = 0;            // moves on with every preference change and clearing
  std::uint64_t unrecorded = 0;            // captures the bound let go, not yet told

  std::mutex configure_lock;  // held by clip_configure for its whole run
  // Held while the history's rows are written: by the store from taking a
  // due capture out of `pending` until it is stored or put back, by the
  // edits, and by the preferences' save with their change in memory. So a
  // clearing or a change that empties the queue is never followed by a
  // capture that was already on its way into the database.
  std::mutex store_lock;

  std::mutex panel_lock;  // the panel lock, over the one field below
  std::optional<ClipPanel> panel;  // empty while the panel is closed

  // The searches' own connection, opened by the first search and kept until
  // the state goes at quit: opening took a third of a search's time. Not
  // read-only, since every search purges expired clips first. Searches run
  // on the blocking pool, several at once, so they take turns with it.
  std::mutex search_lock;  // over the three fields below
  Database search_db;
  dev_t search_device = 0;  // the file it opened, so a replaced file is opened anew
  ino_t search_inode = 0;
};

// What a capture found.
enum class Captured { Nothing, Text, Image };

// Registers the Clipboard state and starts the watcher and store threads;
// once, at start-up, after the data folder exists.
void clip_start(App& app, const std::filesystem::path& data_dir);
// The same without the threads: the state and the wake channels. Tests drive
// the passes themselves.
void clip_register(App& app, const std::filesystem::path& data_dir);
// Ends the two threads and waits for them, their passes under way finished;
// at quit, before the application goes. Changes are no longer looked at.
void clip_stop();
// Closes the searches' connection at quit; a search after it opens one again.
void clip_close_search(App& app);

// Adds or removes the clipboard listener on the main thread and waits for
// it: clip.failed when the pet window is missing or the listener refuses.
std::optional<std::string> clip_listener_sync(App& app, bool on);

// A non-blocking wake of the watcher and of the store.
void clip_wake_watcher();

// What the watcher thread carries from one pass to the next.
struct WatcherRun {
  int retries = 0;
  std::optional<std::uint64_t> last_attempt;
};

// One pass of the watcher at the given times: the capture of a new change.
// Returns how long the watcher may sleep before the next pass.
std::chrono::milliseconds clip_watcher_pass(App& app, WatcherRun& run, std::chrono::steady_clock::time_point now,
                                            std::int64_t epoch_ms);

// What the store thread carries from one pass to the next.
struct StoreRun {
  std::chrono::steady_clock::time_point next_maintenance;
  // While another connection holds the database: when to look again.
  bool held = false;
  std::chrono::steady_clock::time_point retry_at;
  std::string held_by;  // what SQLite said of the last hold, for the report
};

// One pass of the store at the given times: maintenance when due, the store
// of due captures in order, the report of what was not recorded. Returns how
// long the store may sleep before the next pass.
std::chrono::milliseconds clip_store_pass(App& app, StoreRun& run, std::chrono::steady_clock::time_point now,
                                          std::int64_t epoch_ms);

// Reads the clipboard content with sequence number `sequence` and queues it
// as pending, its text in `text` when it is one.
Captured clip_capture(App& app, std::uint64_t sequence, std::string* text = nullptr);

// For the copy-twice watcher: the text of the change `sequence` (captured
// now when it is not pending yet), or nothing when recording is off or the
// change is not a text.
std::optional<std::string> clip_capture_for_copy(App& app, std::uint64_t sequence);
// Drops pending captures of the two changes of a double copy.
void clip_forget_copy(App& app, std::uint64_t first, std::uint64_t second);
bool clip_enabled(App& app);

// Milliseconds since the Unix epoch; 0 while the clock reads before 1970.
std::int64_t clip_now_ms();

// Sends a clipboard event to the pages that show the history: the hub, and
// the bubble while the panel is open in it.
void clip_emit(App& app, std::string_view event, const json& payload);

// A string handed out by the helper, converted and released; invalid UTF-8
// becomes U+FFFD.
std::optional<std::string> native_string(char* helper_string);

}  // namespace tovel
