#include "clipboard/media.hpp"

#include "core/digest.hpp"
#include "core/json_atomic.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"

#include <bit>
#include <chrono>
#include <set>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// One channel of a bit-field word scaled to 0..255.
std::uint8_t channel(std::uint32_t word, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint64_t shifted = mask >> shift;
  std::uint64_t value = (word & mask) >> shift;
  if (shifted != 255) value = value * 255 / shifted;
  return static_cast<std::uint8_t>(value);
}

std::string image_digest(std::string_view png) {
  Sha256 digest;
  digest.add("img:");
  digest.add(png);
  return digest.finish();
}

// Whether any row still names `name` in `column` (media or thumb); nothing
// when the query fails.
std::optional<bool> still_named(Database& db, const char* sql, const std::string& name) {
  Statement query;
  if (db.prepare(sql, query)) return std::nullopt;
  query.bind_text(1, name);
  bool has_row = false;
  if (query.step(has_row)) return std::nullopt;
  return has_row;
}

}  // namespace

std::optional<std::string> dib_to_png(std::string_view dib) {
  if (dib.size() < 40) return std::nullopt;
  const std::uint32_t header = u32_at(dib, 0);
  const auto width = static_cast<std::int32_t>(u32_at(dib, 4));
  const auto height = static_cast<std::int32_t>(u32_at(dib, 8));
  const std::uint16_t planes = u16_at(dib, 12);
  const std::uint16_t bits = u16_at(dib, 14);
  const std::uint32_t compression = u32_at(dib, 16);
  const std::uint32_t colours = u32_at(dib, 32);
  if (header < 40 || header > dib.size()) return std::nullopt;
  if (height == 0 || height == INT32_MIN || width <= 0 || planes != 1) return std::nullopt;
  const std::uint64_t rows = height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                                        : static_cast<std::uint64_t>(height);
  if (static_cast<std::uint64_t>(width) * rows > kClipPixelLimit) return std::nullopt;
  const bool bitfields = compression == 3;
  if (!((compression == 0 && (bits == 24 || bits == 32)) || (bitfields && bits == 32))) return std::nullopt;

  // Everything in 64 bits: a header may claim any size or colour count.
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  const std::uint64_t start =
      std::uint64_t{header} + (bitfields && header == 40 ? 12 : 0) + std::uint64_t{4} * colours;
  if (start > dib.size() || stride * rows > dib.size() - start) return std::nullopt;

  std::uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF, alpha = 0xFF000000;
  if (bitfields && dib.size() >= 52) {
    red = u32_at(dib, 40);
    green = u32_at(dib, 44);
    blue = u32_at(dib, 48);
    alpha = header >= 56 ? u32_at(dib, 52) : 0;
  }

  RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows),
                  std::vector<std::uint8_t>(static_cast<std::size_t>(width) * rows * 4)};
  bool any_alpha = false;
  for (std::uint64_t r = 0; r < rows; ++r) {
    const std::uint64_t source_row = height > 0 ? rows - 1 - r : r;
    const std::size_t line = static_cast<std::size_t>(start + source_row * stride);
    std::uint8_t* out = image.pixels.data() + r * static_cast<std::size_t>(width) * 4;
    for (std::int32_t x = 0; x < width; ++x, out += 4) {
      if (bits == 24) {
        const std::size_t at = line + static_cast<std::size_t>(x) * 3;
        out[0] = static_cast<std::uint8_t>(dib[at + 2]);
        out[1] = static_cast<std::uint8_t>(dib[at + 1]);
        out[2] = static_cast<std::uint8_t>(dib[at]);
        out[3] = 255;
        continue;
      }
      const std::uint32_t word = u32_at(dib, line + static_cast<std::size_t>(x) * 4);
      out[0] = channel(word, red);
      out[1] = channel(word, green);
      out[2] = channel(word, blue);
      out[3] = alpha == 0 ? 255 : channel(word, alpha);
      any_alpha = any_alpha || out[3] != 0;
    }
  }
  // Most programs leave the fourth byte 0 although they mean opaque.
  if (bits == 32 && alpha != 0 && !any_alpha)
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;

  std::string png;
  if (encode_png(image, png) || png.size() > kClipPngLimit) return std::nullopt;
  return png;
}

std::optional<PreparedImage> clip_store_media(std::string png) {
  if (png.empty() || png.size() > kClipPngLimit) return std::nullopt;
  ImageHeader header;
  if (read_image_header(png, header) || header.width == 0 || header.height == 0 ||
      std::uint64_t{header.width} * header.height > kClipPixelLimit)
    return std::nullopt;
  RgbaImage image;
  if (decode_image(png, image, kClipPixelLimit)) return std::nullopt;

  const std::uint32_t longest = std::max(image.width, image.height);
  RgbaImage thumbnail;
  if (longest <= kClipThumbSide) {
    thumbnail = image;
  } else {
    const std::uint32_t w = std::max<std::uint32_t>(1, image.width * kClipThumbSide / longest);
    const std::uint32_t h = std::max<std::uint32_t>(1, image.height * kClipThumbSide / longest);
    if (resize_image(image, w, h, ResizeFilter::Triangle, thumbnail)) return std::nullopt;
  }
  PreparedImage prepared;
  if (encode_webp_lossless(thumbnail, prepared.thumb)) return std::nullopt;
  prepared.digest = image_digest(png);
  const std::string hex = hex_of(prepared.digest);
  prepared.png_name = hex + ".png";
  prepared.thumb_name = hex + ".thumb.webp";
  prepared.width = image.width;
  prepared.height = image.height;
  prepared.png = std::move(png);
  return prepared;
}

bool clip_media_name_valid(std::string_view name) {
  if (name.size() > 80 || name.size() < 64) return false;
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  const std::string_view rest = name.substr(64);
  return rest == ".png" || rest == ".thumb.webp";
}

std::optional<std::string> clip_write_media(const fs::path& folder, std::string_view name, std::string_view bytes) {
  const fs::path target = folder / name;
  std::error_code error;
  if (fs::exists(fs::symlink_status(target, error))) return std::nullopt;
  return write_file_replacing(target, bytes);
}

std::optional<std::string> clip_media_read(const fs::path& folder, std::string_view name) {
  if (!clip_media_name_valid(name)) return std::nullopt;
  const fs::path path = folder / name;
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return std::nullopt;
  std::string bytes;
  bool missing = false;
  if (read_whole_file(path, bytes, missing)) return std::nullopt;
  return bytes;
}

std::optional<std::string> clip_data_url(const fs::path& folder, std::string_view name, std::string_view mime) {
  auto bytes = clip_media_read(folder, name);
  if (!bytes) return std::nullopt;
  return data_url(mime, *bytes);
}

std::optional<RgbaImage> clip_image_rgba(std::string_view bytes) {
  RgbaImage image;
  if (decode_image(bytes, image, kClipPixelLimit)) return std::nullopt;
  return image;
}

void clip_remove_media(const fs::path& folder, Database& db, const std::vector<ClipMedia>& removed) {
  std::error_code error;
  if (removed.empty() || !fs::is_directory(folder, error)) return;
  for (const ClipMedia& pair : removed) {
    const std::pair<const std::string*, const char*> names[] = {
        {&pair.media, "SELECT 1 FROM clips WHERE media=?1 LIMIT 1"},
        {&pair.thumb, "SELECT 1 FROM clips WHERE thumb=?1 LIMIT 1"}};
    for (const auto& [name, sql] : names) {
      if (name->empty()) continue;
      const std::optional<bool> named = still_named(db, sql, *name);
      if (!named || *named || !clip_media_name_valid(*name)) continue;
      fs::remove(folder / *name, error);
    }
  }
}

void clip_sweep_orphans(const fs::path& folder, Database& db, fs::file_time_type now) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;

  std::set<std::string> named;
  Statement query;
  if (db.prepare("SELECT media, thumb FROM clips WHERE kind='image'", query)) return;
  for (;;) {
    bool has_row = false;
    if (query.step(has_row)) return;
    if (!has_row) break;
    for (int column = 0; column < 2; ++column)
      if (std::string name = query.column_text(column); !name.empty()) named.insert(std::move(name));
  }

  // Files that an insert on another thread has just written may not be
  // named yet; they are left for a later sweep.
  const auto cutoff = now - std::chrono::seconds(300);
  for (const fs::directory_entry& entry : entries) {
    const fs::path path = entry.path();
    const std::string name = path.filename().string();
    if (named.contains(name)) continue;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || fs::is_directory(status)) continue;
    // The program never writes links here; one is removed (the link, not
    // what it points to) without waiting for its age.
    if (!fs::is_symlink(status)) {
      const auto written = fs::last_write_time(path, error);
      if (error || written >= cutoff) continue;
    }
    fs::remove(path, error);
  }
}

}  // namespace tovel
