// The seat's clipboard on a Wayland compositor, watched through its
// data-control protocol (zwlr_data_control_manager_v1, which wlroots
// compositors and KWin offer), for the clipboard helper. The X server sees a
// copy in a native Wayland program only when the compositor hands it over,
// which KWin does only while an X window is active; this watch sees it at
// once.
//
// One connection of its own and one thread that owns it. Each new selection
// gets a number, counted from 1; reads name the number they mean and fail
// once another selection replaced it. The primary selection (what the user
// selected last, which a middle click pastes) is watched the same way where
// the compositor hands it over: the protocol's version 2, which sway and
// KWin speak.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovel::wayland_selection {

// Connects to the compositor of WAYLAND_DISPLAY and watches its first seat,
// once, on a thread of its own. There `watching` is called with true once the
// watch holds (never when there is no compositor or it offers no data-control
// protocol) and with false when it ends (the compositor went); `changed` with
// every new selection's number, or 0 when the selection was cleared, the one
// on the clipboard at the start included. All must return at once.
void start(std::function<void(bool watching)> watching, std::function<void(std::uint64_t selection)> changed);

enum class Which { Clipboard, Primary };

// The number of the current selection; 0 when there is none, or for the
// primary selection when the compositor does not hand it over.
std::uint64_t current(Which which);

// Whether the compositor hands the primary selection over.
bool hands_over_primary();

// The types selection `selection` offers; empty once it is no longer current.
std::vector<std::string> types(std::uint64_t selection, Which which = Which::Clipboard);

// How a read ended, as a read of the X selection does: with the data, with a
// refusal (a type not offered, more than the bound, a selection no longer
// current), or with the owner lost (silent past the time-out, or gone).
enum class Read { Data, Refused, Lost };

// Asks the owner of selection `selection` for type `type`: at most `limit`
// bytes, an owner silent for `silence` or still sending after `budget` lost.
Read read(std::uint64_t selection, const std::string& type, std::size_t limit, std::chrono::milliseconds silence,
          std::chrono::milliseconds budget, std::string& out, Which which = Which::Clipboard);

}  // namespace tovel::wayland_selection
