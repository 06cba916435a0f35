// The snip session: a picture of every display frozen at the start, one
// transparent overlay window per display on which the user draws the area,
// and the end of it all by a finish, a cancel, a closed overlay or another
// part of the program. A session is named by its generation; every step that
// acts on one compares the generation it carries with the current one, so a
// page of an older session changes nothing.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "core/image.hpp"
#include "platform/screen_capture.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// A snip that goes into the chat: the draft to send with the picture, which
// of the chat window and the bubble it hid, and whether the bubble it hid
// showed the desktop's wait meanwhile, in place of the chat it held.
struct SnipChat {
  std::optional<std::string> draft;
  bool chatWasShown = false;
  bool bubbleWasShown = false;
  bool bubbleWaited = false;
};

struct Snips {
  std::mutex mutex;
  std::uint64_t generation = 0;  // moved on by snip_close only
  bool active = false;           // from the start until a capture takes the session
  std::vector<std::string> labels;            // the overlays, in opening order
  std::optional<SnipChat> chat;               // absent: card mode
  std::map<std::uint32_t, ScreenDisplay> displays;  // by id, as each was when its overlay opened
  std::map<std::uint32_t, RgbaImage> frozen;      // by display id
  // The start's capture while it may wait on the desktop; a close ends it.
  std::shared_ptr<CaptureWait> capture_wait;
};

// "snip-{generation}-{display id}".
std::string snip_label(std::uint64_t generation, std::uint32_t display);

// Whether the configured model can see pictures, asked of the side-car
// without any lock held. The failure is the side-car's word.
std::optional<std::string> snip_ask_can_see(App& app, bool& can_see);

// Display `id` as the screen layer reports it now; `missing` names the text
// for a display that is no longer connected.
std::optional<std::string> snip_display_now(std::uint32_t id, ScreenDisplay& out, const char* missing);

// The pet wears its glasses while a snip or its card is open.
void snip_glasses(bool on);

// A card snip on a thread of its own; records the tip first. Returns at once.
void snip_start(App& app);
// A chat snip without draft on a thread of its own; its failure shows in the
// bubble. Returns at once.
void chat_snip_from_shortcut(App& app);

// The card snip itself: closes any session, opens the overlays, and shows a
// failure of a still current session in the bubble. Blocks.
void snip_run(App& app);
void chat_snip_run(App& app);

// Starts a chat snip with `draft` (kept as given). Every refusal before the
// session starts changes nothing. Blocks.
std::optional<std::string> chat_snip_begin(App& app, std::optional<std::string> draft);

// Freezes every display and opens one overlay per display for session
// `generation`. A session closed meanwhile ends the call quietly, a wait on
// the desktop included. While the desktop keeps the pictures waiting (its
// dialog may be open), the bubble says so and offers to cancel.
std::optional<std::string> snip_open_windows(App& app, std::uint64_t generation, bool chat_mode);

// Ends whatever session is open: the generation moves on, the overlays go,
// the pet takes its glasses off. Gives the chat record the session held.
std::optional<SnipChat> snip_close(App& app);

// Shows again what a chat snip hid: the chat window, else the bubble, with
// its chat input where the desktop's wait took the bubble over.
void snip_restore(App& app, const std::optional<SnipChat>& chat);

// True while a chat snip that hid the bubble is open, and so may bring it back.
bool snip_may_restore_bubble(App& app);

// Ends session `generation` and restores what it hid; another generation
// is left alone.
void cancel_snip(App& app, std::uint64_t generation);

// Destroys the windows that still exist.
void snip_destroy_windows(const std::vector<std::string>& labels);

// {state: "off" | "vision-off" | "ready" | "no-vision-model", shortcut}.
json chat_snip_status(App& app);

// The bubble's error card with `reason`.
void snip_show_failure(App& app, const std::string& reason);

// ---- Commands ----

CommandResult cmd_start_snip(CommandCall& call);
CommandResult cmd_start_chat_snip(CommandCall& call);
CommandResult cmd_chat_snip_status(CommandCall& call);
CommandResult cmd_cancel_snip(CommandCall& call);

}  // namespace tovel
