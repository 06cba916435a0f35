// The committed files of the sample pet motu (drawn by
// scripts/draw-sample-pet.py) pass the same checks as any installed pet, and
// its pet.json is the built-in record.
#include "core/image.hpp"
#include "core/json_io.hpp"
#include "pets/sprite_sheet.hpp"

#include "pets/sprite_fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tovel {
namespace {

namespace fs = std::filesystem;

const fs::path kSamplePet = fs::path(TOVEL_SOURCE_DIR) / "assets" / "sample-pet";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool cell_is_empty(const RgbaImage& image, std::uint32_t col, std::uint32_t row) {
  for (std::uint32_t y = row * kCellHeight; y < (row + 1) * kCellHeight; ++y)
    for (std::uint32_t x = col * kCellWidth; x < (col + 1) * kCellWidth; ++x)
      if (image.alpha(x, y) != 0) return false;
  return true;
}

class SamplePetArt : public fixtures::EnglishTest {};

TEST_F(SamplePetArt, SheetsPassTheSheetCheckAsLosslessWebp) {
  static constexpr std::uint32_t kUsed[] = {6, 8, 8, 4, 5, 8, 6, 6, 6, 8, 8};
  for (const char* name : {"spritesheet.webp", "outfits/moon-pajamas.webp"}) {
    SCOPED_TRACE(name);
    const std::string bytes = read_file(kSamplePet / name);
    CheckedSheet checked;
    ASSERT_EQ(check_sheet(bytes, 2, checked), std::nullopt);
    EXPECT_EQ(checked.format, "webp");
    // A lossy encoding would pass the check but smear the outlines.
    EXPECT_EQ(bytes.substr(12, 4), "VP8L");

    RgbaImage image;
    ASSERT_EQ(decode_image(bytes, image), std::nullopt);
    ASSERT_EQ(image.width, 1536u);
    ASSERT_EQ(image.height, 2288u);
    // Free cells stay empty, so nothing stray shows in a taught layout.
    for (std::uint32_t row = 0; row < 11; ++row)
      for (std::uint32_t col = kUsed[row]; col < 8; ++col)
        EXPECT_TRUE(cell_is_empty(image, col, row)) << "row " << row << ", column " << col;
  }
}

TEST_F(SamplePetArt, SleepStripPassesTheSleepStripRule) {
  const std::string bytes = read_file(kSamplePet / "outfits" / "moon-pajamas-sleep.png");
  std::string format;
  ASSERT_EQ(check_sleep_strip(bytes, format), std::nullopt);
  EXPECT_EQ(format, "png");
  RgbaImage image;
  ASSERT_EQ(decode_image(bytes, image), std::nullopt);
  EXPECT_EQ(image.width, 3072u);
  EXPECT_EQ(image.height, 208u);
}

TEST(SamplePetRecord, PetJsonIsTheBuiltInRecordWithCrlfLines) {
  const std::string text = read_file(kSamplePet / "pet.json");
  ordered_json record;
  ASSERT_EQ(parse_json(text, record), std::nullopt);

  const ordered_json expected = ordered_json::parse(R"({
    "id": "motu",
    "displayName": "墨团",
    "description": "一只温暖的原创橘白小猫，安静陪伴，也会好奇地四处走走。",
    "revision": "0.1.5",
    "spriteVersionNumber": 2,
    "spritesheetPath": "spritesheet.webp",
    "wardrobe": {"outfits": [{"id": "moon-pajamas", "displayName": "月牙睡衣",
                              "spritesheetPath": "outfits/moon-pajamas.webp",
                              "sleepStrip": "outfits/moon-pajamas-sleep.png"}]},
    "behavior": {"enabled": true, "minSeconds": 45, "maxSeconds": 120,
                 "weights": {"waving": 4, "jumping": 1, "review": 3, "waiting": 1, "running": 1, "failed": 0.25},
                 "clickAction": "open-nesto", "doubleClickAction": null, "gaze": true, "interactionVersion": 2}
  })");
  // dump() keeps the member order, so this compares the key order too.
  EXPECT_EQ(record.dump(), expected.dump());

  // Two-space indent, one member per line, every line ended by CRLF.
  std::string crlf;
  for (char c : to_stored_text(record) + "\n") crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(text, crlf);
}

}  // namespace
}  // namespace tovel
