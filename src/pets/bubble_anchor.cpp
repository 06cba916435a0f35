#include "pets/bubble_anchor.hpp"

#include "pets/position.hpp"

#include <algorithm>
#include <limits>

namespace tovel {

BubbleAnchor compute_bubble_anchor(const DisplayRect& pet, std::uint32_t bubble_width, std::uint32_t bubble_height,
                                   std::uint32_t min_height, const DisplayRect& work) {
  const std::int64_t needed = std::max(bubble_height, min_height);
  const std::int64_t work_y = work.y, work_h = work.height, work_bottom = work_y + work_h;
  const std::int64_t pet_y = pet.y, pet_bottom = pet_y + pet.height;

  const std::int64_t room_above = std::clamp<std::int64_t>(pet_y - work_y, 0, work_h);
  bool above = room_above >= needed;
  if (!above) {
    const std::int64_t room_below = std::clamp<std::int64_t>(work_bottom - pet_bottom, 0, work_h);
    above = room_below < needed && room_above >= room_below;
  }

  BubbleAnchor anchor;
  anchor.above = above;
  if (above) {
    anchor.y = to_i32(std::max(work_y, pet_y - bubble_height));
  } else {
    anchor.y = to_i32(std::clamp(pet_bottom, work_y, std::max(work_y, work_bottom - bubble_height)));
  }

  const double centre = pet.x + pet.width * 0.5;
  const std::int64_t centred = nearest_i32(centre - bubble_width * 0.5);
  const std::int64_t work_x = work.x;
  anchor.x = to_i32(std::clamp(centred, work_x, std::max(work_x, work_x + work.width - bubble_width)));
  anchor.tail = centre - anchor.x;
  return anchor;
}

BubbleAnchor anchor_clear_of_pet(const BubbleAnchor& anchor, const DisplayRect& pet, std::uint32_t width,
                                 std::uint32_t height, const DisplayRect& work) {
  const std::int64_t pet_x = pet.x, pet_y = pet.y, pet_right = pet_x + pet.width, pet_bottom = pet_y + pet.height;
  const bool covers = anchor.x < pet_right && pet_x < anchor.x + std::int64_t{width} && anchor.y < pet_bottom &&
                      pet_y < anchor.y + std::int64_t{height};
  if (!covers) return anchor;
  const std::int64_t work_x = work.x, work_right = work_x + work.width;
  std::int64_t x = 0;
  if (pet_right + width <= work_right) {
    x = pet_right;
  } else if (pet_x - std::int64_t{width} >= work_x) {
    x = pet_x - width;
  } else {
    return anchor;
  }
  const std::int64_t work_y = work.y, work_bottom = work_y + work.height;
  const std::int64_t middle = nearest_i32((pet_y + pet_bottom) * 0.5 - height * 0.5);
  BubbleAnchor beside = anchor;
  beside.x = to_i32(x);
  beside.y = to_i32(std::clamp(middle, work_y, std::max(work_y, work_bottom - std::int64_t{height})));
  beside.tail = pet.x + pet.width * 0.5 - beside.x;
  return beside;
}

DisplayRect join_rects(const DisplayRect& a, const DisplayRect& b) {
  const std::int64_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const std::int64_t right = std::max(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t bottom = std::max(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
          static_cast<std::uint32_t>(std::min<std::int64_t>(right - left, std::numeric_limits<std::uint32_t>::max())),
          static_cast<std::uint32_t>(std::min<std::int64_t>(bottom - top, std::numeric_limits<std::uint32_t>::max()))};
}

}  // namespace tovel
