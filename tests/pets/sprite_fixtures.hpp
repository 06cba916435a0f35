// Images made in memory for the image, sheet and asset tests: blank RGBA
// canvases, sheets and strips with one faint pixel in each cell that must be
// drawn, and their PNG and WebP bytes.
#pragma once

#include "core/image.hpp"
#include "core/locale.hpp"
#include "pets/sprite_sheet.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>

#include <cstring>
#include <string>

namespace tovel::fixtures {

inline RgbaImage blank(std::uint32_t width, std::uint32_t height) {
  return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0)};
}

inline void paint(RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g,
                  std::uint8_t b, std::uint8_t a) {
  std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
  p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

// Marks the cell at (col, row) as drawn with one pixel of alpha 1 in its
// bottom-right corner, the last pixel a scan of the cell reaches.
inline void mark_cell(RgbaImage& image, std::uint32_t col, std::uint32_t row) {
  paint(image, (col + 1) * kCellWidth - 1, (row + 1) * kCellHeight - 1, 0, 0, 0, 1);
}

inline void clear_cell(RgbaImage& image, std::uint32_t col, std::uint32_t row) {
  for (std::uint32_t y = row * kCellHeight; y < (row + 1) * kCellHeight; ++y)
    for (std::uint32_t x = col * kCellWidth; x < (col + 1) * kCellWidth; ++x) paint(image, x, y, 0, 0, 0, 0);
}

// A sheet of the right size for `version` with every used cell marked and a
// small picture in the top-left cell.
inline RgbaImage drawn_sheet(unsigned version) {
  static constexpr std::uint32_t kUsed[] = {6, 8, 8, 4, 5, 8, 6, 6, 6, 8, 8};
  RgbaImage sheet = blank(kSheetWidth, sheet_height(version));
  for (std::uint32_t row = 0; row < sheet.height / kCellHeight; ++row)
    for (std::uint32_t col = 0; col < kUsed[row]; ++col) mark_cell(sheet, col, row);
  paint(sheet, 10, 20, 255, 0, 0, 255);
  paint(sheet, 100, 150, 0, 128, 255, 200);
  return sheet;
}

inline RgbaImage drawn_strip(std::uint32_t frames) {
  RgbaImage strip = blank(frames * kCellWidth, kCellHeight);
  for (std::uint32_t frame = 0; frame < frames; ++frame) mark_cell(strip, frame, 0);
  return strip;
}

inline std::string png_of(const RgbaImage& image) {
  std::string bytes;
  auto error = encode_png(image, bytes);
  EXPECT_FALSE(error) << *error;
  return bytes;
}

// The PNG of drawn_sheet(1), made once for the whole test program.
inline const std::string& sheet_png() {
  static const std::string* bytes = new std::string(png_of(drawn_sheet(1)));
  return *bytes;
}

// A second sheet that differs from sheet_png() in one pixel, made once.
inline const std::string& second_sheet_png() {
  static const std::string* bytes = [] {
    RgbaImage image = drawn_sheet(1);
    paint(image, 50, 50, 9, 9, 9, 255);
    return new std::string(png_of(image));
  }();
  return *bytes;
}

// The PNG of a 16-frame sleep strip, made once.
inline const std::string& sleep_strip_png() {
  static const std::string* bytes = new std::string(png_of(drawn_strip(16)));
  return *bytes;
}

// An RGB PNG without an alpha channel, every pixel grey.
inline std::string opaque_rgb_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3, 90);
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = width;
  info.height = height;
  info.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&info, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::string bytes(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&info, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
  bytes.resize(size);
  return bytes;
}

// Lossless WebP, so alpha survives exactly.
inline std::string webp_of(const RgbaImage& image) {
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(image.pixels.data(), static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4),
                                                  &out);
  EXPECT_GT(size, 0u);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

// Holds the interface language at English for the duration of a test.
class EnglishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = locale_current_id();
    locale_apply("en");
  }
  void TearDown() override { locale_apply(saved_); }

 private:
  std::string saved_;
};

}  // namespace tovel::fixtures
