// The host's one image module: PNG and WebP recognised by their bytes, their
// size read from the header alone, decoding to 8-bit RGBA, PNG encoding,
// resizing and data URLs.
//
// Every decode reads the header first and refuses an image whose declared
// size is over its pixel limit, so a small file that claims a huge size costs
// nothing. Failure texts are the decoders' own descriptions in English.
// Everything here is a pure function of its arguments and may run on any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

enum class ImageFormat { Png, Webp };

// Recognises PNG by its 8-byte signature and WebP by a RIFF container of
// form type "WEBP"; anything else gives nothing.
std::optional<ImageFormat> sniff_image_format(std::string_view bytes);

// "png" or "webp": the short name callers use as the file extension.
const char* image_format_name(ImageFormat format);

struct ImageHeader {
  ImageFormat format = ImageFormat::Png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads format, width and height from the header (the PNG IHDR chunk; the
// first WebP chunk, VP8, VP8L or VP8X). Nothing when `out` was set, else the
// description of the fault.
std::optional<std::string> read_image_header(std::string_view bytes, ImageHeader& out);

// An 8-bit RGBA image, rows top to bottom without padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const {
    return pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3];
  }
};

// The default pixel limit of decode_image: room for an 8K screen (128 MiB of
// RGBA), far above any sprite sheet.
inline constexpr std::uint64_t kMaxDecodePixels = std::uint64_t{1} << 25;

// Decodes a PNG or WebP image to 8-bit RGBA; an image without alpha comes out
// fully opaque. An image whose header declares more than `max_pixels` pixels
// is refused before any pixel is decoded.
std::optional<std::string> decode_image(std::string_view bytes, RgbaImage& out,
                                        std::uint64_t max_pixels = kMaxDecodePixels);

// The top-left `width` by `height` of a PNG or WebP image, which must lie
// inside it. A WebP image is decoded only as far down as the region reaches.
std::optional<std::string> decode_image_corner(std::string_view bytes, std::uint32_t width, std::uint32_t height,
                                               RgbaImage& out, std::uint64_t max_pixels = kMaxDecodePixels);

// The region of `image` at (x, y) of `width` by `height`, which must lie
// inside it.
RgbaImage crop_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height);

// Encodes `image` as an 8-bit RGBA PNG into `out`. `fast` trades a larger
// file for several times less work, for images made many at a time.
std::optional<std::string> encode_png(const RgbaImage& image, std::string& out, bool fast = false);

// Encodes `image` as a lossless WebP into `out`.
std::optional<std::string> encode_webp_lossless(const RgbaImage& image, std::string& out);

// Triangle is the linear filter with a support of one pixel; Box averages
// the source pixels that fall on each target pixel.
enum class ResizeFilter { Triangle, Box };

// Scales `image` to `width` by `height` (both at least 1). Colour is weighted
// by alpha, so transparent pixels do not bleed into their neighbours.
std::optional<std::string> resize_image(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                                        ResizeFilter filter, RgbaImage& out);

// Standard Base64 (RFC 4648 alphabet, padded with "=").
std::string base64_encode(std::string_view bytes);
// Its strict reverse: only the standard alphabet, the length a multiple of
// four, "=" only as the last one or two characters and no stray bits in the
// last group; no blanks and no "data:" prefix. Nothing when `out` was set,
// else the description of the fault.
std::optional<std::string> base64_decode(std::string_view text, std::string& out);

// "data:" + mime + ";base64," + the Base64 of the bytes.
std::string data_url(std::string_view mime, std::string_view bytes);

}  // namespace tovel
