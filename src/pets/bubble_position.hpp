// Keeps the speech bubble window `bubble` next to the pet and tells its page
// on which side it sits, where the pet's centre is and how tall it may grow.
#pragma once

#include "core/app_runtime.hpp"
#include "pets/bubble_anchor.hpp"
#include "platform/display.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tovel {

// What borrows the bubble window: the clipboard panel, whose business it is;
// app/ sets it at start-up. Unset members borrow nothing.
struct BubbleBorrower {
  // True while the borrower has the window away from the pet, centred on a
  // monitor: the bubble is not placed then.
  std::function<bool(App&)> away_from_pet;
  // While the borrower has the window beside the pet, its size in logical
  // pixels, which the bubble takes on the pet's monitor.
  std::function<std::optional<std::pair<int, int>>(App&)> size;
  // True while the borrower has the window: the bubble's own showing,
  // hiding and sizing leave it alone.
  std::function<bool(App&)> holds;
  // New bubble content arrived while the borrower holds the window: the
  // bubble is to be shown again afterwards, focusable when `focus`.
  std::function<void(App&, bool focus)> keep_bubble;
};

// Registers `borrower` for every later placement; once, on the main thread.
void set_bubble_borrower(App& app, BubbleBorrower borrower);
// The registered borrower, or null.
const BubbleBorrower* bubble_borrower(App& app);
// True while a borrower holds the bubble window.
bool bubble_borrowed(App& app);

// Where the bubble goes, and the rectangle it was kept clear of: the pet, or
// the pet and the held files' panel together.
struct BubblePlace {
  BubbleAnchor anchor;
  DisplayRect clear_of;
};

// The bubble's place against `pet` when the held files' `panel` is open
// beside it: where compute_bubble_anchor puts it, unless that covers the
// panel; then above or below the pet and the panel together, still centred
// on the pet.
BubblePlace bubble_anchor_beside_panel(const DisplayRect& pet, const std::optional<DisplayRect>& panel,
                                       std::uint32_t bubble_width, std::uint32_t bubble_height,
                                       std::uint32_t min_height, const DisplayRect& work);

// Places the bubble against the pet and sends it `bubble-anchor`. Succeeds
// without doing anything while the pet or the bubble window is missing or
// the pet is on no monitor. Main thread only.
std::optional<std::string> place_bubble(App& app);

}  // namespace tovel
