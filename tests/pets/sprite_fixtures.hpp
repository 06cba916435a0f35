// Images made in memory for the sheet and asset tests: sheets and strips
// with one faint pixel in each cell that must be drawn, and their PNG bytes.
#pragma once

#include "core/image_fixtures.hpp"
#include "core/locale.hpp"
#include "pets/sprite_sheet.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tovel::fixtures {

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
