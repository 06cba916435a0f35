// The hub window `nesto`: created when something opens it, released when it
// has been hidden for a while (window_release.hpp). Because it comes and
// goes, events for its page travel through emit_to_nesto, which holds them
// while the page loads and hands them over in order once it is ready.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "platform/display.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel {

inline constexpr const char* kNestoLabel = "nesto";

// The hub's state; it outlives every hub window. The three locks are never
// held together, and none is held while an event goes out or a window
// operation runs.
struct Nesto {
  // Events waiting for the page, in arrival order. `loading` changes only
  // under this lock once set, so an event is either queued before a flush
  // takes the queue or sent directly after it.
  std::mutex queue_lock;
  std::vector<std::pair<std::string, json>> queue;

  std::mutex last_block_lock;
  std::optional<std::string> last_block;  // one of the five blocks

  // Bumped by every opening and every start of a release check; a release
  // is allowed only while `release_ticket` still equals it.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> release_ticket{0};

  // Where the hub stood when it was last closed, for the next hub window to
  // open at: the outer top-left corner and the client size, so that with the
  // window manager's frame around it the new window covers the same box;
  // and whether it was maximised.
  std::mutex place_lock;
  std::optional<DisplayRect> place;
  bool maximized = false;

  std::atomic<bool> opening{false};  // a creation is under way
  std::atomic<bool> loading{false};  // opened while absent; the page has not reported ready
};

// Sends an event to the hub page: queued while the hub loads, else sent to
// the hub window at once (lost when there is none, so open the hub first
// when the event must arrive).
void emit_to_nesto(App& app, std::string_view event, const json& payload);
// The same, but an event that is not queued goes to every window.
void emit_after_nesto(App& app, std::string_view event, std::string_view text);
// Tells the user that a background save failed: "settings-error" with the
// localized "couldn't save" text, ": " and the failure.
void emit_settings_error(App& app, std::string_view failure);

// Queues the event while the hub loads and answers true; false otherwise,
// and the caller sends it itself.
bool nesto_queue_event(App& app, std::string_view event, json payload);

// Hands on an event that another page sent to every window. While the hub
// is absent and nobody opens it, the event waits for the next opening.
void forward_to_nesto(App& app, bool hub_exists, std::string_view event, json payload);

// Registers the host's listeners for the page events that ask the hub to show
// something (companion-open, nesto-block, skill-book-open, guide-open), so
// that a hub page that is absent or still loading gets them too.
void listen_nesto_events(App& app);

// Opens the hub: creates it (hidden until its page is ready) when absent,
// otherwise shows and focuses it. Every call voids a pending release.
std::optional<std::string> open_nesto_window(App& app);

// The block the page showed last, or nothing while a queued event will
// choose what the page shows.
std::optional<std::string> last_nesto_block(App& app);
// Keeps `block` when it is one of the five blocks; ignores anything else.
void remember_nesto_block(App& app, std::string_view block);

// Where a hub without a saved place first appears on `monitor`: its
// configured size (logical pixels) at the monitor's scale, made smaller where
// the work area and the window manager's frame leave no room for it (never
// below its minimum size), and centred in the work area.
DisplayRect nesto_first_place(const DisplayMonitor& monitor, const WindowConfig& config);

// ---- Commands ----

CommandResult cmd_open_nesto(CommandCall& call);
CommandResult cmd_open_companion_page(CommandCall& call);
CommandResult cmd_nesto_ready(CommandCall& call);
CommandResult cmd_nesto_last_block(CommandCall& call);
CommandResult cmd_nesto_remember_block(CommandCall& call);

}  // namespace tovel
