/*
 * Judges the bytes of a sheet or strip from cheap to costly: format and dimensions first, and only
 * then the decoded pixels. check_sheet and check_built_in_sheet share the header step and differ
 * in how much they decode, while check_sleep_strip puts a byte limit in front of
 * check_action_image. The public checks return the failure text, or nothing on success, and fill
 * their output only at the end.
 */
#include "pets/sprite_sheet.hpp"

#include "core/locale.hpp"

#include <array>

namespace tovel {
namespace {

// How many cells, from the left, each row of a sheet must fill; the cells to
// their right are free.
constexpr std::array<std::uint32_t, 11> kUsedCells = {6, 8, 8, 4, 5, 8, 6, 6, 6, 8, 8};

// True when a pixel of the cell whose top-left corner is (left, top) has a
// non-zero alpha. Stops at the first such pixel.
bool cell_drawn(const RgbaImage& image, std::uint32_t left, std::uint32_t top) {
  for (std::uint32_t y = top; y < top + kCellHeight; ++y)
    for (std::uint32_t x = left; x < left + kCellWidth; ++x)
      if (image.alpha(x, y) != 0) return true;
  return false;
}

}  // namespace

std::uint32_t sheet_height(unsigned sprite_version) { return (sprite_version == 2 ? 11 : 9) * kCellHeight; }

namespace {

// The checks that need only the sheet's header.
std::optional<std::string> check_sheet_header(std::string_view bytes, unsigned sprite_version, ImageFormat& format) {
  if (bytes.empty() || bytes.size() > kMaxSheetBytes) return host_message("host.pkgSheetSize");
  const std::optional<ImageFormat> sniffed = sniff_image_format(bytes);
  if (!sniffed) return host_message("host.pkgSheetType");
  format = *sniffed;

  ImageHeader header;
  if (auto error = read_image_header(bytes, header)) return error;
  // The height must match exactly: a version 1 sheet of 1536 x 2288 is refused although it has
  // room for all nine rows.
  const std::uint32_t height = sheet_height(sprite_version);
  if (header.width != kSheetWidth || header.height != height)
    return "v" + std::to_string(sprite_version) + " 图集应为 1536 × " + std::to_string(height) + "，实际为 " +
           std::to_string(header.width) + " × " + std::to_string(header.height);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_built_in_sheet(std::string_view bytes, unsigned sprite_version, CheckedSheet& out) {
  ImageFormat format{};
  if (auto error = check_sheet_header(bytes, sprite_version, format)) return error;
  RgbaImage corner;
  // The header check has already fixed the sheet's size, so a whole first cell is there to decode.
  if (auto error = decode_image_corner(bytes, kCellWidth, kCellHeight, corner)) return error;
  out = {image_format_name(format), std::move(corner)};
  return std::nullopt;
}

std::optional<std::string> check_sheet(std::string_view bytes, unsigned sprite_version, CheckedSheet& out) {
  ImageFormat format{};
  if (auto error = check_sheet_header(bytes, sprite_version, format)) return error;
  const std::uint32_t height = sheet_height(sprite_version);

  RgbaImage image;
  if (auto error = decode_image(bytes, image)) return error;
  // height / kCellHeight is 9 or 11, so `row` stays inside kUsedCells, and a nine-row sheet uses
  // its first nine entries. The message counts from 1: in the fourth row (index 3) four cells must
  // be drawn, and a blank one at col 3 is reported as row 4, column 4.
  for (std::uint32_t row = 0; row < height / kCellHeight; ++row)
    for (std::uint32_t col = 0; col < kUsedCells[row]; ++col)
      if (!cell_drawn(image, col * kCellWidth, row * kCellHeight))
        return host_message_with_args("host.pkgEmptyFrame", {{"row", row + 1}, {"col", col + 1}});

  out = {image_format_name(format), crop_image(image, 0, 0, kCellWidth, kCellHeight)};
  return std::nullopt;
}

std::optional<std::string> check_action_image(std::string_view bytes, std::uint32_t frames, std::string& format) {
  const std::optional<ImageFormat> found = sniff_image_format(bytes);
  if (!found) return host_message("host.trickImageType");

  // The size comes from the header, so a strip of the wrong size is refused
  // without decoding it.
  ImageHeader header;
  if (auto error = read_image_header(bytes, header)) return error;
  // `frames` has no upper bound here, so the product is formed in 64 bits. In 32 bits a huge count
  // could wrap round and match a small image.
  const std::uint64_t width = std::uint64_t{frames} * kCellWidth;
  if (header.width != width || header.height != kCellHeight)
    return host_message_with_args("host.trickFrameSize", {{"n", frames},
                                                     {"width", width},
                                                     {"actualWidth", header.width},
                                                     {"actualHeight", header.height}});

  RgbaImage image;
  if (auto error = decode_image(bytes, image)) return error;
  for (std::uint32_t frame = 0; frame < frames; ++frame)
    if (!cell_drawn(image, frame * kCellWidth, 0)) return host_message_with_args("host.trickEmptyFrame", {{"n", frame + 1}});

  format = image_format_name(*found);
  return std::nullopt;
}

std::optional<std::string> check_sleep_strip(std::string_view bytes, std::string& format) {
  // The limit comes first so that an oversized file is not decoded. The 16 frames then call for an
  // image of 3072 x 208.
  if (bytes.size() > kMaxSleepStripBytes) return host_message("host.pkgSleepBig");
  return check_action_image(bytes, kSleepFrames, format);
}

}  // namespace tovel
