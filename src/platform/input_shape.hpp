// Where a window takes pointer input: inside a set of rectangles only, so
// that clicks elsewhere reach whatever lies below. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// A rectangle in the window's logical pixels.
struct ShapeRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ShapeRect&) const = default;
};

// Window `label` takes input only inside `rects`; an empty list lets every
// click through.
std::optional<std::string> set_input_shape(std::string_view label, const std::vector<ShapeRect>& rects);
// The whole window takes input again.
std::optional<std::string> clear_input_shape(std::string_view label);

namespace headless {

// The shape last set on the window; none when it takes input everywhere.
std::optional<std::vector<ShapeRect>> input_shape(std::string_view label);
void reset_input_shape();

}  // namespace headless

}  // namespace tovel
