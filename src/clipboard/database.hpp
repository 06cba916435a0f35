// The clip database, clipboard.sqlite3 in the data folder: one row per clip
// in `clips`, the preferences in the one row of `preferences`. Every
// operation opens its own connection but the searches, which keep one (see
// Clipboard::search_db).
//
// The file keeps SQLite's rollback journal (no WAL) with secure_delete on,
// so what the user deletes from the history is overwritten in the file.
#pragma once

#include "core/app_runtime.hpp"
#include "core/database.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

inline constexpr std::string_view kClipDatabaseName = "clipboard.sqlite3";
inline constexpr std::string_view kClipMediaFolder = "clipboard-media";

// The two file names of a removed image clip; either may be empty.
struct ClipMedia {
  std::string media;
  std::string thumb;
  bool operator==(const ClipMedia&) const = default;
};

// How long a statement that meets another connection's lock waits for it.
inline constexpr int kClipBusyTimeoutMs = 2000;

// Opens (creating when missing) and brings the file to the current schema.
// A shorter `busy_timeout_ms` suits a caller that tries again on its own.
std::optional<std::string> clip_db_open(const std::filesystem::path& path, Database& out,
                                        int busy_timeout_ms = kClipBusyTimeoutMs);

// The media folder beside the database file.
std::filesystem::path clip_media_folder(const std::filesystem::path& database);

// Steps a statement that returns rows of (media, thumb) to its end, keeping
// the pairs that name a file.
std::optional<std::string> clip_collect_media(Statement& statement, std::vector<ClipMedia>& out);

// Runs a prepared DELETE ... RETURNING media, thumb whose one parameter ?1
// takes `value`, keeping the pairs that name a file.
std::optional<std::string> clip_delete_returning(Statement& statement, std::int64_t value,
                                                 std::vector<ClipMedia>& out);

// The body of clip `id`; nothing in `out` when there is no such clip.
std::optional<std::string> clip_full_text(Database& db, std::int64_t id, std::optional<std::string>& out);

// The column list that clip_summary_row reads, in its order.
inline constexpr std::string_view kClipSummaryColumns =
    "id, body, source, at, pinned, kind, width, height, bytes, thumb, ocr";

// One listed row as a ClipSummary; fails when a column holds a value of the
// wrong range.
std::optional<std::string> clip_summary_row(const Statement& row, std::span<const std::string> terms,
                                            const std::filesystem::path& media_folder, ordered_json& out);

// The window of a long text that a list shows: 150 characters from 21
// before the earliest match of any term (ASCII letters folded), with "…"
// in front when it does not start at the beginning.
std::string clip_snippet(std::string_view text, std::span<const std::string> terms);

// A stored signed size as the pages get it: never below 0.
inline std::int64_t clip_non_negative(std::int64_t value) { return value < 0 ? 0 : value; }

}  // namespace tovel
