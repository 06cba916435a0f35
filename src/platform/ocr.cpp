// The engine-independent half of text recognition: rows, order, and the
// frame bars a snip catches at its edges (the spacing is ocr_spacing.cpp's).
#include "platform/ocr.hpp"

#include "core/locale.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tovel {
namespace {

bool among(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// The total order of doubles: minus zero before plus zero, NaNs by their
// bits, so a sort never meets an inconsistent comparison.
std::int64_t order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

bool before(double a, double b) { return order_key(a) < order_key(b); }

// min and max that pass over a NaN.
double min_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double max_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

struct Row {
  double top, bottom;
  std::vector<OcrEngineLine> lines;
};

// The glyphs a window's frame or a pane's border reads as.
constexpr std::u32string_view kBars = U"|│┃｜¦▏▕";
// How near the picture's side a line must begin (or end) for a bar there to
// be a frame the snip caught, as a fraction of the picture's width.
constexpr double kEdge = 0.1;

struct Scalar {
  char32_t c;
  std::size_t at, length;  // its bytes in the text
};

std::vector<Scalar> scalars_of(std::string_view text) {
  std::vector<Scalar> out;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    const char32_t c = scalar_at(text, at, length);
    out.push_back({c, at, length});
  }
  return out;
}

// A window's frame inside a snip reads as a bar at the start or the end of
// the line beside it ("|Meeting moved…"), or as a line of its own; a thin
// frame can read as a lone "l" word. Such a bar is no text where the line
// reaches the picture's side and the bar is the line's only one: a bar
// inside the line, or a pair of them (a table's row, |x|), is the text's
// own. The line's box loses the bar's share of its width, so the text laid
// over the picture stays over its words. False when the line is only a bar.
bool drop_frame_bars(OcrEngineLine& line) {
  const std::vector<Scalar> all = scalars_of(line.text);
  const auto blank = [](const Scalar& s) { return is_white_space(s.c); };
  const auto bar = [](const Scalar& s) { return among(kBars, s.c); };
  const auto first = std::find_if_not(all.begin(), all.end(), blank);
  if (first == all.end()) return true;
  const std::vector<Scalar> core(first, std::find_if_not(all.rbegin(), all.rend(), blank).base());
  const std::size_t n = core.size();
  if (n == 1 && (bar(core[0]) || core[0].c == U'l')) return false;
  if (std::count_if(core.begin(), core.end(), bar) > 1) return true;

  // How many scalars of the line's ends the bar and its white space are.
  std::size_t front = 0, back = 0;
  const bool l_word_front = n > 1 && core[0].c == U'l' && blank(core[1]);
  const bool l_word_back = n > 1 && core[n - 1].c == U'l' && blank(core[n - 2]);
  if ((bar(core[0]) || l_word_front) && line.x <= kEdge) {
    front = 1;
    while (front < n && blank(core[front])) ++front;
  } else if ((bar(core[n - 1]) || l_word_back) && line.x + line.w >= 1 - kEdge) {
    back = 1;
    while (back < n && blank(core[n - 1 - back])) ++back;
  }
  if (front == 0 && back == 0) return true;

  const std::size_t from = core[front].at, to = core[n - 1 - back].at + core[n - 1 - back].length;
  const double share = line.w / static_cast<double>(n);
  line.text = line.text.substr(from, to - from);
  line.x += share * static_cast<double>(front);
  line.w -= share * static_cast<double>(front + back);
  return true;
}

}  // namespace

OcrResult ocr_image_text(std::string_view image) {
  OcrResult result;
  std::vector<OcrEngineLine> lines;
  if (auto failure = ocr_recognize(image, locale_current_id(), lines)) {
    result.error = std::move(*failure);
    return result;
  }
  std::erase_if(lines, [](OcrEngineLine& line) { return !drop_frame_bars(line); });
  std::stable_sort(lines.begin(), lines.end(), [](const OcrEngineLine& a, const OcrEngineLine& b) {
    if (order_key(a.y) != order_key(b.y)) return before(a.y, b.y);
    return before(a.x, b.x);
  });

  // Lines that overlap the last row by more than half the lower of the two
  // heights sit beside each other: one row.
  std::vector<Row> rows;
  for (OcrEngineLine& line : lines) {
    const double top = line.y, bottom = line.y + line.h;
    if (!rows.empty()) {
      Row& last = rows.back();
      const double m = min_of(line.h, last.bottom - last.top);
      const double overlap = min_of(bottom, last.bottom) - max_of(top, last.top);
      if (m > 0 && overlap > m * 0.5) {
        last.top = min_of(last.top, top);
        last.bottom = max_of(last.bottom, bottom);
        last.lines.push_back(std::move(line));
        continue;
      }
    }
    rows.push_back({top, bottom, {std::move(line)}});
  }

  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) result.text += '\n';
    std::stable_sort(rows[i].lines.begin(), rows[i].lines.end(),
                     [](const OcrEngineLine& a, const OcrEngineLine& b) { return before(a.x, b.x); });
    std::string row_text;
    for (const OcrEngineLine& line : rows[i].lines) {
      ocr_join_pieces(row_text, trim_white_space(line.text));
      result.lines.push_back({line.text, line.x, line.y, line.w, line.h, static_cast<std::uint32_t>(i)});
    }
    result.text += row_text;
  }
  return result;
}

nlohmann::json ocr_result_json(const OcrResult& result) {
  nlohmann::json lines = nlohmann::json::array();
  for (const OcrTextLine& line : result.lines)
    lines.push_back({{"t", line.t}, {"x", line.x}, {"y", line.y}, {"w", line.w}, {"h", line.h}, {"row", line.row}});
  nlohmann::json out = {{"lines", std::move(lines)}, {"text", result.text}};
  if (result.error) out["error"] = *result.error;
  return out;
}

}  // namespace tovel
