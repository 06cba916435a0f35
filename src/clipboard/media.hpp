// The files of image clips, in the clipboard-media folder beside the
// database: the PNG as it was copied and a small lossless WebP thumbnail,
// both named by the SHA-256 of "img:" and the PNG bytes. A name read from
// the database is used only when it has exactly that form, so no stored
// value can reach outside the folder.
#pragma once

#include "clipboard/database.hpp"
#include "core/database.hpp"
#include "core/image.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

inline constexpr std::size_t kClipPngLimit = 15728640;  // 15 MiB
inline constexpr std::uint64_t kClipPixelLimit = 25000000;
inline constexpr std::uint32_t kClipThumbSide = 160;

// A copied image ready to be stored.
struct PreparedImage {
  std::string png;    // exactly the bytes given
  std::string thumb;  // lossless WebP
  std::string png_name;
  std::string thumb_name;
  std::string digest;  // 32 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The PNG of a device-independent bitmap (a BITMAPINFOHEADER-family header,
// optional masks and colour table, then the rows): 24-bit, 32-bit and 32-bit
// bit-field pixels. Nothing for any other bitmap, a header that does not fit
// the data, or a PNG over the size limit.
std::optional<std::string> dib_to_png(std::string_view dib);

// Checks the PNG's size and dimensions, makes the thumbnail and the names.
std::optional<PreparedImage> clip_store_media(std::string png);

// 64 hexadecimal digits and ".png" or ".thumb.webp", at most 80 characters.
bool clip_media_name_valid(std::string_view name);

// Writes `bytes` as `name` in `folder` unless a file of that name exists
// (names follow the content, so it holds the same bytes).
std::optional<std::string> clip_write_media(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view bytes);

std::optional<std::string> clip_media_read(const std::filesystem::path& folder, std::string_view name);
std::optional<std::string> clip_data_url(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view mime);
std::optional<RgbaImage> clip_image_rgba(std::string_view bytes);

// Deletes the files of removed clips that no row names any more. A failing
// query keeps the file.
void clip_remove_media(const std::filesystem::path& folder, Database& db, const std::vector<ClipMedia>& removed);

// Deletes every entry of the folder that no image clip names and that is
// older than five minutes (`now` is the file clock's present).
void clip_sweep_orphans(const std::filesystem::path& folder, Database& db,
                        std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace tovel
