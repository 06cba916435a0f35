// Where the speech bubble goes against the pet: above when there is room,
// below otherwise, inside the work area, with the tail's offset to the
// pet's centre. Pure geometry in physical pixels.
#pragma once

#include "platform/display.hpp"

#include <cstdint>

namespace tovel {

struct BubbleAnchor {
  std::int32_t x = 0;  // the bubble window's new outer position
  std::int32_t y = 0;
  bool above = true;
  double tail = 0;  // from the bubble's left edge to the pet's horizontal centre
  bool operator==(const BubbleAnchor&) const = default;
};

// `pet` is the rectangle the bubble must stay clear of; `min_height` the
// height the bubble needs at least on the side it takes.
BubbleAnchor compute_bubble_anchor(const DisplayRect& pet, std::uint32_t bubble_width, std::uint32_t bubble_height,
                                   std::uint32_t min_height, const DisplayRect& work);

// Where a box that cannot grow shorter (the clipboard panel) goes when
// `anchor` would lay it over `pet`: beside the pet, on its right where it
// fits in the work area, else on its left, level with the pet's middle as
// far as the work area lets it; `anchor` itself when it covers nothing or
// neither side has room.
BubbleAnchor anchor_clear_of_pet(const BubbleAnchor& anchor, const DisplayRect& pet, std::uint32_t width,
                                 std::uint32_t height, const DisplayRect& work);

// The smallest rectangle holding both.
DisplayRect join_rects(const DisplayRect& a, const DisplayRect& b);

}  // namespace tovel
