// Clipboard changes become clips. While recording is on, every change wakes
// the watcher thread, which decides whether the content may be recorded (not
// our own write, not a file list, not a secret, not from a password manager
// or an excluded program, not taken while the program works with the
// clipboard), reads it, lets it settle as a pending capture and then stores
// it. A store that another connection's hold on the database keeps out goes
// back in its place before the later captures and is tried again, for about
// a minute. Once an hour the watcher also purges expired clips and stray
// files.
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
// A capture whose store found the database busy is tried again this long
// after, until this long after the first such store; then it is dropped. The
// files of a waiting image outlive the wait: the sweep spares new files.
inline constexpr std::chrono::seconds kStoreRetry{2};
inline constexpr std::chrono::seconds kStoreRetryFor{60};

struct PendingImage {
  std::string bytes;
  std::uint32_t kind = 0;  // 1 PNG, 2 device-independent bitmap
  // Made from the bytes, which it takes, by the first store; a retry of the
  // store uses it again.
  std::optional<PreparedImage> prepared;
};

// One capture waiting for its due time.
struct PendingClip {
  std::string source;
  std::variant<std::string, PendingImage> content;
  std::chrono::steady_clock::time_point due;
  std::uint64_t sequence = 0;
  // Set by the first store that found the database busy: a busy store after
  // it drops the capture.
  std::optional<std::chrono::steady_clock::time_point> retry_until;
};

// The managed state of the clipboard history.
struct Clipboard {
  Clipboard(std::filesystem::path database, Preferences initial, std::optional<std::uint64_t> seen)
      : path(std::move(database)), preferences(std::move(initial)), last_seen(seen) {}

  const std::filesystem::path path;  // clipboard.sqlite3

  std::mutex mutex;  // the state lock, over the four fields below
  Preferences preferences;
  std::deque<PendingClip> pending;
  std::optional<std::uint64_t> last_seen;  // none while recording is off
  std::uint64_t generation = 0;            // moves on with every preference change and clearing

  std::mutex configure_lock;  // held by clip_configure for its whole run
  // Held while the history's rows are written: by the watcher from taking
  // due captures out of `pending` until they are stored or put back, by the
  // edits and by the preferences' save. So a clearing is never followed by a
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

// Registers the Clipboard state and starts the watcher thread; once, at
// start-up, after the data folder exists.
void clip_start(App& app, const std::filesystem::path& data_dir);
// The same without the thread: the state and the wake channel. Tests drive
// the passes themselves.
void clip_register(App& app, const std::filesystem::path& data_dir);
// Ends the watcher thread and waits for it, its pass under way finished;
// at quit, before the application goes. Changes are no longer looked at.
void clip_stop();
// Closes the searches' connection at quit; a search after it opens one again.
void clip_close_search(App& app);

// Adds or removes the clipboard listener on the main thread and waits for
// it: clip.failed when the pet window is missing or the listener refuses.
std::optional<std::string> clip_listener_sync(App& app, bool on);

// A non-blocking wake of the watcher.
void clip_wake_watcher();

// What the watcher thread carries from one pass to the next.
struct WatcherRun {
  std::chrono::steady_clock::time_point next_maintenance;
  int retries = 0;
  std::optional<std::uint64_t> last_attempt;
};

// One pass of the watcher at the given times: maintenance when due, the
// capture of a new change, the store of due captures. Returns how long the
// watcher may sleep before the next pass.
std::chrono::milliseconds clip_watcher_pass(App& app, WatcherRun& run, std::chrono::steady_clock::time_point now,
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
