// Making a picture ready for the engine, step by step: grey; light text on
// a dark ground turned over, each region on its own; the ground evened to
// white and the darkest text to black; window edges and rules taken out;
// the shape told from the text's extent; and the whole scaled so that the
// text is the size of print.
#include "platform/ocr_picture.hpp"

#include "core/image.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tovel {
namespace {

// The prepared picture's longer side at most: recognition time grows with
// the area, and screens rarely pass it.
constexpr std::uint32_t kMaxDimension = 4096;

// The height, in pixels, that the tallest common letters of the text are
// scaled to (capitals and ascenders of Latin text, whole Chinese, Japanese
// and Korean characters): the size of print that the engine reads best.
// Screen text at 1x is a third of it.
constexpr double kTextHeight = 36;
constexpr double kMostEnlargement = 4;

constexpr std::size_t kDeepestPixels = 16;

// The grey level of the `rank`-th darkest pixel, rank as a share.
int grey_at_rank(const std::array<std::size_t, 256>& histogram, std::size_t pixels, double rank) {
  const auto wanted = static_cast<std::size_t>(rank * static_cast<double>(pixels));
  std::size_t seen = 0;
  for (int level = 0; level < 256; ++level) {
    seen += histogram[level];
    if (seen > wanted) return level;
  }
  return 255;
}

// The height that the tallest common glyphs of the text have, from the
// boxes of the connected marks: nine in ten are no taller (the rest are
// window edges, underlines, brackets). 0 when nothing is marked.
double text_height(const std::vector<std::uint8_t>& ink, std::uint32_t width, std::uint32_t height) {
  OcrPix mask(pixCreate(static_cast<int>(width), static_cast<int>(height), 1));
  if (!mask) return 0;
  l_uint32* data = pixGetData(mask.get());
  const int wpl = pixGetWpl(mask.get());
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      if (ink[static_cast<std::size_t>(y) * width + x]) SET_DATA_BIT(data + y * wpl, x);
  Boxa* boxes = pixConnCompBB(mask.get(), 8);
  std::vector<int> heights;
  for (int i = 0; boxes && i < boxaGetCount(boxes); ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
    if (h >= 2 && h < 0.9 * height) heights.push_back(h);
  }
  boxaDestroy(&boxes);
  if (heights.empty()) return 0;
  std::sort(heights.begin(), heights.end());
  return heights[heights.size() * 9 / 10];
}

// The ground under every pixel: the median grey of the blocks around it,
// blended between their centres. Text covers less than half of any such
// area, so a dark window beside a light one, or a dark bar over a light
// page, each keep their own ground.
constexpr std::uint32_t kGroundBlock = 24;

std::vector<std::uint8_t> ground_map(const std::vector<std::uint8_t>& grey, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t columns = (width + kGroundBlock - 1) / kGroundBlock;
  const std::uint32_t rows = (height + kGroundBlock - 1) / kGroundBlock;
  std::vector<std::array<std::size_t, 256>> histograms(static_cast<std::size_t>(columns) * rows);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      ++histograms[(y / kGroundBlock) * columns + x / kGroundBlock][grey[static_cast<std::size_t>(y) * width + x]];
  // Each block with its eight neighbours.
  std::vector<double> medians(histograms.size());
  for (std::uint32_t row = 0; row < rows; ++row)
    for (std::uint32_t column = 0; column < columns; ++column) {
      std::array<std::size_t, 256> around{};
      std::size_t count = 0;
      for (std::uint32_t r = row ? row - 1 : 0; r <= std::min(rows - 1, row + 1); ++r)
        for (std::uint32_t c = column ? column - 1 : 0; c <= std::min(columns - 1, column + 1); ++c)
          for (int level = 0; level < 256; ++level) {
            around[level] += histograms[r * columns + c][level];
            count += histograms[r * columns + c][level];
          }
      medians[row * columns + column] = grey_at_rank(around, count, 0.5);
    }
  std::vector<std::uint8_t> ground(grey.size());
  for (std::uint32_t y = 0; y < height; ++y) {
    const double fy = std::clamp((y + 0.5) / kGroundBlock - 0.5, 0.0, rows - 1.0);
    const auto r0 = static_cast<std::uint32_t>(fy);
    const std::uint32_t r1 = std::min(rows - 1, r0 + 1);
    const double wy = fy - r0;
    for (std::uint32_t x = 0; x < width; ++x) {
      const double fx = std::clamp((x + 0.5) / kGroundBlock - 0.5, 0.0, columns - 1.0);
      const auto c0 = static_cast<std::uint32_t>(fx);
      const std::uint32_t c1 = std::min(columns - 1, c0 + 1);
      const double wx = fx - c0;
      const double top = medians[r0 * columns + c0] * (1 - wx) + medians[r0 * columns + c1] * wx;
      const double bottom = medians[r1 * columns + c0] * (1 - wx) + medians[r1 * columns + c1] * wx;
      ground[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
    }
  }
  return ground;
}

}  // namespace

bool ocr_prepare_picture(std::string_view image, OcrPicture& out) {
  RgbaImage rgba;
  if (decode_image(image, rgba)) return false;
  // A larger picture is shrunk to fit first, by the mean of the area each
  // pixel covers; its text is large enough for that.
  if (std::max(rgba.width, rgba.height) > kMaxDimension) {
    const double r = std::min(double(kMaxDimension) / rgba.width, double(kMaxDimension) / rgba.height);
    RgbaImage shrunk;
    if (resize_image(rgba, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(rgba.width * r))),
                     std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(rgba.height * r))),
                     ResizeFilter::Box, shrunk))
      return false;
    rgba = std::move(shrunk);
  }
  const std::uint32_t width = rgba.width, height = rgba.height;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::vector<std::uint8_t> grey(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = &rgba.pixels[i * 4];
    // Transparent pixels count as white paper, as pictures are shown.
    const double a = p[3] / 255.0;
    const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    grey[i] = static_cast<std::uint8_t>(std::lround(luma * a + 255.0 * (1 - a)));
  }
  rgba = {};

  // Dark text on a light ground, wherever it stood: light text on a dark
  // ground is turned over, each region on its own.
  std::vector<std::uint8_t> ground = ground_map(grey, width, height);
  std::vector<std::uint8_t> depth(pixels);  // how much darker than its ground
  std::array<std::size_t, 256> depths{};
  for (std::size_t i = 0; i < pixels; ++i) {
    if (ground[i] < 128) {
      grey[i] = static_cast<std::uint8_t>(255 - grey[i]);
      ground[i] = static_cast<std::uint8_t>(255 - ground[i]);
    }
    depth[i] = static_cast<std::uint8_t>(std::max(0, ground[i] - grey[i]));
    ++depths[depth[i]];
  }
  ground = {};
  // The text's darkest, which a few pixels reach even where a line of small
  // print is all the picture holds.
  int deepest = 255;
  for (std::size_t seen = depths[255]; deepest > 1 && seen < kDeepestPixels;) seen += depths[--deepest];
  const bool marked = deepest >= 24;
  std::vector<std::uint8_t> ink(pixels);
  for (std::size_t i = 0; i < pixels; ++i) ink[i] = marked && depth[i] > deepest / 2;

  // Even ground: white, and the text's darkest black.
  for (std::size_t i = 0; i < pixels; ++i)
    grey[i] = static_cast<std::uint8_t>(marked ? 255 - std::min(255, depth[i] * 255 / deepest) : 255);
  depth = {};

  // A column or row that is ink nearly all along is a window edge or a rule,
  // never text; beside the text the engine reads it as a letter, or loses the
  // line it touches.
  const auto clear = [&](std::size_t i) {
    grey[i] = 255;
    ink[i] = 0;
  };
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint32_t count = 0;
    for (std::uint32_t y = 0; y < height; ++y) count += ink[static_cast<std::size_t>(y) * width + x];
    if (count > 0.9 * height)
      for (std::uint32_t y = 0; y < height; ++y) clear(static_cast<std::size_t>(y) * width + x);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint32_t count = 0;
    for (std::uint32_t x = 0; x < width; ++x) count += ink[static_cast<std::size_t>(y) * width + x];
    if (count > 0.9 * width)
      for (std::uint32_t x = 0; x < width; ++x) clear(static_cast<std::size_t>(y) * width + x);
  }

  // The shape: one line, a block of lines, or a page or window whose layout
  // the engine must find itself.
  const double glyphs = text_height(ink, width, height);
  std::uint32_t first = height, last = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint32_t count = 0;
    for (std::uint32_t x = 0; x < width && count <= 2; ++x) count += ink[static_cast<std::size_t>(y) * width + x];
    if (count > 2) first = std::min(first, y), last = y;
  }
  const double extent = first <= last ? last - first + 1 : 0;
  if (glyphs > 0 && extent <= 1.8 * glyphs)
    out.shape = OcrShape::Line;
  else if (glyphs > 0 && extent <= 30 * 1.5 * glyphs && width <= 120 * glyphs)
    out.shape = OcrShape::Block;
  else
    out.shape = OcrShape::Page;

  OcrPix pix(pixCreate(static_cast<int>(width), static_cast<int>(height), 8));
  if (!pix) return false;
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      SET_DATA_BYTE(data + y * wpl, x, grey[static_cast<std::size_t>(y) * width + x]);

  double scale = glyphs > 0 ? std::clamp(kTextHeight / glyphs, 1.0, kMostEnlargement) : 1.0;
  scale = std::min(scale, static_cast<double>(kMaxDimension) / std::max(width, height));
  if (scale > 1.001) pix.reset(pixScaleGrayLI(pix.get(), static_cast<float>(scale), static_cast<float>(scale)));
  if (!pix) return false;
  out.pix = std::move(pix);
  return true;
}

}  // namespace tovel
