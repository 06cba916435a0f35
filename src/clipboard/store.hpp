// The rules of the clip store: what an insert refreshes, how the history is
// trimmed by count and by bytes (pinned clips never), the retention purge,
// the search, and the reads and edits of single clips. Every function works
// on a connection of the caller's (clip_db_open) and returns SQLite's error
// text on failure; several statements run in one deferred transaction, so a
// failure leaves nothing half done.
#pragma once

#include "clipboard/database.hpp"
#include "clipboard/media.hpp"
#include "clipboard/preferences.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovel {

inline constexpr std::int64_t kTextKeep = 2000;
inline constexpr std::int64_t kTextBytesKeep = 8388608;
inline constexpr std::int64_t kImageKeep = 100;
inline constexpr std::int64_t kImageBytesKeep = 104857600;
inline constexpr std::size_t kSearchTerms = 12;
inline constexpr int kSearchPage = 30;
inline constexpr std::uint64_t kSearchOffsetCap = 1000000;
inline constexpr std::int64_t kDayMs = 86400000;

// What an image insert reports.
struct InsertedImage {
  std::int64_t id = 0;
  bool unrecognised = false;  // no recognised text yet: worth a recognition
  std::vector<ClipMedia> removed;
};

// Text(body) or Image(PNG bytes) for a copy back to the clipboard.
struct ClipText {
  std::string body;
};
struct ClipImage {
  std::string png;
};
using ClipPayload = std::variant<ClipText, ClipImage>;

// Writers of the watcher. `now` is milliseconds since the Unix epoch.
std::optional<std::string> clip_insert_text(Database& db, std::string_view text, std::string_view source,
                                            std::int64_t now, std::vector<ClipMedia>& removed);
std::optional<std::string> clip_insert_image(Database& db, const PreparedImage& image, std::string_view source,
                                             std::int64_t now, InsertedImage& out);
std::optional<std::string> clip_purge_expired(Database& db, std::int64_t now, std::vector<ClipMedia>& removed);

// Readers; each runs the purge first and deletes the purged clips' files.
std::optional<std::string> clip_search_query(Database& db, const std::filesystem::path& media_folder,
                                             std::string_view query, std::optional<std::string_view> kind,
                                             std::uint64_t offset, std::int64_t now, std::vector<ordered_json>& out);
std::optional<std::string> clip_detail_read(Database& db, const std::filesystem::path& media_folder,
                                            std::int64_t id, std::int64_t now, std::optional<ordered_json>& out);
std::optional<std::string> clip_payload(Database& db, const std::filesystem::path& media_folder, std::int64_t id,
                                        std::int64_t now, std::optional<ClipPayload>& out);
std::optional<std::string> clip_usage_read(Database& db, ordered_json& out);

// Single edits.
std::optional<std::string> clip_toggle_pin(Database& db, std::int64_t id);
std::optional<std::string> clip_delete_one(Database& db, std::int64_t id, std::vector<ClipMedia>& removed);
std::optional<std::string> clip_touch_at(Database& db, std::int64_t id, std::int64_t now);
// Sets the recognised text of an image clip; `changed` tells whether a row
// took it.
std::optional<std::string> clip_set_ocr(Database& db, std::int64_t id, std::string_view text, bool& changed);
std::optional<std::string> clip_delete_ids(Database& db, const std::vector<std::int64_t>& ids,
                                           std::vector<ClipMedia>& removed);
std::optional<std::string> clip_clear_all(Database& db, std::vector<ClipMedia>& removed);

// The preferences row. Loading a path with no file gives the defaults and
// creates nothing.
std::optional<std::string> clip_preferences_load(const std::filesystem::path& path, Preferences& out);
std::optional<std::string> clip_preferences_save(Database& db, const Preferences& preferences);

}  // namespace tovel
