// The chat window: the larger companion of the bubble, a frameless panel
// beside the desktop's edge. The host side creates, places, shows, hides and
// at last releases it, remembers its size and place in chat-window.json, and
// keeps the hand-overs that other parts of the program leave for its page
// (held files, a snip's screenshot, a turn to scroll to, the translations
// view). A hand-over waits in its slot until the page takes it, so one made
// before the page has loaded is not lost.
#pragma once

#include "core/app_runtime.hpp"
#include "brain/clock.hpp"
#include "core/command.hpp"
#include "core/image.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel {

inline constexpr std::string_view kChatLabel = "chat";

// A snip's screenshot waiting for the page.
struct PendingSnipImage {
  std::string data;     // standard Base64 of a PNG
  std::string preview;  // "data:image/png;base64," + data
  std::optional<std::string> draft_text;
};

// {data, preview, draftText}; draftText left out when there is none.
json pending_snip_json(const PendingSnipImage& snip);

// The record of chat-window.json: logical width and height, and the outer
// top-left corner in physical pixels.
struct Place {
  double width = 400;
  std::optional<double> height;
  std::optional<std::pair<std::int32_t, std::int32_t>> pos;
};

// Registered second among the managed states. Each slot has its own lock,
// held only to read, replace or take its value, and never two at once.
struct ChatWindow {
  std::mutex turn_mutex;
  std::optional<std::pair<std::int64_t, std::int64_t>> pending_turn;  // (topic, turn)

  std::mutex files_mutex;
  std::vector<std::string> pending_files;

  std::mutex snip_mutex;
  std::optional<PendingSnipImage> pending_snip;

  // Every open, hand-over, snip hide or restore and release check advances
  // `generation`; a release is allowed only while it still equals
  // `release_generation`, the value the last release check was sent for.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> release_generation{0};
  // Advanced by every move; only the save of the last move runs.
  std::atomic<std::uint64_t> move_generation{0};

  // `place` stays empty until chat-window.json has been read.
  std::mutex place_mutex;
  std::optional<Place> place;
  std::optional<BrainClock::time_point> place_written_at;
  bool place_dirty = false;
  // Measures the pause between two writes of a resize; tests use a manual one.
  std::shared_ptr<BrainClock> clock = BrainClock::real();

  std::atomic<bool> translations_requested{false};  // the page is to open its translations view
  std::atomic<bool> translations_view{false};       // the page shows it now
  std::atomic<bool> pinned{true};                   // above other windows; not kept across runs
};

// The window table's entry of the chat window: frameless, transparent,
// resizable, outside the taskbar, created hidden and on demand.
WindowConfig chat_window_config();

// Builds the window when it is missing, places a hidden one from the
// remembered place (or as a column along the right edge of the pet's
// monitor), hides the bubble, shows and focuses the window. A window that is
// already visible is only raised and focused. Any thread.
std::optional<std::string> create_chat_window(App& app);
// Opens the chat view: create_chat_window, then chat-window-open.
std::optional<std::string> show_chat_window(App& app);

// The page's close: hides the window (first showing the bubble's input when
// `return_to_bubble`) and starts the release check.
std::optional<std::string> hide_chat_window(App& app, bool return_to_bubble);
// Saves the place, lowers the hidden web view's memory after 30 s and, 60 s
// after the hide, asks the page whether the window may go.
void start_chat_release_check(App& app);
// True while a hand-over waits for the page.
bool chat_window_has_pending(App& app);
// The page's answer to chat-release-check: destroys the hidden window unless
// something happened since the check was sent.
void chat_window_release(App& app);

// The shortcuts: the chat shortcut closes a focused chat view and opens the
// window otherwise; the translation shortcut does the same for the
// translations view.
std::optional<std::string> toggle_chat_window(App& app);
std::optional<std::string> open_chat_translations(App& app);
// Opens the window on its translations view, without the toggle.
std::optional<std::string> open_translations_view(App& app);
// Whether the page is to show its translations view; clears the request.
bool take_translations_request(App& app);

// Hand-overs. `held` are the paths now held in the file-drop piles: only
// those may be attached.
std::optional<std::string> attach_files_to_chat(App& app, const std::vector<std::string>& paths,
                                                const std::vector<std::string>& held);
std::optional<std::string> attach_snip_to_chat(App& app, const RgbaImage& image, std::optional<std::string> draft_text);
std::optional<std::string> open_chat_turn(App& app, std::int64_t topic, std::int64_t turn);

// Around a chat snip. The hide answers whether the window was visible and
// is hidden now; the restore shows it again unplaced.
bool hide_chat_window_for_snip(App& app);
void restore_chat_window_after_snip(App& app);

// From the window-event handler, main thread: every resize of the window,
// and every move (whose save waits 300 ms for the last move).
void chat_window_resized(App& app);
void schedule_chat_window_save(App& app);

// The remembered place, read from chat-window.json on first use; and its
// write when it has changed since the last one.
Place load_chat_place(App& app);
void save_chat_place(App& app);

// Logs how long the pet took to react, for the kinds that are measured; any
// other kind, and a start out of the last minute, is left unlogged.
void companion_timing(App& app, std::string_view kind, std::int64_t at);

CommandResult cmd_open_chat_window(CommandCall& call);
CommandResult cmd_hide_chat_window(CommandCall& call);
CommandResult cmd_pin_chat_window(CommandCall& call);
CommandResult cmd_chat_window_state(CommandCall& call);
CommandResult cmd_chat_window_remember_view(CommandCall& call);
CommandResult cmd_chat_window_release(CommandCall& call);
CommandResult cmd_take_pending_chat_files(CommandCall& call);
CommandResult cmd_take_pending_snip_image(CommandCall& call);
CommandResult cmd_take_chat_turn(CommandCall& call);
CommandResult cmd_open_chat_turn(CommandCall& call);
CommandResult cmd_companion_timing(CommandCall& call);
CommandResult cmd_open_translations(CommandCall& call);
CommandResult cmd_take_translations_request(CommandCall& call);

}  // namespace tovel
