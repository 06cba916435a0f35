// The spacing between the pieces of a line of recognised text. Apart from
// the rest of the engine-independent half, as the recognition worker joins
// its words by it too.
#include "platform/ocr.hpp"

#include "core/text.hpp"

namespace tovel {
namespace {

constexpr std::u32string_view kOpening = U"([{（【《「『“‘<";
constexpr std::u32string_view kClosing = U")]}）】》」』”’>";
constexpr std::u32string_view kTrailing = U",.:;!?%…‥";
constexpr std::u32string_view kEastAsianMarks = U"、。・！％，．：；？｡､･";

bool one_of(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

bool spaced_script(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7A3);
}

char32_t final_scalar(std::string_view text) {
  const std::string_view last = last_scalars(text, 1);
  std::size_t length = 0;
  return scalar_at(last, 0, length);
}

}  // namespace

void ocr_join_pieces(std::string& buffer, std::string_view piece) {
  if (piece.empty()) return;
  if (!buffer.empty()) {
    const char32_t a = final_scalar(buffer);
    std::size_t length = 0;
    const char32_t b = scalar_at(piece, 0, length);
    const bool blank = !is_white_space(a) && !is_white_space(b) && !one_of(kOpening, a) && !one_of(kClosing, b) &&
                       !one_of(kTrailing, b) && !one_of(kEastAsianMarks, a) && !one_of(kEastAsianMarks, b) &&
                       (spaced_script(a) || spaced_script(b));
    if (blank) buffer += ' ';
  }
  buffer += piece;
}

}  // namespace tovel
