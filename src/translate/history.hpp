// The translation history: every finished translation of the pages kept as a
// source and result pair in the chat history database, the newest 500 at
// most, and the commands that list and delete them.
#pragma once

#include "core/command.hpp"
#include "core/database.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

inline constexpr std::int64_t kTranslationsKept = 500;
inline constexpr std::int64_t kTranslationsListed = 200;

struct TranslationRecord {
  std::int64_t id = 0;
  std::string source;
  std::string result;
  std::int64_t at = 0;
  std::optional<std::string> into;
};

ordered_json translation_record_json(const TranslationRecord& record);

// Makes sure the table and its later column exist.
std::optional<std::string> translations_schema(Database& db);

// Stores one pair (nothing for a blank source or result) and drops the rows
// that have fallen 500 ids behind the newest.
std::optional<std::string> translations_add(const std::filesystem::path& brain_dir, std::string_view source,
                                            std::string_view result, const std::optional<std::string>& into,
                                            std::int64_t at);

// The newest 200, newest first.
std::optional<std::string> translations_list(const std::filesystem::path& brain_dir,
                                             std::vector<TranslationRecord>& out);

// One row, or every row when `id` is empty; an id that is not there is no
// failure.
std::optional<std::string> translations_delete(const std::filesystem::path& brain_dir,
                                               std::optional<std::int64_t> id);

CommandResult cmd_translation_history(CommandCall& call);
CommandResult cmd_delete_translation(CommandCall& call);

}  // namespace tovel
