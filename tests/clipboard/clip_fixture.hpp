// A clip database in a temporary folder, and the few ways the store tests
// put rows into it.
#pragma once

#include "clipboard/store.hpp"
#include "core/image.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tovel::clip_test {

namespace fs = std::filesystem;

// A PNG of `width` by `height` whose pixels follow `seed`.
inline std::string png_of(std::uint32_t width, std::uint32_t height, std::uint8_t seed = 0) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>((i * 7 + seed * 31) % 251);
  std::string png;
  EXPECT_EQ(encode_png(image, png), std::nullopt);
  return png;
}

class ClipDb : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(clip_db_open(path_, db_), std::nullopt); }

  void sql(const std::string& text) { ASSERT_EQ(db_.exec(text.c_str()), std::nullopt) << text; }
  std::int64_t count(const std::string& where = "1") {
    Statement s;
    EXPECT_EQ(db_.prepare("SELECT count(*) FROM clips WHERE " + where, s), std::nullopt);
    bool row = false;
    EXPECT_EQ(s.step(row), std::nullopt);
    return s.column_int(0);
  }
  std::int64_t insert_text(const std::string& text, std::int64_t at, const std::string& source = "editor") {
    std::vector<ClipMedia> removed;
    EXPECT_EQ(clip_insert_text(db_, text, source, at, removed), std::nullopt);
    return db_.last_insert_id();
  }
  // An image clip whose PNG is `bytes` long, with names made of `n`.
  InsertedImage insert_image(int n, std::int64_t bytes, std::int64_t at) {
    PreparedImage image;
    image.png = std::string(static_cast<std::size_t>(bytes), 'p');
    image.digest = "digest-" + std::to_string(n);
    const std::string hex = std::string(60, 'a') + std::to_string(1000 + n);
    image.png_name = hex + ".png";
    image.thumb_name = hex + ".thumb.webp";
    image.width = 4;
    image.height = 3;
    InsertedImage out;
    EXPECT_EQ(clip_insert_image(db_, image, "viewer", at, out), std::nullopt);
    return out;
  }
  std::vector<ordered_json> search(const std::string& query, std::optional<std::string_view> kind = std::nullopt,
                                   std::uint64_t offset = 0, std::int64_t now = 1'000'000) {
    std::vector<ordered_json> rows;
    EXPECT_EQ(clip_search_query(db_, media_, query, kind, offset, now, rows), std::nullopt);
    return rows;
  }
  std::vector<std::string> previews(const std::vector<ordered_json>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["preview"].get<std::string>());
    return out;
  }

  fixtures::TempDir temp_{"clip-db"};
  fs::path path_ = temp_.path() / "clipboard.sqlite3";
  fs::path media_ = temp_.path() / "clipboard-media";
  Database db_;
};

}  // namespace tovel::clip_test
