#include "clipboard/database.hpp"

#include "clipboard/media.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <limits>

namespace tovel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kClipSchema =
    "PRAGMA secure_delete=ON;"
    "CREATE TABLE IF NOT EXISTS clips("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "digest BLOB NOT NULL UNIQUE,"
    "body TEXT NOT NULL,"
    "bytes INTEGER NOT NULL,"
    "source TEXT NOT NULL,"
    "at INTEGER NOT NULL,"
    "pinned INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS clips_recent ON clips(pinned DESC, at DESC);"
    "CREATE TABLE IF NOT EXISTS preferences(id INTEGER PRIMARY KEY, value TEXT NOT NULL);";

// Added to files of the first layout, in this order.
constexpr ColumnSpec kClipLaterColumns[] = {
    {"kind", "TEXT NOT NULL DEFAULT 'text'"},  {"width", "INTEGER NOT NULL DEFAULT 0"},
    {"height", "INTEGER NOT NULL DEFAULT 0"},  {"media", "TEXT NOT NULL DEFAULT ''"},
    {"thumb", "TEXT NOT NULL DEFAULT ''"},     {"ocr", "TEXT NOT NULL DEFAULT ''"},
};

// Lower-cases ASCII letters only, so byte offsets stay those of the text.
std::string fold_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> read_u32(const Statement& row, int column, std::int64_t& out) {
  out = row.column_int(column);
  if (out < 0 || out > std::numeric_limits<std::uint32_t>::max())
    return "out of range integral type conversion attempted";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> clip_db_open(const fs::path& path, Database& out) {
  DatabaseOptions options;
  options.wal = false;
  options.busy_timeout_ms = 2000;
  options.schema = kClipSchema;
  Database db;
  if (auto error = open_database(path, db, options)) return error;
  if (auto error = add_missing_columns(db, "clips", kClipLaterColumns)) return error;
  if (auto error = db.exec("CREATE INDEX IF NOT EXISTS clips_kind_recent ON clips(kind, pinned DESC, at DESC)"))
    return error;
  out = std::move(db);
  return std::nullopt;
}

fs::path clip_media_folder(const fs::path& database) { return database.parent_path() / kClipMediaFolder; }

std::optional<std::string> clip_delete_returning(Statement& statement, std::int64_t value,
                                                 std::vector<ClipMedia>& out) {
  statement.reset();
  statement.bind_int(1, value);
  return clip_collect_media(statement, out);
}

std::optional<std::string> clip_collect_media(Statement& statement, std::vector<ClipMedia>& out) {
  for (;;) {
    bool has_row = false;
    if (auto error = statement.step(has_row)) return error;
    if (!has_row) return std::nullopt;
    ClipMedia pair{statement.column_text(0), statement.column_text(1)};
    if (!pair.media.empty() || !pair.thumb.empty()) out.push_back(std::move(pair));
  }
}

std::optional<std::string> clip_full_text(Database& db, std::int64_t id, std::optional<std::string>& out) {
  out.reset();
  Statement select;
  if (auto error = db.prepare("SELECT body FROM clips WHERE id=?1", select)) return error;
  select.bind_int(1, id);
  bool has_row = false;
  if (auto error = select.step(has_row)) return error;
  if (has_row) out = select.column_text(0);
  return std::nullopt;
}

std::optional<std::string> clip_summary_row(const Statement& row, std::span<const std::string> terms,
                                            const fs::path& media_folder, ordered_json& out) {
  const std::int64_t id = row.column_int(0);
  const std::string body = row.column_text(1);
  const bool image = row.column_text(5) == "image";
  std::int64_t width = 0, height = 0;
  if (auto error = read_u32(row, 6, width)) return error;
  if (auto error = read_u32(row, 7, height)) return error;

  std::optional<std::string> ocr_preview;
  if (image) {
    const std::string ocr = row.column_text(10);
    if (!trim_white_space(ocr).empty()) ocr_preview = clip_snippet(ocr, terms);
  }

  out = ordered_json::object();
  out["id"] = id;
  out["kind"] = image ? "image" : "text";
  out["preview"] = !image ? clip_snippet(body, terms) : ocr_preview ? *ocr_preview : body;
  out["source"] = row.column_text(2);
  out["at"] = row.column_int(3);
  out["pinned"] = row.column_int(4) != 0;
  out["link"] = !image && (body.starts_with("https://") || body.starts_with("http://"));
  if (!image) return std::nullopt;
  out["width"] = width;
  out["height"] = height;
  out["bytes"] = clip_non_negative(row.column_int(8));
  if (auto thumb = clip_data_url(media_folder, row.column_text(9), "image/webp")) out["thumb"] = *thumb;
  if (ocr_preview) out["ocrPreview"] = *ocr_preview;
  return std::nullopt;
}

std::string clip_snippet(std::string_view text, std::span<const std::string> terms) {
  const std::string folded = fold_ascii(text);
  std::size_t match = std::string::npos;
  for (const std::string& term : terms) {
    const std::size_t at = folded.find(fold_ascii(term));
    if (at != std::string::npos) match = std::min(match, at);
  }
  std::size_t start = 0;
  if (match != std::string::npos && match != 0) {
    const std::string_view before = text.substr(0, match);
    if (scalar_count(before) > 21) start = match - last_scalars(before, 21).size();
  }
  std::string out = start != 0 ? "…" : "";
  out += first_scalars(text.substr(start), 150);
  return out;
}

}  // namespace tovel
