#include "clipboard/database.hpp"

#include "clipboard/media.hpp"
#include "core/text.hpp"

#include <sqlite3.h>
#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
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

// Where SQLite's instr(lower(text), lower(term)) would find `folded_term`
// (already folded) in `folded_text`: the first byte match that does not begin
// on a UTF-8 continuation byte, since instr steps from character to character.
bool clip_folded_contains(std::string_view folded_text, std::string_view folded_term) {
  if (folded_term.empty()) return true;
#ifdef __SSE2__
  // Sixteen places at a time: a place is looked at only when its first and
  // its last byte both fit, which in ordinary text is rare.
  const std::size_t term_size = folded_term.size();
  if (term_size >= 2 && folded_text.size() >= term_size + 15) {
    const __m128i first = _mm_set1_epi8(folded_term.front()), last = _mm_set1_epi8(folded_term.back());
    const char* text = folded_text.data();
    const std::size_t end = folded_text.size() - term_size + 1;  // places that can hold the term
    std::size_t at = 0;
    for (; at + 16 <= end; at += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + term_size - 1));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      while (mask) {
        const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(mask));
        if (std::memcmp(text + place + 1, folded_term.data() + 1, term_size - 2) == 0 &&
            (static_cast<unsigned char>(text[place]) & 0xC0) != 0x80)
          return true;
        mask &= mask - 1;
      }
    }
    folded_text.remove_prefix(at);
  }
#endif
  const char* from = folded_text.data();
  std::size_t left = folded_text.size();
  while (left >= folded_term.size()) {
    const void* hit = ::memmem(from, left, folded_term.data(), folded_term.size());
    if (!hit) return false;
    const char* at = static_cast<const char*>(hit);
    if ((static_cast<unsigned char>(*at) & 0xC0) != 0x80) return true;
    left -= static_cast<std::size_t>(at + 1 - from);
    from = at + 1;
  }
  return false;
}

// One column's text with ASCII letters lower-cased, as SQLite's lower() does,
// into a buffer the search reuses from row to row.
std::string_view clip_fold_into(std::string_view whole, std::string& buffer) {
  const char* text = whole.data();
  const std::size_t length = whole.size();
  if (buffer.size() < length) buffer.resize(std::max(length, 2 * buffer.size()));
  // Eight bytes at a time: a byte below 0x80 from 'A' to 'Z' gets 0x20 added.
  // Each byte's low seven bits plus at most 0x3f stay within the byte, so
  // nothing carries into the next one.
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  char* to = buffer.data();
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + i, 8);
    const std::uint64_t low = word & ~kHigh;
    const std::uint64_t from_a = low + (0x80 - 'A') * kOnes, past_z = low + (0x80 - 'Z' - 1) * kOnes;
    const std::uint64_t upper = from_a & ~past_z & ~word & kHigh;
    word |= upper >> 2;
    std::memcpy(to + i, &word, 8);
  }
  for (; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    to[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
  }
  return std::string_view(to, length);
}

// clip_terms_in(body, source, ocr, term...): 1 when every term is in one of
// the three texts, ignoring the case of ASCII letters. The same rows as
//   instr(lower(body), lower(term)) > 0 OR instr(lower(source), ...) > 0 OR ...
// for each term, without the copies lower() makes of every text it reads.
void clip_terms_in_function(sqlite3_context* context, int count, sqlite3_value** values) {
  thread_local std::string folded[3];
  thread_local std::vector<std::string> terms;
  thread_local std::vector<char> found;
  const int term_count = count - 3;
  terms.resize(static_cast<std::size_t>(std::max(term_count, 0)));
  found.assign(terms.size(), 0);
  for (int n = 0; n < term_count; ++n) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[3 + n]));
    if (!text) {  // lower(NULL) matches nothing
      sqlite3_result_int(context, 0);
      return;
    }
    terms[n] = fold_ascii(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(values[3 + n]))));
  }
  // A term without ASCII letters is found in the text as it is; folding
  // only changes letters.
  thread_local std::vector<char> lettered;
  lettered.assign(terms.size(), 0);
  bool any_lettered = false;
  for (std::size_t n = 0; n < terms.size(); ++n) {
    lettered[n] = std::any_of(terms[n].begin(), terms[n].end(), [](char c) { return c >= 'a' && c <= 'z'; });
    any_lettered = any_lettered || lettered[n];
  }
  std::size_t missing = terms.size();
  for (int column = 0; column < 3 && missing > 0; ++column) {
    const auto* raw = reinterpret_cast<const char*>(sqlite3_value_text(values[column]));
    if (!raw) continue;
    const std::string_view text(raw, static_cast<std::size_t>(sqlite3_value_bytes(values[column])));
    std::string_view folded_text;
    if (any_lettered) folded_text = clip_fold_into(text, folded[column]);
    for (std::size_t n = 0; n < terms.size(); ++n)
      if (!found[n] && clip_folded_contains(lettered[n] ? folded_text : text, terms[n])) {
        found[n] = 1;
        --missing;
      }
  }
  sqlite3_result_int(context, missing == 0 ? 1 : 0);
}

std::optional<std::string> read_u32(const Statement& row, int column, std::int64_t& out) {
  out = row.column_int(column);
  if (out < 0 || out > std::numeric_limits<std::uint32_t>::max())
    return "out of range integral type conversion attempted";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> clip_db_open(const fs::path& path, Database& out, int busy_timeout_ms) {
  DatabaseOptions options;
  options.wal = false;
  options.busy_timeout_ms = busy_timeout_ms;
  options.schema = kClipSchema;
  Database db;
  if (auto error = open_database(path, db, options)) return error;
  if (auto error = add_missing_columns(db, "clips", kClipLaterColumns)) return error;
  if (auto error = db.exec("CREATE INDEX IF NOT EXISTS clips_kind_recent ON clips(kind, pinned DESC, at DESC)"))
    return error;
  if (auto error = db.exec("PRAGMA mmap_size=268435456")) return error;
  if (sqlite3_create_function_v2(db.handle(), "clip_terms_in", -1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 clip_terms_in_function, nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::string(sqlite3_errmsg(db.handle()));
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
