// The test double: remembers the last shape of each window.
#include "platform/input_shape.hpp"

#include <map>

namespace tovel {
namespace {

// The transparent std::less<> lets find take a string_view label without building a std::string.
std::map<std::string, std::vector<ShapeRect>, std::less<>>& shapes() {
  static std::map<std::string, std::vector<ShapeRect>, std::less<>> all;
  return all;
}

}  // namespace

std::optional<std::string> set_input_shape(std::string_view label, const std::vector<ShapeRect>& rects) {
  // An empty list is stored too, so input_shape returns an empty vector for it but nullopt after a
  // clear.
  shapes()[std::string(label)] = rects;
  return std::nullopt;
}

std::optional<std::string> clear_input_shape(std::string_view label) {
  auto found = shapes().find(label);
  // Erasing end() is undefined, so a label without a shape is skipped and still succeeds.
  if (found != shapes().end()) shapes().erase(found);
  return std::nullopt;
}

std::optional<std::vector<ShapeRect>> headless::input_shape(std::string_view label) {
  auto found = shapes().find(label);
  if (found == shapes().end()) return std::nullopt;
  return found->second;
}

void headless::reset_input_shape() { shapes().clear(); }

}  // namespace tovel
