#include "core/image.hpp"

#include "core/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

using namespace fixtures;

std::string le(std::uint32_t v, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += static_cast<char>(v >> (8 * i));
  return bytes;
}

std::string riff(const std::string& chunk, const std::string& payload) {
  return "RIFF" + le(static_cast<std::uint32_t>(12 + payload.size()), 4) + "WEBP" + chunk +
         le(static_cast<std::uint32_t>(payload.size()), 4) + payload;
}

std::string vp8x_header_only(std::uint32_t width, std::uint32_t height) {
  return riff("VP8X", le(0x10, 4) + le(width - 1, 3) + le(height - 1, 3));
}

std::string vp8l_header_only(std::uint32_t width, std::uint32_t height) {
  return riff("VP8L", "\x2f" + le((width - 1) | ((height - 1) << 14), 4));
}

std::string vp8_header_only(std::uint32_t width, std::uint32_t height) {
  return riff("VP8 ", std::string("\x10\x02\x00\x9d\x01\x2a", 6) + le(width, 2) + le(height, 2));
}

TEST(ImageFormat, RecognisedByContentOnly) {
  const std::string png = png_of(blank(3, 2));
  const std::string webp = webp_of(blank(3, 2));
  EXPECT_EQ(sniff_image_format(png), ImageFormat::Png);
  EXPECT_EQ(sniff_image_format(webp), ImageFormat::Webp);
  EXPECT_STREQ(image_format_name(ImageFormat::Png), "png");
  EXPECT_STREQ(image_format_name(ImageFormat::Webp), "webp");
  for (const std::string& bytes : {std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10), std::string("GIF89a......"),
                                  std::string("RIFF\0\0\0\0WAVE", 12), std::string("\x89PNG", 4), std::string()})
    EXPECT_EQ(sniff_image_format(bytes), std::nullopt);
}

// Each header form gives the declared size, and a declared size over the
// limit is refused before the (absent) pixel data would be touched: the
// decoders would have reported missing data instead.
TEST(ImageHeader, HugeDeclaredSizeRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"png", png_header_only(100000, 100000), 100000, 100000},
      {"vp8x", vp8x_header_only(100000, 100000), 100000, 100000},
      {"vp8l", vp8l_header_only(16384, 16384), 16384, 16384},
      {"vp8", vp8_header_only(16383, 16383), 16383, 16383},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageHeader header;
    ASSERT_EQ(read_image_header(c.bytes, header), std::nullopt);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    RgbaImage image;
    EXPECT_EQ(decode_image(c.bytes, image),
              "the image is too large to decode: " + std::to_string(c.width) + " × " + std::to_string(c.height) +
                  " pixels");
    EXPECT_TRUE(image.pixels.empty());
  }
  // The caller's own limit counts the same way.
  RgbaImage image;
  EXPECT_NE(decode_image(png_of(blank(10, 10)), image, 99), std::nullopt);
  EXPECT_EQ(decode_image(png_of(blank(10, 10)), image, 100), std::nullopt);
}

TEST(ImageHeader, BrokenHeaders) {
  ImageHeader header;
  EXPECT_EQ(read_image_header(std::string("\x89PNG\r\n\x1a\n", 8), header), "PNG header is cut off");
  std::string no_ihdr = png_header_only(4, 4);
  no_ihdr.replace(12, 4, "IDAT");
  EXPECT_EQ(read_image_header(no_ihdr, header), "PNG file does not start with an IHDR chunk");
  EXPECT_EQ(read_image_header(png_header_only(0, 4), header), "PNG header declares an invalid size of 0 × 4");
  EXPECT_EQ(read_image_header(riff("VP8L", "\x2f"), header), "WebP header is cut off");
  EXPECT_EQ(read_image_header(riff("ALPH", "0123456789"), header), "WebP file has no VP8, VP8L or VP8X chunk first");
  EXPECT_EQ(read_image_header("plain text, no image", header), "the data is neither PNG nor WebP");
}

TEST(ImageDecode, PngAndWebpRoundTrip) {
  RgbaImage picture = blank(5, 3);
  paint(picture, 0, 0, 255, 0, 0, 255);
  paint(picture, 4, 2, 1, 2, 3, 1);
  paint(picture, 2, 1, 10, 200, 30, 128);
  for (const std::string& bytes : {png_of(picture), webp_of(picture)}) {
    RgbaImage decoded;
    ASSERT_EQ(decode_image(bytes, decoded), std::nullopt);
    EXPECT_EQ(decoded.width, 5u);
    EXPECT_EQ(decoded.height, 3u);
    // Alpha is exact in both; lossless WebP may rewrite the colour of fully
    // transparent pixels, so colours are compared where alpha is not 0.
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 5; ++x) {
        const std::size_t at = (y * 5 + x) * 4;
        EXPECT_EQ(decoded.pixels[at + 3], picture.pixels[at + 3]) << x << "," << y;
        if (picture.pixels[at + 3] == 0) continue;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(decoded.pixels[at + c], picture.pixels[at + c]) << x << "," << y;
      }
  }
}

TEST(ImageDecode, ImageWithoutAlphaComesOutOpaque) {
  RgbaImage decoded;
  ASSERT_EQ(decode_image(opaque_rgb_png(4, 4), decoded), std::nullopt);
  for (std::size_t i = 0; i < decoded.pixels.size(); i += 4) {
    EXPECT_EQ(decoded.pixels[i], 90);
    EXPECT_EQ(decoded.pixels[i + 3], 255);
  }
}

TEST(ImageDecode, CorruptDataGivesTheDecodersText) {
  RgbaImage noisy = blank(64, 64);
  for (std::uint32_t i = 0; i < 64 * 64; ++i) paint(noisy, i % 64, i / 64, i * 7, i * 13, i * 29, 255);
  const std::string png = png_of(noisy);
  const std::string webp = webp_of(noisy);

  RgbaImage out;
  auto cut_png = decode_image(png.substr(0, png.size() / 2), out);
  ASSERT_TRUE(cut_png);
  EXPECT_TRUE(cut_png->starts_with("PNG decoding failed: ")) << *cut_png;

  std::string bad_crc = png;
  bad_crc[png.size() / 2] ^= 0x55;  // inside the image data
  auto flipped = decode_image(bad_crc, out);
  ASSERT_TRUE(flipped);
  EXPECT_TRUE(flipped->starts_with("PNG decoding failed: ")) << *flipped;

  auto cut_webp = decode_image(webp.substr(0, webp.size() / 2), out);
  ASSERT_TRUE(cut_webp);
  EXPECT_TRUE(cut_webp->starts_with("WebP decoding failed: ")) << *cut_webp;
  EXPECT_TRUE(out.pixels.empty());
}

TEST(ImageDecode, TheCornerIsTheTopLeftOfTheWholeImage) {
  RgbaImage picture = blank(6, 5);
  for (std::uint32_t y = 0; y < 5; ++y)
    for (std::uint32_t x = 0; x < 6; ++x) paint(picture, x, y, 10 * x, 20 * y, 7, 255);
  for (const std::string& bytes : {png_of(picture), webp_of(picture)}) {
    RgbaImage whole, corner;
    ASSERT_EQ(decode_image(bytes, whole), std::nullopt);
    ASSERT_EQ(decode_image_corner(bytes, 4, 2, corner), std::nullopt);
    EXPECT_EQ(corner.width, 4u);
    EXPECT_EQ(corner.height, 2u);
    EXPECT_EQ(corner.pixels, crop_image(whole, 0, 0, 4, 2).pixels);
    EXPECT_NE(decode_image_corner(bytes, 7, 2, corner), std::nullopt) << "wider than the image";
    EXPECT_NE(decode_image_corner(bytes, 4, 0, corner), std::nullopt) << "empty";
  }
}

TEST(ImageCrop, CutsTheRegion) {
  RgbaImage picture = blank(4, 4);
  paint(picture, 2, 1, 9, 8, 7, 6);
  const RgbaImage cut = crop_image(picture, 1, 1, 2, 2);
  EXPECT_EQ(cut.width, 2u);
  EXPECT_EQ(cut.height, 2u);
  EXPECT_EQ(cut.pixels, (std::vector<std::uint8_t>{0, 0, 0, 0, 9, 8, 7, 6, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ImageResize, BoxAveragesAndTransparencyDoesNotBleed) {
  RgbaImage grey = blank(2, 2);
  paint(grey, 0, 0, 0, 0, 0, 255);
  paint(grey, 1, 0, 100, 100, 100, 255);
  paint(grey, 0, 1, 200, 200, 200, 255);
  paint(grey, 1, 1, 100, 100, 100, 255);
  RgbaImage one;
  ASSERT_EQ(resize_image(grey, 1, 1, ResizeFilter::Box, one), std::nullopt);
  EXPECT_EQ(one.pixels, (std::vector<std::uint8_t>{100, 100, 100, 255}));

  // A transparent blue pixel beside an opaque red one: the average is red,
  // half transparent, with no blue in it.
  RgbaImage pair = blank(2, 1);
  paint(pair, 0, 0, 255, 0, 0, 255);
  paint(pair, 1, 0, 0, 0, 255, 0);
  ASSERT_EQ(resize_image(pair, 1, 1, ResizeFilter::Box, one), std::nullopt);
  EXPECT_EQ(one.pixels[0], 255);
  EXPECT_EQ(one.pixels[2], 0);
  EXPECT_NEAR(one.pixels[3], 128, 1);

  RgbaImage big;
  ASSERT_EQ(resize_image(grey, 7, 3, ResizeFilter::Triangle, big), std::nullopt);
  EXPECT_EQ(big.width, 7u);
  EXPECT_EQ(big.height, 3u);
  EXPECT_EQ(big.pixels.size(), 7u * 3 * 4);
  EXPECT_NE(resize_image(grey, 0, 3, ResizeFilter::Triangle, big), std::nullopt);
}

TEST(DataUrl, StandardPaddedBase64) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : vectors) EXPECT_EQ(base64_encode(plain), coded) << plain;
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
  EXPECT_EQ(data_url("image/png", "foo"), "data:image/png;base64,Zm9v");
}

}  // namespace
}  // namespace tovel
