#include "clipboard/store.hpp"

#include "core/digest.hpp"
#include "core/json_io.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <span>
#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// Unpinned clips beyond the newest `?1` of one kind.
constexpr const char* kTrimTextCount =
    "DELETE FROM clips WHERE id IN (SELECT id FROM clips WHERE pinned=0 AND kind='text' "
    "ORDER BY at DESC, id DESC LIMIT -1 OFFSET ?1) RETURNING media, thumb";
constexpr const char* kTrimImageCount =
    "DELETE FROM clips WHERE id IN (SELECT id FROM clips WHERE pinned=0 AND kind='image' "
    "ORDER BY at DESC, id DESC LIMIT -1 OFFSET ?1) RETURNING media, thumb";
// Unpinned clips of one kind from the first whose running sum of bytes,
// newest first, passes `?1`.
constexpr const char* kTrimTextBytes =
    "DELETE FROM clips WHERE id IN (SELECT id FROM (SELECT id, sum(bytes) OVER "
    "(ORDER BY at DESC, id DESC ROWS UNBOUNDED PRECEDING) AS running FROM clips "
    "WHERE pinned=0 AND kind='text') WHERE running > ?1) RETURNING media, thumb";
constexpr const char* kTrimImageBytes =
    "DELETE FROM clips WHERE id IN (SELECT id FROM (SELECT id, sum(bytes) OVER "
    "(ORDER BY at DESC, id DESC ROWS UNBOUNDED PRECEDING) AS running FROM clips "
    "WHERE pinned=0 AND kind='image') WHERE running > ?1) RETURNING media, thumb";
// The retention lives in the preferences row as JSON; 7 days without it,
// no limit at 0 or below.
constexpr const char* kPurge =
    "WITH keep(days) AS (SELECT coalesce((SELECT json_extract(value, '$.retentionDays') "
    "FROM preferences WHERE id=1), 7)) "
    "DELETE FROM clips WHERE pinned=0 AND (SELECT days FROM keep) > 0 "
    "AND at < ?1 - (SELECT days FROM keep) * 86400000 RETURNING media, thumb";
constexpr const char* kDeleteOne = "DELETE FROM clips WHERE id=?1 RETURNING media, thumb";

std::optional<std::string> delete_with(Database& db, const char* sql, std::int64_t value,
                                       std::vector<ClipMedia>& removed) {
  Statement statement;
  if (auto error = db.prepare(sql, statement)) return error;
  return clip_delete_returning(statement, value, removed);
}

std::string text_digest(std::string_view text) { return sha256(text); }

std::span<const std::uint8_t> blob(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The purge that every read runs first, with the purged clips' files
// deleted once it is done.
std::optional<std::string> purge_before_read(Database& db, const fs::path& media_folder, std::int64_t now) {
  std::vector<ClipMedia> removed;
  if (auto error = clip_purge_expired(db, now, removed)) return error;
  clip_remove_media(media_folder, db, removed);
  return std::nullopt;
}

bool image_kind(const std::string& kind) { return kind == "image"; }

}  // namespace

std::optional<std::string> clip_purge_expired(Database& db, std::int64_t now, std::vector<ClipMedia>& removed) {
  return delete_with(db, kPurge, now, removed);
}

std::optional<std::string> clip_insert_text(Database& db, std::string_view text, std::string_view source,
                                            std::int64_t now, std::vector<ClipMedia>& removed) {
  std::vector<ClipMedia> purged;
  auto error = transaction_deferred(db, [&]() -> std::optional<std::string> {
    if (auto failure = clip_purge_expired(db, now, purged)) return failure;
    Statement insert;
    if (auto failure = db.prepare("INSERT INTO clips(digest, body, bytes, source, at, kind) "
                                  "VALUES(?1, ?2, ?3, ?4, ?5, 'text') "
                                  "ON CONFLICT(digest) DO UPDATE SET source=excluded.source, at=excluded.at",
                                  insert))
      return failure;
    const std::string digest = text_digest(text);
    insert.bind_blob(1, blob(digest))
        .bind_text(2, text)
        .bind_int(3, static_cast<std::int64_t>(text.size()))
        .bind_text(4, source)
        .bind_int(5, now);
    if (auto failure = insert.run()) return failure;
    std::vector<ClipMedia> trimmed;  // text clips have no files
    if (auto failure = delete_with(db, kTrimTextCount, kTextKeep, trimmed)) return failure;
    return delete_with(db, kTrimTextBytes, kTextBytesKeep, trimmed);
  });
  if (error) return error;
  removed = std::move(purged);
  return std::nullopt;
}

std::optional<std::string> clip_insert_image(Database& db, const PreparedImage& image, std::string_view source,
                                             std::int64_t now, InsertedImage& out) {
  InsertedImage result;
  auto error = transaction_deferred(db, [&]() -> std::optional<std::string> {
    if (auto failure = clip_purge_expired(db, now, result.removed)) return failure;
    Statement insert;
    if (auto failure = db.prepare(
            "INSERT INTO clips(digest, body, bytes, source, at, kind, width, height, media, thumb, ocr) "
            "VALUES(?1, ?2, ?3, ?4, ?5, 'image', ?6, ?7, ?8, ?9, '') "
            "ON CONFLICT(digest) DO UPDATE SET source=excluded.source, at=excluded.at, width=excluded.width, "
            "height=excluded.height, media=excluded.media, thumb=excluded.thumb "
            "RETURNING id, ocr",
            insert))
      return failure;
    insert.bind_blob(1, blob(image.digest))
        .bind_text(2, std::to_string(image.width) + "×" + std::to_string(image.height))
        .bind_int(3, static_cast<std::int64_t>(image.png.size()))
        .bind_text(4, source)
        .bind_int(5, now)
        .bind_int(6, image.width)
        .bind_int(7, image.height)
        .bind_text(8, image.png_name)
        .bind_text(9, image.thumb_name);
    bool has_row = false;
    if (auto failure = insert.step(has_row)) return failure;
    if (!has_row) return std::string("the insert returned no row");
    result.id = insert.column_int(0);
    result.unrecognised = insert.column_text(1).empty();
    if (auto failure = insert.run()) return failure;
    if (auto failure = delete_with(db, kTrimImageCount, kImageKeep, result.removed)) return failure;
    return delete_with(db, kTrimImageBytes, kImageBytesKeep, result.removed);
  });
  if (error) return error;
  out = std::move(result);
  return std::nullopt;
}

std::optional<std::string> clip_search_query(Database& db, const fs::path& media_folder, std::string_view query,
                                             std::optional<std::string_view> kind, std::uint64_t offset,
                                             std::int64_t now, std::vector<ordered_json>& out) {
  if (auto error = purge_before_read(db, media_folder, now)) return error;
  std::vector<std::string> terms;
  for (std::string_view word : split_white_space(query)) {
    if (terms.size() == kSearchTerms) break;
    terms.emplace_back(word);
  }

  // Only the program's own words go into the text: the kind as one of two
  // literals, the offset as a number; the terms are bound.
  std::string sql = "SELECT " + std::string(kClipSummaryColumns) + " FROM clips WHERE 1";
  if (kind == "text" || kind == "image") sql += " AND kind='" + std::string(*kind) + "'";
  if (!terms.empty()) {
    sql += " AND clip_terms_in(body, source, ocr";
    for (std::size_t n = 1; n <= terms.size(); ++n) sql += ", ?" + std::to_string(n);
    sql += ")";
  }
  sql += " ORDER BY pinned DESC, at DESC, id DESC LIMIT " + std::to_string(kSearchPage) + " OFFSET " +
         std::to_string(std::min(offset, kSearchOffsetCap));

  Statement select;
  if (auto error = db.prepare(sql, select)) return error;
  for (std::size_t n = 0; n < terms.size(); ++n) select.bind_text(static_cast<int>(n + 1), terms[n]);

  std::vector<ordered_json> rows;
  for (;;) {
    bool has_row = false;
    if (auto error = select.step(has_row)) return error;
    if (!has_row) break;
    ordered_json summary;
    if (auto error = clip_summary_row(select, terms, media_folder, summary)) return error;
    rows.push_back(std::move(summary));
  }
  out = std::move(rows);
  return std::nullopt;
}

std::optional<std::string> clip_detail_read(Database& db, const fs::path& media_folder, std::int64_t id,
                                            std::int64_t now, std::optional<ordered_json>& out) {
  out.reset();
  if (auto error = purge_before_read(db, media_folder, now)) return error;
  Statement select;
  if (auto error = db.prepare("SELECT id, kind, body, width, height, bytes, media, ocr FROM clips WHERE id=?1", select))
    return error;
  select.bind_int(1, id);
  bool has_row = false;
  if (auto error = select.step(has_row)) return error;
  if (!has_row) return std::nullopt;

  ordered_json detail = ordered_json::object();
  detail["id"] = select.column_int(0);
  if (!image_kind(select.column_text(1))) {
    detail["kind"] = "text";
    detail["text"] = select.column_text(2);
    out = std::move(detail);
    return std::nullopt;
  }
  const std::int64_t width = select.column_int(3), height = select.column_int(4);
  if (width < 0 || width > UINT32_MAX || height < 0 || height > UINT32_MAX)
    return std::string("out of range integral type conversion attempted");
  detail["kind"] = "image";
  if (auto url = clip_data_url(media_folder, select.column_text(6), "image/png")) detail["imageDataUrl"] = *url;
  detail["width"] = width;
  detail["height"] = height;
  detail["bytes"] = clip_non_negative(select.column_int(5));
  const std::string ocr = select.column_text(7);
  if (!trim_white_space(ocr).empty()) detail["ocr"] = ocr;
  out = std::move(detail);
  return std::nullopt;
}

std::optional<std::string> clip_payload(Database& db, const fs::path& media_folder, std::int64_t id,
                                        std::int64_t now, std::optional<ClipPayload>& out) {
  out.reset();
  if (auto error = purge_before_read(db, media_folder, now)) return error;
  Statement select;
  if (auto error = db.prepare("SELECT kind, body, media FROM clips WHERE id=?1", select)) return error;
  select.bind_int(1, id);
  bool has_row = false;
  if (auto error = select.step(has_row)) return error;
  if (!has_row) return std::nullopt;
  if (!image_kind(select.column_text(0))) {
    out = ClipText{select.column_text(1)};
  } else if (auto png = clip_media_read(media_folder, select.column_text(2))) {
    out = ClipImage{std::move(*png)};
  }
  return std::nullopt;
}

std::optional<std::string> clip_usage_read(Database& db, ordered_json& out) {
  Statement select;
  if (auto error = db.prepare("SELECT count(*), coalesce(sum(bytes), 0) FROM clips WHERE kind='image'", select))
    return error;
  bool has_row = false;
  if (auto error = select.step(has_row)) return error;
  out = ordered_json{{"count", has_row ? clip_non_negative(select.column_int(0)) : 0},
                     {"bytes", has_row ? clip_non_negative(select.column_int(1)) : 0},
                     {"limitCount", kImageKeep},
                     {"limitBytes", kImageBytesKeep}};
  return std::nullopt;
}

std::optional<std::string> clip_toggle_pin(Database& db, std::int64_t id) {
  Statement update;
  if (auto error = db.prepare("UPDATE clips SET pinned=1-pinned WHERE id=?1", update)) return error;
  update.bind_int(1, id);
  return update.run();
}

std::optional<std::string> clip_delete_one(Database& db, std::int64_t id, std::vector<ClipMedia>& removed) {
  return delete_with(db, kDeleteOne, id, removed);
}

std::optional<std::string> clip_touch_at(Database& db, std::int64_t id, std::int64_t now) {
  Statement update;
  if (auto error = db.prepare("UPDATE clips SET at=?1 WHERE id=?2", update)) return error;
  update.bind_int(1, now).bind_int(2, id);
  return update.run();
}

std::optional<std::string> clip_set_ocr(Database& db, std::int64_t id, std::string_view text, bool& changed) {
  changed = false;
  Statement update;
  if (auto error = db.prepare("UPDATE clips SET ocr=?1 WHERE id=?2 AND kind='image'", update)) return error;
  update.bind_text(1, text).bind_int(2, id);
  if (auto error = update.run()) return error;
  changed = db.changes() > 0;
  return std::nullopt;
}

std::optional<std::string> clip_delete_ids(Database& db, const std::vector<std::int64_t>& ids,
                                           std::vector<ClipMedia>& removed) {
  if (ids.empty()) return std::nullopt;
  std::vector<ClipMedia> pairs;
  auto error = transaction_deferred(db, [&]() -> std::optional<std::string> {
    Statement statement;
    if (auto failure = db.prepare(kDeleteOne, statement)) return failure;
    for (const std::int64_t id : ids)
      if (auto failure = clip_delete_returning(statement, id, pairs)) return failure;
    return std::nullopt;
  });
  if (error) return error;
  removed.insert(removed.end(), pairs.begin(), pairs.end());
  return std::nullopt;
}

std::optional<std::string> clip_clear_all(Database& db, std::vector<ClipMedia>& removed) {
  Statement statement;
  if (auto error = db.prepare("DELETE FROM clips RETURNING media, thumb", statement)) return error;
  return clip_collect_media(statement, removed);
}

std::optional<std::string> clip_preferences_load(const fs::path& path, Preferences& out) {
  std::error_code missing;
  if (!fs::exists(fs::symlink_status(path, missing))) {
    out = Preferences{};
    return std::nullopt;
  }
  Database db;
  if (auto error = clip_db_open(path, db)) return error;
  Statement select;
  if (auto error = db.prepare("SELECT value FROM preferences WHERE id=1", select)) return error;
  bool has_row = false;
  if (auto error = select.step(has_row)) return error;
  if (!has_row) {
    out = Preferences{};
    return std::nullopt;
  }
  return clip_preferences_parse(select.column_text(0), out);
}

std::optional<std::string> clip_preferences_save(Database& db, const Preferences& preferences) {
  Statement insert;
  if (auto error = db.prepare("INSERT OR REPLACE INTO preferences(id, value) VALUES(1, ?1)", insert)) return error;
  insert.bind_text(1, clip_preferences_json(preferences).dump());
  return insert.run();
}

}  // namespace tovel
