/*
 * Turns pictures from a page or a local file into bounded PNGs, and moves them between the page,
 * the history database and the side-car. An incoming Base64 picture is decoded, shrunk if needed
 * and re-encoded, then decoded once more to make its thumbnail, and the pair is stored in two
 * tables keyed by turn. Reads start from the thumbnail table and use the full picture where there
 * is one. Failures travel as optional message texts, where an empty optional means success.
 */
#include "chat/images.hpp"

#include "chat/history.hpp"
#include "brain/companion.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"
#include "pets/files.hpp"
#include "core/task_pool.hpp"
#include "shell/chosen_paths.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// Pictures reach the side-car and the history at most this long on their
// longer side.
constexpr std::uint32_t kFitSide = 1568;
// A double, so that dividing it by an integer side keeps the fraction.
constexpr double kThumbnailSide = 320;
// The Base64 text of 15 MiB of picture data.
constexpr std::size_t kMaxBase64 = 20971520;
// 15 MiB, whose Base64 is exactly 15728640 / 3 * 4 = 20971520 characters, so a file at this limit
// still passes the length check in load_chat_image.
constexpr std::uint64_t kMaxSourceFile = 15728640;

constexpr std::string_view kSourceExtensions[] = {"png", "jpg", "jpeg", "gif", "bmp", "webp"};

// The file name the way a user sees it: trailing separators do not hide it,
// while "." and ".." name no file.
std::optional<std::string> source_file_name(const fs::path& path) {
  // "pics/cat.png//" gives "cat.png". The loop stops at one character, so "/" stays as it is and
  // ends up with an empty name, which is refused below.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string name = fs::path(text).filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> capture_image_encode(const RgbaImage& image, std::string& png) {
  if (encode_png(image, png)) return host_message("host.snipEncode");
  return std::nullopt;
}

std::optional<std::string> capture_image_fit(const RgbaImage& image, std::string& png) {
  const std::uint32_t longer = std::max(image.width, image.height);
  // Pictures that already fit are encoded at their own size, never enlarged. An image with no
  // pixels also leaves here, before the division by `longer`.
  if (longer <= kFitSide) return capture_image_encode(image, png);
  const auto fitted = [longer](std::uint32_t side) {
    // 4000x3000 becomes 1568x1176. The product is taken in 64 bits because a very long side times
    // 1568 would overflow 32, and the floor of 1 keeps a thin strip from losing a side: 10000x3
    // gives 1568x1, not 1568x0.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{side} * kFitSide / longer));
  };
  RgbaImage scaled;
  if (resize_image(image, fitted(image.width), fitted(image.height), ResizeFilter::Triangle, scaled))
    return host_message("host.snipEncode");
  return capture_image_encode(scaled, png);
}

std::optional<std::string> load_chat_image(std::string_view base64, ChatPicture& out) {
  // The length is checked before decoding, so an oversized text costs no further memory.
  if (base64.size() > kMaxBase64) return host_message("host.imageTooBig");
  std::string bytes;
  if (base64_decode(base64, bytes)) return host_message("host.imageBad");
  RgbaImage image;
  if (decode_image(bytes, image)) return host_message("host.imageBad");
  bytes.clear();
  std::string png;
  if (auto failure = capture_image_fit(image, png)) return failure;
  // The fitted PNG, not the bytes that arrived, becomes the stored picture, so whatever the page
  // sent is kept as PNG.
  return make_chat_thumbnail(std::move(png), out);
}

std::optional<std::string> make_chat_thumbnail(std::string png, ChatPicture& out) {
  RgbaImage image;
  if (decode_image(png, image)) return host_message("host.imageRead");
  // Small pictures are enlarged too, so every thumbnail is about 320 px on
  // its longer side.
  const double factor = std::min(kThumbnailSide / image.width, kThumbnailSide / image.height);
  const auto scaled_side = [factor](std::uint32_t side) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(side * factor)));
  };
  RgbaImage small;
  if (resize_image(image, scaled_side(image.width), scaled_side(image.height), ResizeFilter::Box, small))
    return host_message("host.snipEncode");
  std::string thumbnail;
  if (auto failure = capture_image_encode(small, thumbnail)) return failure;
  // `out` is filled only after every step has succeeded, so a failure leaves the caller's picture
  // untouched.
  out.png = std::move(png);
  out.thumbnail = std::move(thumbnail);
  return std::nullopt;
}

json image_content_part(std::string_view png) {
  return json{{"type", "image"}, {"mimeType", "image/png"}, {"data", base64_encode(png)}};
}

// Writes the thumbnail row and the full picture row for one turn. If the second insert fails, the
// first has already run, so the caller's transaction has to be rolled back to avoid keeping half a
// picture. load_topic_images and read_turn_image both look up the thumbnail row first and would
// not find a turn that lacks it.
std::optional<std::string> store_turn_images(Database& db, const ChatPicture& picture, std::int64_t turn_id) {
  const auto bytes = [](const std::string& png) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
  };
  Statement thumbnail;
  if (auto failure = db.prepare("INSERT INTO turn_thumbnails(turn,png) VALUES(?,?)", thumbnail)) return failure;
  if (auto failure = thumbnail.bind_int(1, turn_id).bind_blob(2, bytes(picture.thumbnail)).run()) return failure;
  Statement full;
  if (auto failure = db.prepare("INSERT INTO turn_images(turn,png) VALUES(?,?)", full)) return failure;
  return full.bind_int(1, turn_id).bind_blob(2, bytes(picture.png)).run();
}

std::optional<std::string> load_topic_images(Database& db, std::int64_t topic_id, bool new_turn_has_picture,
                                             std::map<std::int64_t, std::string>& out) {
  out.clear();
  Statement rows;
  // The inner join limits the result to turns with a thumbnail, and coalesce falls back to that
  // thumbnail when the full picture is absent. Descending ids with a limit pick the newest turns,
  // though the map then holds them in ascending order.
  if (auto failure = db.prepare(
          "SELECT t.id,coalesce(i.png,p.png) FROM turns t JOIN turn_thumbnails p ON p.turn=t.id "
          "LEFT JOIN turn_images i ON i.turn=t.id WHERE t.session=? ORDER BY t.id DESC LIMIT ?",
          rows))
    return failure;
  // With a new picture two old ones are resent, without it three, so a request carries at most
  // three pictures from the topic.
  rows.bind_int(1, topic_id).bind_int(2, new_turn_has_picture ? 2 : 3);
  for (;;) {
    bool has_row = false;
    // Rows read before a failing step stay in `out`, so its content counts only when the call
    // succeeds.
    if (auto failure = rows.step(has_row)) return failure;
    if (!has_row) return std::nullopt;
    out[rows.column_int(0)] = base64_encode(rows.column_blob(1));
  }
}

std::optional<std::string> read_turn_image(const fs::path& brain_dir, std::int64_t turn_id, std::string& out) {
  Database db;
  // A history that cannot be opened is reported as unreadable; from here on, a failed statement
  // and an absent row both count as a missing picture.
  if (open_history(brain_dir, db)) return host_message("host.imageRead");
  Statement row;
  if (db.prepare("SELECT coalesce(i.png,p.png) FROM turn_thumbnails p LEFT JOIN turn_images i ON p.turn=i.turn "
                 "WHERE p.turn=?",
                 row))
    return host_message("host.imageMissing");
  row.bind_int(1, turn_id);
  bool has_row = false;
  if (row.step(has_row) || !has_row) return host_message("host.imageMissing");
  out = data_url("image/png", row.column_blob(0));
  return std::nullopt;
}

// Checks the name and extension before touching the file, then opens it and returns its raw bytes
// as Base64. The content is not decoded here, so the extension alone does not prove that it is a
// picture; load_chat_image finds that out when the text comes back to it.
std::optional<std::string> read_chat_image_source(App& app, const fs::path& path, std::string& out) {
  const std::optional<std::string> name = source_file_name(path);
  if (!name || !valid_utf8(*name)) return host_message("host.noFileName");
  // A NUL anywhere would cut the path short when the system opens it.
  if (path.native().find('\0') != std::string::npos) return host_message("host.imageBad");
  const std::size_t dot = name->rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot == 0) return host_message("host.imageBad");
  std::string extension = name->substr(dot + 1);
  // Lowers ASCII letters only, independent of the locale, so "Photo.JPG" matches "jpg". A name
  // ending in a dot gives an empty extension, which is not in the list.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (std::find(std::begin(kSourceExtensions), std::end(kSourceExtensions), extension) ==
      std::end(kSourceExtensions))
    return host_message("host.imageBad");
  Fd file{-1};
  struct stat info {};
  // The type check and the read below use the descriptor and file data from this call, so the path
  // is not looked up a second time in between.
  if (auto failure = open_chosen_source(app, path.string(), file, info)) return failure;
  // Only regular files are read: a FIFO or a device would hang or never end.
  if (!S_ISREG(info.st_mode)) return host_message("host.imageBad");
  std::string bytes;
  if (auto failure = read_limited_from(file.fd, info, kMaxSourceFile, bytes)) return failure;
  out = base64_encode(bytes);
  return std::nullopt;
}

CommandResult cmd_chat_image(CommandCall& call) {
  const std::optional<fs::path> brain_dir = companion_folder(call.app);
  if (!brain_dir) return CommandResult::failure(host_message("host.imageRead"));
  std::string url;
  if (auto failure = read_turn_image(*brain_dir, call.i64("turn"), url)) return CommandResult::failure(*failure);
  return CommandResult::success(url);
}

// Only the windows that import files may read local picture files.
CommandResult cmd_chat_image_source(CommandCall& call) {
  if (call.window != "chat" && call.window != "nesto") return CommandResult::failure(host_message("host.docWhere"));
  const std::string chosen = call.str("path");
  if (auto refused = check_chosen_source(call.app, chosen)) return CommandResult::failure(*refused);
  // The file work runs on the task pool, but get() waits for it here. That wait is what lets the
  // lambda hold `app` by reference; the path is copied into it.
  auto [failure, text] = spawn_blocking([&app = call.app, path = fs::path(chosen)] {
    std::pair<std::optional<std::string>, std::string> result;
    result.first = read_chat_image_source(app, path, result.second);
    return result;
  }).get();
  if (failure) return CommandResult::failure(*failure);
  return CommandResult::success(text);
}

}  // namespace tovel
