/*
 * Reads, decodes, crops, resizes and encodes PNG and WebP images, and converts bytes to and from
 * Base64. Decoding starts with the header: the format is sniffed from the first bytes, the
 * declared size is read without the codec library, and the pixel limit is applied before any pixel
 * buffer is allocated. The library's own view of the size must then match that header. Pixels
 * travel between the steps as tightly packed RGBA rows, 4 bytes per pixel. Functions returning an
 * optional string give nothing on success and an error text otherwise.
 */
#include "core/image.hpp"

#include <png.h>
#include <stb/stb_image_resize.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>

namespace tovel {
namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Big-endian, as PNG stores its numbers. Neither this nor le checks bounds, so callers test the
// length first. The casts to unsigned char keep bytes of 0x80 and above from being sign-extended
// into the higher bits.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | static_cast<unsigned char>(b[at + 3]);
}

// Little-endian, for 1 to 4 bytes, starting from the highest: the bytes 0x2c 0x01 give 0x01, then
// 0x012c, which is 300.
std::uint32_t le(std::string_view b, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(b[at + i]);
  return value;
}

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + " × " + std::to_string(height);
}

// The IHDR chunk must come first, right after the signature.
std::optional<std::string> read_png_header(std::string_view bytes, ImageHeader& out) {
  // 8 bytes of signature, 4 of chunk length, 4 of chunk type, then 4 each for width and height
  // make 24.
  if (bytes.size() < 24) return std::string("PNG header is cut off");
  // The data of an IHDR chunk is 13 bytes long; any other length means the fields that follow
  // cannot be relied on.
  if (be32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR")
    return std::string("PNG file does not start with an IHDR chunk");
  const std::uint32_t width = be32(bytes, 16);
  const std::uint32_t height = be32(bytes, 20);
  // PNG limits both sides to 2^31 - 1, which also keeps them positive when they are cast to int
  // later.
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
    return "PNG header declares an invalid size of " + size_text(width, height);
  out = {ImageFormat::Png, width, height};
  return std::nullopt;
}

// The first chunk of the RIFF body tells the kind of bitstream: VP8 (lossy),
// VP8L (lossless) or VP8X (extended, with the canvas size).
std::optional<std::string> read_webp_header(std::string_view bytes, ImageHeader& out) {
  // 12 bytes of RIFF header, then the tag and the size of the first chunk, 4 bytes each; the
  // payload starts at 20.
  if (bytes.size() < 20) return std::string("WebP header is cut off");
  const std::string_view chunk = bytes.substr(12, 4);
  const std::string_view payload = bytes.substr(20);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (chunk == "VP8 ") {
    if (payload.size() < 10) return std::string("WebP header is cut off");
    // A cleared lowest bit marks a key frame, and only key frames carry the start code and the
    // size read below.
    if ((static_cast<unsigned char>(payload[0]) & 1) != 0) return std::string("WebP image does not begin with a key frame");
    if (payload.substr(3, 3) != "\x9d\x01\x2a") return std::string("WebP VP8 frame has no start code");
    // Each side is a 16-bit field whose lower 14 bits hold the size; the upper two are a scaling
    // hint and are masked off.
    width = le(payload, 6, 2) & 0x3fff;
    height = le(payload, 8, 2) & 0x3fff;
  } else if (chunk == "VP8L") {
    if (payload.size() < 5) return std::string("WebP header is cut off");
    if (payload[0] != 0x2f) return std::string("WebP VP8L stream has no signature");
    // Width and height are packed as two 14-bit numbers, each stored less one: a width of 800 is
    // stored as 799.
    const std::uint32_t bits = le(payload, 1, 4);
    width = (bits & 0x3fff) + 1;
    height = ((bits >> 14) & 0x3fff) + 1;
  } else if (chunk == "VP8X") {
    if (payload.size() < 10) return std::string("WebP header is cut off");
    // The canvas sides follow 4 bytes of flags and reserved bits, as 24-bit numbers stored less
    // one.
    width = le(payload, 4, 3) + 1;
    height = le(payload, 7, 3) + 1;
  } else {
    return std::string("WebP file has no VP8, VP8L or VP8X chunk first");
  }
  // Only the VP8 branch can yield a zero here, since the other two add one to what they read.
  if (width == 0 || height == 0) return "WebP header declares an invalid size of " + size_text(width, height);
  out = {ImageFormat::Webp, width, height};
  return std::nullopt;
}

const char* webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "decoding stopped";
  }
}

std::optional<std::string> decode_png(std::string_view bytes, const ImageHeader& header, RgbaImage& out) {
  png_image image;
  // The simplified libpng reader expects a zeroed struct with its version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // The simplified reader frees its own state whenever it reports an error.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return "PNG decoding failed: " + std::string(image.message);
  // The pixel limit was checked against our header, so a different size here would slip past it.
  // No error has been reported by libpng at this point, so its state has to be freed by hand.
  if (image.width != header.width || image.height != header.height) {
    png_image_free(&image);
    return std::string("PNG decoding failed: the header changed while reading");
  }
  // Set before PNG_IMAGE_SIZE, which computes the buffer size from it. It also makes libpng
  // convert palette, grey and 16-bit images to 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without gaps, as the rest of the code expects. The background can
  // be null because the alpha channel is kept.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    return "PNG decoding failed: " + std::string(image.message);
  out = {header.width, header.height, std::move(pixels)};
  return std::nullopt;
}

// Decodes the whole image, or only its top-left `corner` when one is given.
std::optional<std::string> decode_webp(std::string_view bytes, const ImageHeader& header, RgbaImage& out,
                                       std::optional<std::pair<std::uint32_t, std::uint32_t>> corner = {}) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::string("WebP decoding failed: library version mismatch");
  VP8StatusCode status = WebPGetFeatures(data, bytes.size(), &config.input);
  if (status != VP8_STATUS_OK) return "WebP decoding failed: " + std::string(webp_status_text(status));
  // The decoder writes into our buffer, sized from our header; it must agree.
  if (static_cast<std::uint32_t>(config.input.width) != header.width ||
      static_cast<std::uint32_t>(config.input.height) != header.height)
    return std::string("WebP decoding failed: the header disagrees with the image data");

  // The buffer and the result take the size of the corner when there is one; the check above still
  // compares the size of the full image.
  const std::uint32_t width = corner ? corner->first : header.width;
  const std::uint32_t height = corner ? corner->second : header.height;
  if (corner) {
    config.options.use_cropping = 1;
    config.options.crop_left = 0;
    config.options.crop_top = 0;
    config.options.crop_width = static_cast<int>(width);
    config.options.crop_height = static_cast<int>(height);
  }
  // The cast comes first so that the product is computed in size_t and does not wrap at 32 bits.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  config.output.colorspace = MODE_RGBA;
  // The decoder writes straight into `pixels` and does not own it, so the vector must keep its
  // size and address until WebPDecode returns.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(width * 4);
  config.output.u.RGBA.size = pixels.size();
  status = WebPDecode(data, bytes.size(), &config);
  // Called before the status is looked at, so it runs after a failed decode too. It leaves
  // external memory alone, and `pixels` stays valid.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return "WebP decoding failed: " + std::string(webp_status_text(status));
  out = {width, height, std::move(pixels)};
  return std::nullopt;
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::string_view bytes) {
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) return ImageFormat::Png;
  // Bytes 4 to 7 hold the RIFF size and are not compared.
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return ImageFormat::Webp;
  return std::nullopt;
}

const char* image_format_name(ImageFormat format) { return format == ImageFormat::Png ? "png" : "webp"; }

std::optional<std::string> read_image_header(std::string_view bytes, ImageHeader& out) {
  const std::optional<ImageFormat> format = sniff_image_format(bytes);
  if (!format) return std::string("the data is neither PNG nor WebP");
  // Both header readers rely on the signature having matched here; they do not test it again.
  return *format == ImageFormat::Png ? read_png_header(bytes, out) : read_webp_header(bytes, out);
}

std::optional<std::string> decode_image(std::string_view bytes, RgbaImage& out, std::uint64_t max_pixels) {
  ImageHeader header;
  if (auto error = read_image_header(bytes, header)) return error;
  // Multiplied in 64 bits: 65536 × 65536 would wrap to 0 in 32 bits and pass any limit.
  if (std::uint64_t{header.width} * header.height > max_pixels)
    return "the image is too large to decode: " + size_text(header.width, header.height) + " pixels";
  return header.format == ImageFormat::Png ? decode_png(bytes, header, out) : decode_webp(bytes, header, out);
}

std::optional<std::string> decode_image_corner(std::string_view bytes, std::uint32_t width, std::uint32_t height,
                                               RgbaImage& out, std::uint64_t max_pixels) {
  ImageHeader header;
  if (auto error = read_image_header(bytes, header)) return error;
  if (width == 0 || height == 0 || width > header.width || height > header.height)
    return std::string("the corner lies outside the image");
  // WebP can decode just the corner, so the limit counts the corner's pixels; a PNG is decoded
  // whole and counted whole. With a limit of 1,000,000, a 100 × 100 corner of a 2000 × 2000 image
  // passes as WebP (10,000) and is refused as PNG (4,000,000).
  if (header.format == ImageFormat::Webp) {
    if (std::uint64_t{width} * height > max_pixels) return std::string("the image has too many pixels");
    return decode_webp(bytes, header, out, std::pair{width, height});
  }
  RgbaImage whole;
  if (auto error = decode_image(bytes, whole, max_pixels)) return error;
  out = crop_image(whole, 0, 0, width, height);
  return std::nullopt;
}

// The rectangle must lie inside the image, as nothing is checked here; decode_image_corner tests
// its bounds before it calls.
RgbaImage crop_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height) {
  RgbaImage cut{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    // Byte offset of the row's first pixel: in an image 10 wide, x = 2 and y = 1 start at (1 × 10
    // + 2) × 4 = 48.
    const std::size_t from = ((static_cast<std::size_t>(y) + row) * image.width + x) * 4;
    std::memcpy(cut.pixels.data() + row * row_bytes, image.pixels.data() + from, row_bytes);
  }
  return cut;
}

std::optional<std::string> encode_png(const RgbaImage& image, std::string& out, bool fast) {
  // libpng gets only a pointer and reads width × height × 4 bytes from it, so a shorter buffer
  // would be read past its end.
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return std::string("PNG encoding failed: the pixel buffer does not match the image size");
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = image.width;
  info.height = image.height;
  info.format = PNG_FORMAT_RGBA;
  // Trades a larger file for a quicker encode; the pixels are the same either way.
  if (fast) info.flags = PNG_IMAGE_FLAG_FAST;
  // First pass: the size the encoded file needs.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&info, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
    return "PNG encoding failed: " + std::string(info.message);
  std::string bytes(size, '\0');
  // Second pass: the same arguments with a real buffer. `size` goes in as the room available and
  // comes back as the bytes written, hence the resize after it.
  if (!png_image_write_to_memory(&info, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr))
    return "PNG encoding failed: " + std::string(info.message);
  bytes.resize(size);
  out = std::move(bytes);
  return std::nullopt;
}

std::optional<std::string> encode_webp_lossless(const RgbaImage& image, std::string& out) {
  // The zero tests are needed besides the comparison, because an empty image with an empty buffer
  // would satisfy it.
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4 || image.width == 0 ||
      image.height == 0)
    return std::string("WebP encoding failed: the pixel buffer does not match the image size");
  std::uint8_t* encoded = nullptr;
  const std::size_t size =
      WebPEncodeLosslessRGBA(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                             static_cast<int>(image.width) * 4, &encoded);
  // The library reports failure as a size of 0. The buffer it allocates must go back through
  // WebPFree on both paths, which accepts null.
  if (size == 0 || encoded == nullptr) {
    WebPFree(encoded);
    return std::string("WebP encoding failed");
  }
  out.assign(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  return std::nullopt;
}

std::optional<std::string> resize_image(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                                        ResizeFilter filter, RgbaImage& out) {
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0)
    return std::string("cannot resize to or from an empty image");
  // Scaled into a buffer of its own and moved at the end, so `out` may be the same object as
  // `image` and stays untouched on failure.
  RgbaImage scaled{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  const stbir_filter kernel = filter == ResizeFilter::Triangle ? STBIR_FILTER_TRIANGLE : STBIR_FILTER_BOX;
  // The zeros after the sizes mean rows without gaps. 4 channels with alpha at index 3 make the
  // filter weight colours by alpha, so the colour of transparent pixels does not bleed into the
  // edges. The linear colour space means the values are filtered as they are, without an sRGB
  // conversion.
  const int ok = stbir_resize_uint8_generic(image.pixels.data(), static_cast<int>(image.width),
                                            static_cast<int>(image.height), 0, scaled.pixels.data(),
                                            static_cast<int>(width), static_cast<int>(height), 0, 4, 3, 0,
                                            STBIR_EDGE_CLAMP, kernel, STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) return std::string("resizing failed");
  out = std::move(scaled);
  return std::nullopt;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Every started group of three bytes takes four characters: 5 bytes need (5 + 2) / 3 × 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, read out as four 6-bit indexes: "Man" gives 19, 22, 5 and 46,
    // which is "TWFu".
    const std::uint32_t group = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return text;
  // One byte left over gives two characters and "==", two give three and "=". "M" becomes "TQ==":
  // 77 is split into 19 and, with four zero bits added, 16.
  std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
  if (rest == 2) group |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
  text += kAlphabet[group >> 18];
  text += kAlphabet[(group >> 12) & 63];
  text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  text += '=';
  return text;
}

std::optional<std::string> base64_decode(std::string_view text, std::string& out) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::string("invalid Base64: the length is not a multiple of four");
  std::size_t padding = 0;
  // The length is a multiple of four and not zero, so there is a character before the last one to
  // look at.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be short. An "=" anywhere else is looked up as a digit and refused
    // with its offset.
    const std::size_t digits = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int v = 0;
      if (k < digits) {
        v = value(text[i + k]);
        if (v < 0) return "invalid Base64: unexpected character at offset " + std::to_string(i + k);
      }
      // Padding shifts in zeros, so the group is 24 bits wide in every case and the bytes sit at
      // fixed places. "TQ==" gives 0x4d0000, of which the top byte, "M", is kept, while "TR=="
      // gives 0x4d1000 and is refused by the test below.
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // A padded group whose unused low bits are set has no canonical
    // encoding; refusing it keeps one text per byte string.
    if ((digits == 3 && (group & 0xFF) != 0) || (digits == 2 && (group & 0xFFFF) != 0))
      return std::string("invalid Base64: non-zero bits after the last byte");
    bytes += static_cast<char>(group >> 16);
    if (digits >= 3) bytes += static_cast<char>((group >> 8) & 0xFF);
    if (digits == 4) bytes += static_cast<char>(group & 0xFF);
  }
  // `out` is set only once the whole text has proved valid.
  out = std::move(bytes);
  return std::nullopt;
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," + base64_encode(bytes);
}

}  // namespace tovel
