#include "translate/history.hpp"

#include "brain/companion.hpp"
#include "chat/history.hpp"
#include "core/locale.hpp"
#include "core/text.hpp"

namespace tovel {

namespace {

constexpr const char* kTable =
    "CREATE TABLE IF NOT EXISTS translations(id INTEGER PRIMARY KEY, source TEXT NOT NULL, result TEXT NOT NULL, "
    "at INTEGER NOT NULL);";
constexpr ColumnSpec kTranslationLaterColumns[] = {{"into_lang", "TEXT"}};

std::optional<std::string> open_translations(const std::filesystem::path& brain_dir, Database& out) {
  Database db;
  if (auto failure = open_history(brain_dir, db)) return failure;
  if (auto failure = translations_schema(db)) return failure;
  out = std::move(db);
  return std::nullopt;
}

}  // namespace

ordered_json translation_record_json(const TranslationRecord& record) {
  ordered_json out;
  out["id"] = record.id;
  out["source"] = record.source;
  out["result"] = record.result;
  out["at"] = record.at;
  out["into"] = record.into ? ordered_json(*record.into) : ordered_json(nullptr);
  return out;
}

std::optional<std::string> translations_schema(Database& db) {
  if (auto failure = db.exec(kTable)) return failure;
  return add_missing_columns(db, "translations", kTranslationLaterColumns);
}

std::optional<std::string> translations_add(const std::filesystem::path& brain_dir, std::string_view source,
                                            std::string_view result, const std::optional<std::string>& into,
                                            std::int64_t at) {
  if (trim_white_space(source).empty() || trim_white_space(result).empty()) return std::nullopt;
  Database db;
  if (auto failure = open_translations(brain_dir, db)) return failure;
  Statement insert;
  if (auto failure = db.prepare("INSERT INTO translations(source,result,at,into_lang) VALUES(?,?,?,?)", insert))
    return failure;
  insert.bind_text(1, source).bind_text(2, result).bind_int(3, at);
  if (into) insert.bind_text(4, *into);
  else insert.bind_null(4);
  if (auto failure = insert.run()) return failure;
  Statement trim;
  if (auto failure =
          db.prepare("DELETE FROM translations WHERE id <= (SELECT max(id) FROM translations) - ?", trim))
    return failure;
  trim.bind_int(1, kTranslationsKept);
  return trim.run();
}

std::optional<std::string> translations_list(const std::filesystem::path& brain_dir,
                                             std::vector<TranslationRecord>& out) {
  Database db;
  if (auto failure = open_translations(brain_dir, db)) return failure;
  Statement rows;
  if (auto failure =
          db.prepare("SELECT id,source,result,at,into_lang FROM translations ORDER BY id DESC LIMIT ?", rows))
    return failure;
  rows.bind_int(1, kTranslationsListed);
  std::vector<TranslationRecord> list;
  bool has_row = false;
  while (true) {
    if (auto failure = rows.step(has_row)) return failure;
    if (!has_row) break;
    TranslationRecord record;
    record.id = rows.column_int(0);
    record.source = rows.column_text(1);
    record.result = rows.column_text(2);
    record.at = rows.column_int(3);
    if (!rows.column_null(4)) record.into = rows.column_text(4);
    list.push_back(std::move(record));
  }
  out = std::move(list);
  return std::nullopt;
}

std::optional<std::string> translations_delete(const std::filesystem::path& brain_dir,
                                               std::optional<std::int64_t> id) {
  Database db;
  if (auto failure = open_translations(brain_dir, db)) return failure;
  Statement remove;
  if (auto failure = db.prepare(id ? "DELETE FROM translations WHERE id=?" : "DELETE FROM translations", remove))
    return failure;
  if (id) remove.bind_int(1, *id);
  return remove.run();
}

CommandResult cmd_translation_history(CommandCall& call) {
  const auto folder = companion_folder(call.app);
  std::vector<TranslationRecord> list;
  if (!folder || translations_list(*folder, list)) return CommandResult::failure(host_message("host.translationsRead"));
  json out = json::array();
  for (const TranslationRecord& record : list) out.push_back(json(translation_record_json(record)));
  return CommandResult::success(std::move(out));
}

CommandResult cmd_delete_translation(CommandCall& call) {
  const auto folder = companion_folder(call.app);
  if (!folder || translations_delete(*folder, call.opt_i64("id")))
    return CommandResult::failure(host_message("host.translationsDelete"));
  return CommandResult::success();
}

}  // namespace tovel
