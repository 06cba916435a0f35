#include "pets/sprite_sheet.hpp"

#include "pets/sprite_fixtures.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

using namespace fixtures;

class SpriteSheet : public EnglishTest {};

TEST_F(SpriteSheet, WellFormedSheetsPassWithTheirThumbnailCell) {
  for (unsigned version : {1u, 2u}) {
    SCOPED_TRACE(version);
    const RgbaImage sheet = drawn_sheet(version);
    CheckedSheet checked;
    ASSERT_EQ(check_sheet(png_of(sheet), version, checked), std::nullopt);
    EXPECT_EQ(checked.format, "png");
    EXPECT_EQ(checked.thumbnail.width, 192u);
    EXPECT_EQ(checked.thumbnail.height, 208u);
    EXPECT_EQ(checked.thumbnail.pixels, crop_image(sheet, 0, 0, 192, 208).pixels);
  }
  // WebP is recognised by its bytes too.
  CheckedSheet checked;
  ASSERT_EQ(check_sheet(webp_of(drawn_sheet(1)), 1, checked), std::nullopt);
  EXPECT_EQ(checked.format, "webp");
  // No alpha channel: every cell counts as drawn.
  ASSERT_EQ(check_sheet(opaque_rgb_png(1536, 1872), 1, checked), std::nullopt);
  EXPECT_EQ(checked.thumbnail.pixels[3], 255);
}

// Every version but 2 means the 9-row layout.
TEST_F(SpriteSheet, SizeMustMatchTheVersionExactly) {
  struct Case {
    unsigned version;
    std::uint32_t width, height;
    const char* failure;  // nullptr: passes
  };
  const Case cases[] = {
      {2, 1536, 1872, "v2 图集应为 1536 × 2288，实际为 1536 × 1872"},
      {1, 1536, 1872, nullptr},
      {0, 1536, 1872, nullptr},
      {3, 1536, 1872, nullptr},
      {1, 1536, 2288, "v1 图集应为 1536 × 1872，实际为 1536 × 2288"},
      {1, 1535, 1872, "v1 图集应为 1536 × 1872，实际为 1535 × 1872"},
      {1, 1537, 1872, "v1 图集应为 1536 × 1872，实际为 1537 × 1872"},
      {1, 1536, 1871, "v1 图集应为 1536 × 1872，实际为 1536 × 1871"},
      {2, 1536, 2289, "v2 图集应为 1536 × 2288，实际为 1536 × 2289"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    RgbaImage image = blank(c.width, c.height);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    CheckedSheet checked;
    const auto failure = check_sheet(png_of(image), c.version, checked);
    if (c.failure) EXPECT_EQ(failure, c.failure);
    else EXPECT_EQ(failure, std::nullopt);
  }
}

// The size text comes from the header: a tiny file claiming a huge sheet,
// or a right-sized header with no pixels, never reaches the decoder's
// complaint about missing data unless its size is right.
TEST_F(SpriteSheet, WrongSizeRefusedFromTheHeaderAlone) {
  RgbaImage picture = drawn_sheet(1);
  std::string png = png_of(picture);
  std::string huge = png.substr(0, 33);  // signature and IHDR only
  huge.replace(16, 8, std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0", 8));  // 100000 x 100000
  CheckedSheet checked;
  EXPECT_EQ(check_sheet(huge, 1, checked), "v1 图集应为 1536 × 1872，实际为 100000 × 100000");

  auto cut = check_sheet(png.substr(0, png.size() - 100), 1, checked);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->starts_with("PNG decoding failed: ")) << *cut;
  EXPECT_EQ(check_sheet(png.substr(0, 12), 1, checked), "PNG header is cut off");
}

TEST_F(SpriteSheet, FormatAndByteLimits) {
  CheckedSheet checked;
  EXPECT_EQ(check_sheet("", 1, checked), "Invalid sheet size");
  EXPECT_EQ(check_sheet(std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11), 1, checked),
            "The sheet must be PNG or WebP");
  // Exactly 32 MiB is not refused for its length (only for what it holds);
  // one byte more is.
  EXPECT_EQ(check_sheet(std::string(33'554'432, '\0'), 1, checked), "The sheet must be PNG or WebP");
  EXPECT_EQ(check_sheet(std::string(33'554'433, '\0'), 1, checked), "Invalid sheet size");
}

TEST_F(SpriteSheet, FirstEmptyUsedCellIsReported) {
  struct Case {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cleared;  // (col, row), from 0
    const char* failure;
  };
  const Case cases[] = {
      {{{4, 3}}, nullptr},                       // row 4 uses only 4 cells
      {{{7, 0}, {6, 0}}, nullptr},               // row 1 uses 6
      {{{3, 3}}, "Row 4, frame 4 is empty"},
      {{{0, 8}, {5, 1}}, "Row 2, frame 6 is empty"},  // the upper row wins
      {{{6, 2}, {2, 2}}, "Row 3, frame 3 is empty"},  // then the left cell
      {{{5, 8}}, "Row 9, frame 6 is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure ? c.failure : "passes");
    RgbaImage sheet = drawn_sheet(1);
    for (auto [col, row] : c.cleared) clear_cell(sheet, col, row);
    CheckedSheet checked;
    const auto failure = check_sheet(png_of(sheet), 1, checked);
    if (c.failure) EXPECT_EQ(failure, c.failure);
    else EXPECT_EQ(failure, std::nullopt);
  }
  // The two gaze rows of version 2 must be drawn to the last cell.
  RgbaImage sheet = drawn_sheet(2);
  clear_cell(sheet, 7, 10);
  CheckedSheet checked;
  EXPECT_EQ(check_sheet(png_of(sheet), 2, checked), "Row 11, frame 8 is empty");
}

TEST_F(SpriteSheet, SleepStripRule) {
  std::string format;
  EXPECT_EQ(check_sleep_strip(webp_of(drawn_strip(16)), format), std::nullopt);
  EXPECT_EQ(format, "webp");
  EXPECT_EQ(check_sleep_strip(png_of(drawn_strip(16)), format), std::nullopt);
  EXPECT_EQ(format, "png");

  RgbaImage last_empty = drawn_strip(16);
  clear_cell(last_empty, 15, 0);
  EXPECT_EQ(check_sleep_strip(png_of(last_empty), format), "Frame 16 is empty");
  EXPECT_EQ(check_sleep_strip(png_of(drawn_strip(15)), format),
            "An action of 16 frames needs an image of 3072 × 208 pixels, "
            "but this one is 2880 × 208");
  EXPECT_EQ(check_sleep_strip(png_of(blank(3072, 209)), format),
            "An action of 16 frames needs an image of 3072 × 208 pixels, "
            "but this one is 3072 × 209");
  EXPECT_EQ(check_sleep_strip("GIF89a", format), "The action image must be PNG or WebP");
  // Exactly 4 MiB goes on to the content checks; one byte more does not.
  EXPECT_EQ(check_sleep_strip(std::string(4'194'304, '\0'), format), "The action image must be PNG or WebP");
  EXPECT_EQ(check_sleep_strip(std::string(4'194'305, '\0'), format), "The sleep asset is over 4 MiB");
}

TEST_F(SpriteSheet, ActionImageOfOtherFrameCounts) {
  std::string format;
  RgbaImage strip = drawn_strip(3);
  clear_cell(strip, 1, 0);
  EXPECT_EQ(check_action_image(png_of(strip), 3, format), "Frame 2 is empty");
  paint(strip, 200, 3, 0, 0, 0, 1);  // alpha 1 counts as a drawing
  EXPECT_EQ(check_action_image(png_of(strip), 3, format), std::nullopt);
  EXPECT_EQ(check_action_image(png_of(blank(576, 209)), 3, format),
            "An action of 3 frames needs an image of 576 × 208 pixels, "
            "but this one is 576 × 209");
}

}  // namespace
}  // namespace tovel
