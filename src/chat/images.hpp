// Pictures of chat turns: what arrives from a page is fitted and re-encoded
// as PNG with a thumbnail, stored with its turn, resent with later turns of
// the topic and handed back to the chat window.
#pragma once

#include "chat/state.hpp"
#include "core/command.hpp"
#include "core/database.hpp"
#include "core/image.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Fits an image to 1568 px on its longer side and encodes it as PNG;
// host.snipEncode when encoding fails.
std::optional<std::string> capture_image_fit(const RgbaImage& image, std::string& png);
std::optional<std::string> capture_image_encode(const RgbaImage& image, std::string& png);

// A picture from a page, as Base64 text without prefix.
std::optional<std::string> load_chat_image(std::string_view base64, ChatPicture& out);

// Keeps `png` unchanged and adds its thumbnail.
std::optional<std::string> make_chat_thumbnail(std::string png, ChatPicture& out);

// {"type": "image", "mimeType": "image/png", "data": Base64}
json image_content_part(std::string_view png);

// Inside begin_chat_turn's transaction.
std::optional<std::string> store_turn_images(Database& db, const ChatPicture& picture, std::int64_t turn_id);
// Turn id → Base64 of its picture, for the latest picture turns of the topic
// (two when the new turn carries a picture, three otherwise).
std::optional<std::string> load_topic_images(Database& db, std::int64_t topic_id, bool new_turn_has_picture,
                                             std::map<std::int64_t, std::string>& out);

// The stored picture of a turn as a data URL.
std::optional<std::string> read_turn_image(const std::filesystem::path& brain_dir, std::int64_t turn_id,
                                           std::string& out);
// Base64 of a picture file dropped on the chat window: one the user handed
// over (chosen_paths.hpp) that still names the file handed over.
std::optional<std::string> read_chat_image_source(App& app, const std::filesystem::path& path, std::string& out);

CommandResult cmd_chat_image(CommandCall& call);
CommandResult cmd_chat_image_source(CommandCall& call);

}  // namespace tovel
