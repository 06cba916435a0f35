// The snip card: the floating window that shows a picture taken in card mode,
// the text recognised in it, and the ways to copy, translate or ask about it.
// The snip session hands each picture over here; the chat asks for the card
// when a turn names one.
#pragma once

#include "core/app_runtime.hpp"
#include "core/image.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tovel {

// Where the selection lay when it was taken: the selection and its display on
// the virtual desktop in physical pixels, and the display's scale factor.
struct CardPlacement {
  double left = 0, top = 0, width = 0, height = 0;
  double display_left = 0, display_top = 0, display_width = 0, display_height = 0;
  double scale = 1;
};

// Opens the card of session `generation` for `picture` (full size). Nothing,
// or the failure text for the bubble. Worker threads only.
std::optional<std::string> snip_card_open(App& app, std::uint64_t generation, RgbaImage picture,
                                          const CardPlacement& placement);

// At the start of every snip session: hides a shown card (true when it did)
// and makes sure that the card window exists. Failures are ignored.
bool snip_card_prepare(App& app);

// Hides the card window and takes the pet's glasses off.
void snip_card_hide(App& app);

// The user asked to close the card window (already refused and hidden).
void snip_card_closed(App& app);

}  // namespace tovel
