// The end of a snip: the area the user drew, as fractions of the overlay,
// turned into the pixels of that display's frozen picture and handed to the
// chat window or to a new snip card. The window manager has the last word on
// where the overlay stands, so the area is taken where it really stood.
#pragma once

#include "core/command.hpp"
#include "core/image.hpp"
#include "core/json_io.hpp"
#include "platform/display.hpp"
#include "platform/screen_capture.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Fractions of the overlay's width (left, right) and height (top, bottom).
struct Region {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// An object with the four keys, or an array of four numbers in that order.
ReadError read_value(const json& value, Region& out);
ReadError check_region_record(const json& value);

// The whole pixels of a `width` by `height` picture that lie inside `region`.
struct SnipPixels {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const SnipPixels&) const = default;
};

// host.areaBad for fractions outside 0..1 or an empty region, host.areaSmall
// when no whole pixel is inside.
std::optional<std::string> snip_area_pixels(const Region& region, std::uint32_t width, std::uint32_t height,
                                            SnipPixels& out);

// `region`, drawn on an overlay whose page stood at `overlay` (physical
// pixels of the virtual desktop), as fractions of `display`; what lies off
// the display is left out. host.areaBad for fractions outside 0..1 or an
// empty region, host.areaSmall when none of it is on the display.
std::optional<std::string> snip_region_on_display(const Region& region, const DisplayRect& overlay,
                                                  const ScreenDisplay& display, Region& out);

// The display id of overlay `label` in session `generation`, or
// host.snipClosed.
std::optional<std::string> snip_window_display(std::string_view label, std::uint64_t generation,
                                               std::uint32_t& display);

// Takes session `generation` over and hands the area on. A stale or already
// taken session does nothing. Blocks.
std::optional<std::string> snip_capture_area(App& app, std::uint64_t generation, const Region& region,
                                             std::uint32_t display);

// Takes session `generation` over with the part of the screen the user
// already picked in the desktop's own dialog: the picture goes on at its own
// size, as the desktop gave it, to the chat or to a card centred on
// `display`. A stale session does nothing. Blocks.
std::optional<std::string> snip_hand_picked(App& app, std::uint64_t generation, RgbaImage picture,
                                            const ScreenDisplay& display);

// The whole of finish_snip from window `label`: a failure of a still current
// session closes it, restores what it hid and shows in the bubble.
std::optional<std::string> finish_snip(App& app, std::string_view label, std::uint64_t generation,
                                       const Region& region);

CommandResult cmd_finish_snip(CommandCall& call);

}  // namespace tovel
