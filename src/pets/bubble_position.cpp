#include "pets/bubble_position.hpp"

#include "pets/bubble_anchor.hpp"
#include "pets/position.hpp"
#include "platform/display.hpp"

#include <algorithm>
#include <cmath>

namespace tovel {
namespace {

// The focus clock's rectangle while it is shown.
std::optional<DisplayRect> shown_clock_rect(App& app) {
  const PetNeighbour* neighbour = pet_neighbour(app);
  if (!neighbour || !neighbour->shown_rect) return std::nullopt;
  return neighbour->shown_rect(app);
}

// The open file panel beside the pet, while it is open.
std::optional<DisplayRect> open_panel_rect(App& app) {
  const PetWindowHolder* holder = pet_window_holder(app);
  if (!holder || !holder->open_panel_on_screen) return std::nullopt;
  return holder->open_panel_on_screen(app);
}

bool overlap(const DisplayRect& a, const DisplayRect& b) {
  return std::int64_t{a.x} < std::int64_t{b.x} + b.width && std::int64_t{b.x} < std::int64_t{a.x} + a.width &&
         std::int64_t{a.y} < std::int64_t{b.y} + b.height && std::int64_t{b.y} < std::int64_t{a.y} + a.height;
}

}  // namespace

BubblePlace bubble_anchor_beside_panel(const DisplayRect& pet, const std::optional<DisplayRect>& panel,
                                       std::uint32_t bubble_width, std::uint32_t bubble_height,
                                       std::uint32_t min_height, const DisplayRect& work) {
  const BubbleAnchor anchor = compute_bubble_anchor(pet, bubble_width, bubble_height, min_height, work);
  if (!panel || !overlap({anchor.x, anchor.y, bubble_width, bubble_height}, *panel)) return {anchor, pet};
  // Over or under the panel too, still centred on the pet.
  const DisplayRect both = join_rects(pet, *panel);
  const DisplayRect clear_of{pet.x, both.y, pet.width, both.height};
  return {compute_bubble_anchor(clear_of, bubble_width, bubble_height, min_height, work), clear_of};
}

void set_bubble_borrower(App& app, BubbleBorrower borrower) { app.manage<BubbleBorrower>(std::move(borrower)); }

const BubbleBorrower* bubble_borrower(App& app) { return app.try_state<BubbleBorrower>(); }

bool bubble_borrowed(App& app) {
  const BubbleBorrower* borrower = bubble_borrower(app);
  return borrower && borrower->holds && borrower->holds(app);
}

std::optional<std::string> place_bubble(App& app) {
  // The clipboard panel borrows the bubble window: centred on a monitor when
  // the pet is not shown, else anchored to the pet at the panel's size.
  const BubbleBorrower* borrower = app.try_state<BubbleBorrower>();
  if (borrower && borrower->away_from_pet && borrower->away_from_pet(app)) return std::nullopt;
  if (!window_exists("pet") || !window_exists("bubble")) return std::nullopt;
  // The pet itself, not its window: held files and their panel widen the
  // window around it.
  auto pet = pet_window_rect(app);
  if (!pet) return std::nullopt;
  if (auto clock = shown_clock_rect(app)) pet = join_rects(*pet, *clock);

  std::optional<DisplayMonitor> monitor;
  if (auto error = display_window_monitor("pet", monitor)) return error;
  if (!monitor) return std::nullopt;
  double u = 1.0;
  if (auto error = display_window_scale("bubble", u)) return error;
  DisplayRect bubble;
  if (auto error = display_window_rect("bubble", bubble)) return error;
  const std::optional<std::pair<int, int>> borrowed = borrower && borrower->size ? borrower->size(app) : std::nullopt;
  if (borrowed) {
    // The panel is drawn on the pet's monitor, wherever the bubble was before.
    bubble.width = clamp_u32(std::round(borrowed->first * monitor->scale));
    bubble.height = clamp_u32(std::round(borrowed->second * monitor->scale));
  }

  const std::uint32_t min_height = clamp_u32(340 * u);
  const DisplayRect& work = monitor->work;
  auto [anchor, clear_of] =
      bubble_anchor_beside_panel(*pet, open_panel_rect(app), bubble.width, bubble.height, min_height, work);
  // The always-on-top pet would cover the panel's search field; the bubble
  // itself grows no taller than the room it has, but the panel cannot.
  if (borrowed) anchor = anchor_clear_of_pet(anchor, clear_of, bubble.width, bubble.height, work);
  if (auto error = display_move_window("bubble", anchor.x, anchor.y)) return error;

  const std::int64_t room = anchor.above ? std::int64_t{clear_of.y} - work.y
                                         : std::int64_t{work.y} + work.height - clear_of.y - clear_of.height;
  const double max_height = std::clamp(std::floor(double(room) / u), 40.0, 650.0);
  emit_to("bubble", "bubble-anchor",
          json{{"side", anchor.above ? "above" : "below"},
               {"x", anchor.tail / u},
               {"maxHeight", static_cast<std::int64_t>(max_height)}});
  return std::nullopt;
}

}  // namespace tovel
