// The clipboard panel: a search list of clips that borrows the bubble window
// while it is open (448 by 340 logical pixels, beside the pet, or centred on
// the cursor's monitor when the pet is not shown), and the ways a chosen clip
// leaves the history again: pasted into the window the user came from, typed
// into the bubble's own field by its page, or copied to the clipboard.
//
// Every operation names the panel session it was made for, so a late click
// of a closed panel never acts on a newer one. The panel lock guards only the
// record; no window operation, event or paste runs under it, except the
// session check of clip_copy, which writes the clipboard under it. Lock
// order: the panel lock before the process-wide clipboard lock.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "pets/bubble_position.hpp"
#include "platform/native_helper.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

inline constexpr int kClipPanelWidth = 448;
inline constexpr int kClipPanelHeight = 340;

// The record of an open panel.
struct ClipPanel {
  // "bubble", "chat" or "nesto": the program's own window that had the
  // keyboard focus when the shortcut opened the panel.
  std::optional<std::string> return_to;
  std::uint64_t session = 0;
  native_window target = 0;  // where a paste goes; 0 for none
  bool target_in_front = false;  // the user was in the target when the panel opened
  std::int64_t foreground_changes = 0;
  std::uint32_t bubble_width = 0;  // physical pixels, before the panel
  std::uint32_t bubble_height = 0;
  bool bubble_shown = false;
  bool bubble_focusable = false;
  bool without_pet = false;
};

// Opens the panel, or brings the open one to the front again.
std::optional<std::string> clip_open(App& app, bool from_shortcut);
// Closes the panel when `session` is the open one; any other number is a
// success that changes nothing.
std::optional<std::string> clip_close(App& app, std::uint64_t session);
// The shortcut: opens (as the shortcut) when closed, else closes.
std::optional<std::string> clip_toggle(App& app);

std::optional<std::uint64_t> clip_panel_session(App& app);
// False while the clipboard history is not registered.
bool clip_panel_is_open(App& app);
bool clip_panel_without_pet(App& app);
// The panel as the pets' placement of the bubble sees it: away from the pet
// while it is shown without the pet, else at its own size while it is open.
BubbleBorrower clip_bubble_borrower();
// New bubble content arrived while the panel is open: the bubble stays shown
// at closing and takes the focusability the content asked for.
void clip_panel_keep_bubble(App& app, bool focus);

// Where the panel goes without the pet: the work area of the monitor under
// the cursor (else the primary, else the first), centred horizontally, at a
// third of the free height. Nothing when there is no monitor.
struct PanelMonitor {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
};
std::pair<std::int32_t, std::int32_t> clip_panel_position(const PanelMonitor& work);

CommandResult cmd_clip_open(CommandCall& call);
CommandResult cmd_clip_close(CommandCall& call);
CommandResult cmd_clip_session(CommandCall& call);
CommandResult cmd_clip_paste(CommandCall& call);
CommandResult cmd_clip_copy(CommandCall& call);
CommandResult cmd_clip_copy_text(CommandCall& call);

}  // namespace tovel
