#include "clipboard/media.hpp"

#include "clip_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>

namespace tovel::clip_test {
namespace {

void put32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
}

// A bitmap header of `size` bytes and the fields the conversion reads,
// followed by `tail` (masks, colours, rows).
std::string dib(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
                const std::string& tail, std::uint32_t size = 40, std::uint16_t planes = 1,
                std::uint32_t colours = 0) {
  std::string out(size, '\0');
  put32(out, 0, size);
  put32(out, 4, static_cast<std::uint32_t>(width));
  put32(out, 8, static_cast<std::uint32_t>(height));
  out[12] = static_cast<char>(planes);
  out[14] = static_cast<char>(bits);
  put32(out, 16, compression);
  put32(out, 32, colours);
  return out + tail;
}

std::string words(std::initializer_list<std::uint32_t> values) {
  std::string out(values.size() * 4, '\0');
  std::size_t at = 0;
  for (const std::uint32_t v : values) put32(out, (at++) * 4, v);
  return out;
}

RgbaImage decoded(const std::optional<std::string>& png) {
  RgbaImage image;
  EXPECT_TRUE(png);
  if (png) {
    EXPECT_EQ(decode_image(*png, image), std::nullopt);
  }
  return image;
}

TEST(DibToPng, RowsChannelsAndAlphaComeOutAsTheBitmapMeansThem) {
  // 24-bit, 2 × 2, rows padded to 8 bytes: blue, green, red.
  const std::string top = std::string("\x01\x02\x03\x04\x05\x06", 6) + std::string(2, '\0');
  const std::string bottom = std::string("\x07\x08\x09\x0a\x0b\x0c", 6) + std::string(2, '\0');
  const auto down = dib_to_png(dib(2, 2, 24, 0, bottom + top));
  const auto up = dib_to_png(dib(2, -2, 24, 0, top + bottom));
  EXPECT_EQ(down, up) << "bottom-up and top-down give the same picture";
  const RgbaImage image = decoded(down);
  EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.begin() + 8),
            (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));

  // 32-bit without alpha is opaque; with some alpha it is kept.
  const RgbaImage clear = decoded(dib_to_png(dib(2, 1, 32, 0, words({0x00102030, 0x00405060}))));
  EXPECT_EQ(clear.alpha(0, 0), 255);
  EXPECT_EQ(clear.alpha(1, 0), 255);
  const RgbaImage some = decoded(dib_to_png(dib(2, 1, 32, 0, words({0x80102030, 0x00405060}))));
  EXPECT_EQ(some.alpha(0, 0), 0x80);
  EXPECT_EQ(some.alpha(1, 0), 0);

  // Bit fields of 5-6-5 in 32-bit words after a 40-byte header: the
  // largest value of each field becomes 255, and the picture is opaque.
  const RgbaImage fields = decoded(
      dib_to_png(dib(2, 1, 32, 3, words({0xF800, 0x07E0, 0x001F}) + words({0xFFFF, (16u << 11) | (32u << 5) | 8u}))));
  EXPECT_EQ(std::vector<std::uint8_t>(fields.pixels.begin(), fields.pixels.end()),
            (std::vector<std::uint8_t>{255, 255, 255, 255, 131, 129, 65, 255}));
}

TEST(DibToPng, RefusesWhatItCannotReadWithoutReadingPastTheData) {
  const std::string row = words({0, 0});
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"shorter than a header", std::string(39, '\0')},
      {"a header size below 40", dib(2, 1, 32, 0, row, 40).replace(0, 4, words({39}))},
      {"a header size beyond the data", dib(2, 1, 32, 0, "", 40).replace(0, 4, words({41}))},
      {"height 0", dib(2, 0, 32, 0, row)},
      {"the smallest height", dib(2, INT_MIN, 32, 0, row)},
      {"width 0", dib(0, 1, 32, 0, row)},
      {"a negative width", dib(-2, 1, 32, 0, row)},
      {"two planes", dib(2, 1, 32, 0, row, 40, 2)},
      {"16 bits", dib(2, 1, 16, 0, row)},
      {"run-length compressed", dib(2, 1, 24, 1, row)},
      {"bit fields of 24 bits", dib(2, 1, 24, 3, words({0, 0, 0}) + row)},
      {"more than 25,000,000 pixels", dib(5001, 5000, 32, 0, row)},
      {"a stride that overflows 32 bits", dib(0x7FFFFFFF, 1, 32, 0, row)},
      {"a colour count that points past the data", dib(2, 1, 32, 0, row, 40, 1, 0xFFFFFFFF)},
      {"one byte of pixels short", dib(2, 2, 32, 0, row + row.substr(1))},
      {"masks that the header size does not leave room for", dib(2, 1, 32, 3, row)},
  };
  for (const Case& c : cases) EXPECT_EQ(dib_to_png(c.bytes), std::nullopt) << c.what;
}

TEST(ClipStoreMedia, LimitsThumbnailsAndNames) {
  const std::string small = png_of(100, 50);
  std::string padded = small + std::string(kClipPngLimit - small.size(), '\0');
  EXPECT_TRUE(clip_store_media(padded)) << "a PNG of exactly 15 MiB";
  padded += '\0';
  EXPECT_FALSE(clip_store_media(padded)) << "one byte more";
  EXPECT_FALSE(clip_store_media(""));

  // A header that claims 5001 × 5000 is refused before anything is decoded.
  std::string huge = png_of(1, 1);
  // IHDR's width and height, big-endian.
  huge[16] = 0;
  huge[17] = 0;
  huge[18] = 0x13;
  huge[19] = static_cast<char>(0x89);
  huge[20] = 0;
  huge[21] = 0;
  huge[22] = 0x13;
  huge[23] = static_cast<char>(0x88);
  EXPECT_FALSE(clip_store_media(huge));

  struct Thumb {
    std::uint32_t w, h, tw, th;
  };
  for (const Thumb t : {Thumb{100, 50, 100, 50}, Thumb{1000, 10, 160, 1}, Thumb{4000, 3, 160, 1},
                        Thumb{161, 80, 160, 79}}) {
    auto prepared = clip_store_media(png_of(t.w, t.h));
    ASSERT_TRUE(prepared) << t.w << "x" << t.h;
    ImageHeader header;
    ASSERT_EQ(read_image_header(prepared->thumb, header), std::nullopt);
    EXPECT_EQ(header.format, ImageFormat::Webp);
    EXPECT_EQ(header.width, t.tw) << t.w << "x" << t.h;
    EXPECT_EQ(header.height, t.th) << t.w << "x" << t.h;
  }

  auto one = clip_store_media(small);
  auto two = clip_store_media(small);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->png, small) << "the stored file holds the bytes given";
  EXPECT_EQ(one->png_name, two->png_name);
  EXPECT_EQ(one->png_name.size(), 68u);
  EXPECT_EQ(one->thumb_name, one->png_name.substr(0, 64) + ".thumb.webp");
  EXPECT_NE(clip_store_media(png_of(100, 50, 1))->png_name, one->png_name);
}

TEST(ClipMediaFiles, NamesOutsideTheFormReachNothing) {
  fixtures::TempDir temp{"clip-media"};
  const std::string name = std::string(64, 'a') + ".png";
  ASSERT_EQ(clip_write_media(temp.path(), name, "bytes"), std::nullopt);
  ASSERT_EQ(clip_write_media(temp.path(), name, "other"), std::nullopt);
  EXPECT_EQ(clip_media_read(temp.path(), name), "bytes") << "an existing name is not written again";
  EXPECT_EQ(clip_data_url(temp.path(), name, "image/png"), "data:image/png;base64,Ynl0ZXM=");
  fixtures::write(temp.path() / "sub" / (std::string(60, 'a') + ".png"), "x");
  for (const std::string& bad : {"sub/" + std::string(60, 'a') + ".png", std::string(63, 'a') + ".png",
                                std::string(63, 'a') + "g.png", "../" + name, std::string(64, 'a') + ".jpg"})
    EXPECT_EQ(clip_media_read(temp.path(), bad), std::nullopt) << bad;
}

class ClipMediaCleanup : public ClipDb {
 protected:
  void SetUp() override {
    ClipDb::SetUp();
    fs::create_directories(media_);
  }
  fs::path file(const std::string& name, std::chrono::seconds age) {
    const fs::path path = media_ / name;
    fixtures::write(path, "x");
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  }
};

TEST_F(ClipMediaCleanup, OnlyFilesThatNoClipNamesGo) {
  const InsertedImage kept = insert_image(1, 10, 1);
  (void)kept;
  const std::string hex = std::string(60, 'a');
  const fs::path named = file(hex + "1001.png", std::chrono::hours(2));
  const fs::path orphan = file(hex + "1002.png", std::chrono::hours(2));
  clip_remove_media(media_, db_, {{hex + "1001.png", ""}, {hex + "1002.png", ""}, {"../escape", ""}});
  EXPECT_TRUE(fs::exists(named)) << "a row still names it";
  EXPECT_FALSE(fs::exists(orphan));

  const fs::path stray = file("notes.txt", std::chrono::seconds(301));
  const fs::path fresh = file(hex + "1003.png", std::chrono::seconds(10));
  fs::create_directory_symlink(temp_.path(), media_ / "link");
  clip_sweep_orphans(media_, db_);
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(fs::exists(fresh)) << "written moments ago: an insert may be under way";
  EXPECT_TRUE(fs::exists(named));
  EXPECT_FALSE(fs::exists(fs::symlink_status(media_ / "link")));
  EXPECT_TRUE(fs::exists(path_)) << "what a link points to stays";

  // With the database unreadable nothing is deleted.
  sql("DROP TABLE clips");
  const fs::path old = file(hex + "1004.png", std::chrono::hours(2));
  clip_remove_media(media_, db_, {{hex + "1004.png", ""}});
  clip_sweep_orphans(media_, db_);
  EXPECT_TRUE(fs::exists(old));
  EXPECT_TRUE(fs::exists(named));
}

}  // namespace
}  // namespace tovel::clip_test
