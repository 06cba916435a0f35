#include "snip/card.hpp"

namespace tovel {

// The card window comes with its own change; until then a snip in card mode
// ends with a clear failure in the bubble instead of a card that never shows.
std::optional<std::string> snip_card_open(App&, std::uint64_t, RgbaImage, const CardPlacement&) {
  return std::string("The snip card is not available yet");
}

bool snip_card_prepare(App&) { return false; }

void snip_card_hide(App&) {}

void snip_card_closed(App&) {}

}  // namespace tovel
