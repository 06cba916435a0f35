// The snip card: the floating window that shows a picture taken in card mode,
// the text recognised in it, and the ways to copy, translate or ask about it.
// The snip session hands each picture over here; the chat asks for the card
// when a turn names one.
#pragma once

#include "chat/state.hpp"
#include "chat/turn.hpp"
#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "core/image.hpp"
#include "platform/display.hpp"
#include "platform/ocr.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// The card window's label.
inline constexpr const char* kSnipCardWindow = "snipcard";

// Where the selection lay when it was taken: the selection and its display on
// the virtual desktop in physical pixels, and the display's scale factor.
struct CardPlacement {
  double left = 0, top = 0, width = 0, height = 0;
  double display_left = 0, display_top = 0, display_width = 0, display_height = 0;
  double scale = 1;
};

// The one card on screen. The page names it by the snip's generation, so a
// command from a card that was replaced meanwhile is told apart.
struct SnipCard {
  std::string png;      // the fitted picture the page shows and the chat gets
  std::string preview;  // png as a data URL
  std::optional<OcrResult> ocr;  // absent while recognition runs
  std::uint64_t generation = 0;
  CardPlacement placement;
  bool can_vision = false;     // the model can look at pictures
  bool brain_enabled = false;  // the assistant is on
  bool translation = false;    // the assistant and translation are on
  // Where this card last put its window's corner; none before it was first
  // sized. A window that no longer stands there was moved by the user or by
  // a window manager, and keeps its place.
  std::optional<DisplayPoint> placed;
};

// Managed state; held only to read or replace the card.
struct Cards {
  std::mutex mutex;
  std::optional<SnipCard> current;
};

// Opens the card of session `generation` for `picture` (full size). Nothing,
// or the failure text for the bubble. Worker threads only.
std::optional<std::string> snip_card_open(App& app, std::uint64_t generation, RgbaImage picture,
                                          const CardPlacement& placement);

// At the start of every snip session: hides a shown card (true when it did)
// and makes sure that the card window exists. Failures are ignored. A card
// window left hidden goes after a while, but not while the snip runs nor,
// for a card snip, before its card shows.
bool snip_card_prepare(App& app, bool chat_mode);

// Hides the card window and takes the pet's glasses off.
void snip_card_hide(App& app);

// The user asked to close the card window (already refused and hidden).
void snip_card_closed(App& app);

// The `snipcard` window, created hidden when missing; host.cardWindow when it
// cannot be. Waits for the main thread.
std::optional<std::string> snip_card_window(App& app);

// The card as its page reads it.
json snip_card_payload(const SnipCard& card);

// The parts of a chat turn about card `generation`: "disabled" unless the
// assistant and its screenshot questions are on, host.snipAgain for a card
// that is gone, host.ocrBusy or host.cantSee when the model cannot see and
// there is no text to send instead.
std::optional<std::string> snip_card_message(App& app, std::uint64_t generation, SnipCardMessage& out);

// Where the card window goes for a card of `width` by `height` logical
// pixels: kept between 320 and 900 on each side (160 at least in height),
// centred over the snipped area with its top on the area's top, and pushed
// back onto the display the snip was made on. Physical pixels.
struct CardBounds {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const CardBounds&) const = default;
};
CardBounds snip_card_bounds(const CardPlacement& placement, double width, double height);

// Where a card that the user has moved goes for a new size: its top-left
// corner stays at `window`'s unless that would leave part of it off the
// `monitor`'s work area, and it is scaled by that monitor's factor.
CardBounds snip_card_bounds_in_place(const DisplayRect& window, const DisplayMonitor& monitor, double width,
                                     double height);

CommandResult cmd_size_snip_card(CommandCall& call);
CommandResult cmd_snip_card(CommandCall& call);
CommandResult cmd_snip_card_ask(CommandCall& call);
CommandResult cmd_snip_card_close(CommandCall& call);
CommandResult cmd_snip_card_translate(CommandCall& call);
CommandResult cmd_snip_copy_image(CommandCall& call);
CommandResult cmd_snip_topics(CommandCall& call);

}  // namespace tovel
