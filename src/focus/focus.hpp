// The focus timer: its file focus.json (settings, finished phases per day, the
// session log and a copy of the running timer), the running timer itself,
// the operations that change it, the once-a-second ticker, and the questions
// other features ask before they alert the user.
//
// Locks: the `Focus` mutex only guards copying or changing the timer; the
// focus file lock guards focus.json from a change's read to its write. The
// file lock may be taken first and the `Focus` mutex inside it, never the
// other way round.
#pragma once

#include "core/app_runtime.hpp"
#include "core/json_io.hpp"

#include <atomic>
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

enum class FocusPhase { Idle, Focus, Done, Break, Rested };
enum class FocusMoment { Started, Finished, FinishedAway, GaveUp, BreakStarted, BreakOver, Ended, Paused, Resumed };

std::string_view focus_phase_name(FocusPhase phase);
std::string_view focus_moment_name(FocusMoment moment);

struct FocusSettings {
  std::uint32_t focusMinutes = 25;
  std::uint32_t breakMinutes = 5;
  std::uint32_t longBreakMinutes = 15;
  std::uint32_t longEvery = 4;
  bool chime = true;
  std::string ambient = "off";
  std::uint32_t volume = 40;
  bool autoBreak = false;
  bool autoNext = false;
  bool holdReminders = false;
  bool petTint = true;
};

// The running timer; all zero is idle.
struct Timer {
  FocusPhase phase = FocusPhase::Idle;
  std::int64_t endsAt = 0;
  std::int64_t length = 0;
  std::optional<std::int64_t> pausedLeft;
  std::uint32_t round = 0;
  bool longBreak = false;
};

// One focus phase of the log: finished (done) or given up.
struct Session {
  std::string day;
  std::int64_t at = 0;
  std::uint32_t minutes = 0;
  bool done = false;
};

struct Store {
  FocusSettings settings;
  std::map<std::string, std::uint32_t> days;
  std::vector<Session> log;
  std::optional<Timer> timer;  // none exactly while idle
};

inline constexpr std::size_t kFocusLogLimit = 5000;

ReadError read_value(const json& value, FocusPhase& out);
ReadError read_value(const json& value, FocusSettings& out);
ReadError read_value(const json& value, Timer& out);
ReadError read_value(const json& value, Session& out);
ReadError read_value(const json& value, Store& out);
// The reader of the `FocusSettings` record argument, for the dispatch.
ReadError check_focus_settings_record(const json& value);

ordered_json focus_settings_json(const FocusSettings& settings);
ordered_json focus_timer_json(const Timer& timer);
ordered_json focus_store_json(const Store& store);

// The settings as the settings command keeps them: lengths and volume within
// their ranges, an unknown background sound switched off.
FocusSettings bound_focus_settings(FocusSettings settings);

// The focus file lock. It may be held across a whole change; the store
// operations take it again themselves.
std::unique_lock<std::recursive_mutex> focus_file_lock();

// focus.json of `brain_dir`; the default store when the file is missing,
// unreadable or breaks any reading rule. Never fails.
Store load_focus_store(const std::filesystem::path& brain_dir);
// Writes the whole store over focus.json; a failure is ignored, since the
// next change writes the whole store again.
void save_focus_store(const std::filesystem::path& brain_dir, const Store& store);

// The folder of focus.json: the companion's folder.
std::filesystem::path focus_brain_dir(App& app);

// ---- Time ----

// The wall clock and the local offset that the timer and its statistics use.
// Left empty, the system clock and the computer's time zone.
struct FocusClock {
  std::function<std::int64_t()> now_ms;                         // ms since the Unix epoch
  std::function<std::int64_t(std::int64_t)> utc_offset_ms;  // local minus UTC at that instant
};
void set_focus_clock(FocusClock clock);

// Now in ms since the Unix epoch; 0 for a clock before 1970.
std::int64_t focus_now_ms();
// The local date at `ms`, as days since 1970-01-01.
std::int64_t focus_local_day(std::int64_t ms);
// Days since 1970-01-01 written "%Y-%m-%d", and back (none for any other text).
std::string focus_day_key(std::int64_t day);
std::optional<std::int64_t> focus_parse_day(std::string_view key);

// ---- The running timer ----

// Lives in its own inline namespace so that it cannot be confused with any
// other struct of the same name while start-up registers its states.
// A listener of the timer's changes: it gets each focus-changed payload
// on the thread that made the change (often the main thread), so work of
// its own goes elsewhere.
using FocusChangeListener = std::function<void(const json& payload)>;

inline namespace focus_timer {
struct Focus {
  std::mutex mutex;
  Timer timer;
  std::vector<FocusChangeListener> listeners;
  // Set by start_focus; before it no look at the timer is armed.
  std::atomic<bool> ticking{false};
  // A look at the timer is armed on the shell's timers.
  std::atomic<bool> look_pending{false};
};
}  // namespace focus_timer

// Adds a listener of every change; `Focus` must be registered.
void listen_focus_changes(App& app, FocusChangeListener listener);

// A copy of the running timer.
Timer focus_timer_copy(App& app);

// The changing operations; each answers the FocusState after the change and
// none fails. An operation that does not apply changes nothing.
json focus_start(App& app, std::optional<std::uint32_t> minutes);
json focus_pause(App& app);
json focus_resume(App& app);
json focus_rest(App& app);
json focus_stop(App& app);
json focus_tick(App& app);

// The set-up step: restores the stored timer into `Focus` (which must be
// registered) and starts the ticker on the shell's timers: a look once a
// second while a focus or break runs, nothing while the timer waits.
void start_focus(App& app);

// What other features ask before they alert the user; idle while `Focus` is
// not registered.
FocusPhase focus_phase(App& app);
bool is_focusing(App& app);      // focus, running or paused
bool holds_reminders(App& app);  // focusing, and holdReminders is on

}  // namespace tovel
