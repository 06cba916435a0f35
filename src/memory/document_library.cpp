#include "memory/document_library.hpp"

#include "core/json_atomic.hpp"
#include "core/json_io.hpp"
#include "core/text.hpp"

#include <system_error>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// Sections are only ever inserted and deleted, so two triggers keep the
// full-text table in step with them.
constexpr const char* kLibrarySchema = R"sql(
CREATE TABLE IF NOT EXISTS files(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  note TEXT NOT NULL,
  object TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS chunks(
  id INTEGER PRIMARY KEY,
  file INTEGER NOT NULL,
  section INTEGER NOT NULL,
  text TEXT NOT NULL,
  UNIQUE(file, section)
);
CREATE VIRTUAL TABLE IF NOT EXISTS docs_fts USING fts5(text, tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS docs_add AFTER INSERT ON chunks BEGIN
  INSERT INTO docs_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS docs_del AFTER DELETE ON chunks BEGIN
  DELETE FROM docs_fts WHERE rowid = old.id;
END;
)sql";

constexpr std::size_t kMaxQueryWords = 8;
constexpr std::size_t kTrigram = 3;
constexpr std::size_t kCatalogListMax = 20;
constexpr std::size_t kCatalogChars = 800;
constexpr const char* kReadRange = "段号从 1 开始，一次最多 5 段";

constexpr const char* kFullTextSearch =
    "SELECT f.id,f.name,c.section,c.text FROM docs_fts JOIN chunks c ON c.id=docs_fts.rowid "
    "JOIN files f ON f.id=c.file WHERE docs_fts MATCH ? ORDER BY rank,c.id LIMIT 5";
// Trigrams miss words that appear only in a document's name or note.
constexpr const char* kNameNoteSearch =
    "SELECT f.id,f.name,c.section,c.text FROM chunks c JOIN files f ON f.id=c.file "
    "JOIN json_each(?) w ON instr(f.name,w.value)>0 OR instr(f.note,w.value)>0 "
    "WHERE c.section=1 GROUP BY c.id ORDER BY c.id LIMIT 5";
// Words shorter than a trigram can only be found as plain substrings.
constexpr const char* kKeywordSearch =
    "SELECT f.id,f.name,c.section,c.text FROM chunks c JOIN files f ON f.id=c.file "
    "JOIN json_each(?1) w ON instr(c.text,w.value)>0 OR instr(f.name,w.value)>0 OR instr(f.note,w.value)>0 "
    "GROUP BY c.id ORDER BY count(*) DESC,c.id LIMIT 5";
constexpr const char* kReadSections =
    "SELECT f.id,f.name,c.section,c.text FROM chunks c JOIN files f ON f.id=c.file "
    "WHERE f.id=? AND c.section>=? ORDER BY c.section LIMIT ?";

// Runs a prepared section query and appends its rows.
std::optional<std::string> collect_sections(Statement& statement, std::vector<DocumentSection>& out) {
  for (;;) {
    bool has_row = false;
    if (auto error = statement.step(has_row)) return error;
    if (!has_row) return std::nullopt;
    out.push_back({statement.column_int(0), statement.column_text(1), statement.column_int(2),
                   statement.column_text(3)});
  }
}

std::optional<std::string> run_search(Database& db, const char* sql, const std::string& bound,
                                      std::vector<DocumentSection>& out) {
  Statement statement;
  if (auto error = db.prepare(sql, statement)) return error;
  statement.bind_text(1, bound);
  return collect_sections(statement, out);
}

json sections_json(const std::vector<DocumentSection>& sections) {
  json array = json::array();
  for (const DocumentSection& section : sections) array.push_back(to_json_value(section));
  return array;
}

}  // namespace

json to_json_value(const DocumentRow& row) {
  return {{"id", row.id}, {"name", row.name}, {"note", row.note}, {"sections", row.sections}};
}

json to_json_value(const DocumentSection& section) {
  return {{"file", section.file}, {"name", section.name}, {"section", section.section}, {"text", section.text}};
}

std::optional<std::string> open_document_index(const fs::path& library_dir, Database& out) {
  std::error_code error;
  fs::create_directories(library_dir, error);
  if (error) return os_error_text(error.value()) + " at path " + quoted_path(library_dir);
  DatabaseOptions options;
  options.busy_timeout_ms = 5000;
  options.schema = kLibrarySchema;
  return open_database(library_dir / "index.sqlite3", out, options);
}

std::optional<std::string> load_document_list(const fs::path& library_dir, std::vector<DocumentRow>& out) {
  Database db;
  if (auto error = open_document_index(library_dir, db)) return error;
  Statement statement;
  if (auto error = db.prepare("SELECT f.id,name,note,count(c.id) FROM files f LEFT JOIN chunks c ON c.file=f.id "
                              "GROUP BY f.id ORDER BY f.id DESC",
                              statement))
    return error;
  std::vector<DocumentRow> rows;
  for (;;) {
    bool has_row = false;
    if (auto error = statement.step(has_row)) return error;
    if (!has_row) break;
    rows.push_back({statement.column_int(0), statement.column_text(1), statement.column_text(2),
                    statement.column_int(3)});
  }
  out = std::move(rows);
  return std::nullopt;
}

std::optional<std::string> document_catalog(const fs::path& library_dir, std::string& out) {
  std::vector<DocumentRow> rows;
  if (auto error = load_document_list(library_dir, rows)) return error;
  if (rows.size() > kCatalogListMax) {
    out = "资料库里有 " + std::to_string(rows.size()) + " 个文件，用 library_search 查。";
    return std::nullopt;
  }
  std::string text;
  for (const DocumentRow& row : rows) {
    if (!text.empty()) text += '\n';
    text += "#" + std::to_string(row.id) + " " + row.name + " " + row.note;
  }
  out = std::string(first_scalars(text, kCatalogChars));
  return std::nullopt;
}

std::optional<std::string> search_documents(const fs::path& library_dir, std::string_view query,
                                            std::vector<DocumentSection>& out) {
  Database db;
  if (auto error = open_document_index(library_dir, db)) return error;
  std::vector<std::string_view> words = split_white_space(query);
  if (words.size() > kMaxQueryWords) words.resize(kMaxQueryWords);
  std::vector<DocumentSection> found;
  if (words.empty()) {
    out = std::move(found);
    return std::nullopt;
  }

  // The side-car's JSON is valid UTF-8; replacing keeps a stray byte from throwing.
  const std::string words_json =
      json(std::vector<std::string>(words.begin(), words.end())).dump(-1, ' ', false, json::error_handler_t::replace);
  bool all_trigrams = true;
  for (const std::string_view word : words)
    if (scalar_count(word) < kTrigram) all_trigrams = false;

  if (all_trigrams) {
    if (auto error = run_search(db, kFullTextSearch, fts5_any_of(words), found)) return error;
    if (found.empty()) {
      if (auto error = run_search(db, kNameNoteSearch, words_json, found)) return error;
    }
  } else {
    if (auto error = run_search(db, kKeywordSearch, words_json, found)) return error;
  }
  out = std::move(found);
  return std::nullopt;
}

std::optional<std::string> read_document_sections(const fs::path& library_dir, std::int64_t file,
                                                  std::int64_t section, std::int64_t count,
                                                  std::vector<DocumentSection>& out) {
  if (file < 1 || section < 1 || count < 1 || count > 5) return std::string(kReadRange);
  Database db;
  if (auto error = open_document_index(library_dir, db)) return error;
  Statement statement;
  if (auto error = db.prepare(kReadSections, statement)) return error;
  statement.bind_int(1, file).bind_int(2, section).bind_int(3, count);
  std::vector<DocumentSection> sections;
  if (auto error = collect_sections(statement, sections)) return error;
  out = std::move(sections);
  return std::nullopt;
}

BrainResult library_search_request(const fs::path& library_dir, const json& params) {
  const auto query = params.find("query");
  if (query == params.end() || !query->is_string()) return BrainResult::failure("需要关键词");
  std::vector<DocumentSection> sections;
  if (auto error = search_documents(library_dir, query->get_ref<const std::string&>(), sections))
    return BrainResult::failure(std::move(*error));
  return BrainResult::success(sections_json(sections));
}

BrainResult library_read_request(const fs::path& library_dir, const json& params) {
  // The dispatcher only calls with an object: it found the token in it.
  const auto integer = [&params](const char* key) -> std::optional<std::int64_t> {
    const auto found = params.find(key);
    std::int64_t value = 0;
    if (found == params.end() || read_value(*found, value)) return std::nullopt;
    return value;
  };
  const std::optional<std::int64_t> file = integer("file");
  if (!file) return BrainResult::failure("文件编号无效");
  const std::optional<std::int64_t> section = integer("section");
  if (!section) return BrainResult::failure("段号无效");
  const std::int64_t count = integer("count").value_or(1);
  std::vector<DocumentSection> sections;
  if (auto error = read_document_sections(library_dir, *file, *section, count, sections))
    return BrainResult::failure(std::move(*error));
  return BrainResult::success(sections_json(sections));
}

}  // namespace tovel
