// The conversion of a finished backup into the shared layout. Everything is
// built in a working folder beside the target and renamed into place at the
// end, so a crash leaves either no shared-v1 or a complete one.
#include "brain/companion_settings.hpp"
#include "chat/history.hpp"
#include "core/database.hpp"
#include "memory/notebooks.hpp"
#include "reminders/reminders.hpp"
#include "tools/external.hpp"
#include "core/json_atomic.hpp"
#include "core/json_io.hpp"
#include "shell/migrate.hpp"
#include "shell/migrate_io.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <unordered_set>

namespace tovel {
namespace {

namespace fs = std::filesystem;
namespace io = migrate_io;

constexpr const char* kCopiedFiles[] = {"settings.json", "external.json", "history.sqlite3", "reminders.sqlite3"};
constexpr std::size_t kSeparatorChars = 3;

// ---- The shared notebook ----

// One book being filled newest entry first, within its character limit.
struct BookFill {
  BookFill(std::size_t limit, int index) : limit(limit), index(index) {}

  std::size_t limit;
  int index;  // 0 the user book, 1 the notes book, as overflow.json names them
  std::vector<std::string> entries;
  std::size_t length = 0;  // the entries joined with the separator, in characters
  std::unordered_set<std::string> seen;

  // Takes one entry, or sets it aside in `overflow` when the book is full.
  // A text seen before is dropped, also when its first copy was set aside.
  void offer(const std::string& pet_id, const std::string& entry, json& overflow) {
    if (!seen.insert(entry).second) return;
    const std::size_t grown = length + (entries.empty() ? 0 : kSeparatorChars) + io::char_count(entry);
    if (grown > limit) {
      overflow.push_back({{"book", index}, {"content", entry}, {"pet", pet_id}});
      return;
    }
    entries.push_back(entry);
    length = grown;
  }
};

// Merges the old notebooks into the shared one: the newest notebooks, and
// their last entries, fill the books first; in the end the books read
// oldest first and each notebook's entries keep their order.
std::optional<std::string> merge_notebooks(const fs::path& work, const fs::path& backup,
                                           std::vector<OldNotebook> notebooks, std::size_t& overflow_count) {
  std::stable_sort(notebooks.begin(), notebooks.end(), [](const OldNotebook& a, const OldNotebook& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.pet_id < b.pet_id;
  });

  BookFill user(kUserBookLimit, 0);
  BookFill notes(kNotesBookLimit, 1);
  json overflow = json::array();
  for (const OldNotebook& notebook : notebooks) {
    std::string text;
    if (auto error = io::read_file(backup / notebook.relative_path, text)) return error;
    if (!io::valid_utf8(text)) return "stream did not contain valid UTF-8";
    Books old;
    if (auto error = parse_old_notebook_text(text, old)) return error;
    for (auto entry = old.user.rbegin(); entry != old.user.rend(); ++entry) user.offer(notebook.pet_id, *entry, overflow);
    for (auto entry = old.notes.rbegin(); entry != old.notes.rend(); ++entry)
      notes.offer(notebook.pet_id, *entry, overflow);
  }
  std::reverse(user.entries.begin(), user.entries.end());
  std::reverse(notes.entries.begin(), notes.entries.end());

  // Every other field of the shared record stays empty.
  Books books;
  books.user = std::move(user.entries);
  books.notes = std::move(notes.entries);
  if (auto error = io::make_folder(work / "memory")) return error;
  if (auto error = write_notebooks(work / "memory", books)) return error;

  overflow_count = overflow.size();
  if (overflow.empty()) return std::nullopt;
  return io::write_file(backup / "overflow.json", to_stored_text(overflow));
}

// ---- The companion settings ----

// personas.json: every installed pet (a real folder in `pets`) gets the one
// personality text that the old settings held.
std::optional<std::string> write_personas(const fs::path& work, const fs::path& pets, const std::string& personality) {
  json personas = json::object();
  if (io::path_exists(pets)) {
    std::error_code code;
    for (fs::directory_iterator it(pets, code), end; !code && it != end; it.increment(code)) {
      const fs::file_status status = it->symlink_status(code);
      if (code) break;
      if (fs::is_directory(status)) personas[io::lossy_utf8(it->path().filename().string())] = personality;
    }
    if (code) return os_error_text(code.value());
  }
  return io::write_file(work / "personas.json", personas.dump());
}

// The old settings lose their personality (it moves to personas.json) and
// must still read as the companion settings; other keys stay as they are.
std::optional<std::string> convert_settings(const fs::path& work, const fs::path& pets) {
  const fs::path path = work / "settings.json";
  if (!io::path_exists(path)) return std::nullopt;
  std::string bytes;
  if (auto error = io::read_file(path, bytes)) return error;
  json value;
  ParseOptions options;
  options.refuse_duplicate_keys = false;
  if (parse_json(bytes, value, options)) return "旧设置格式异常";

  if (value.is_object()) {
    const auto personality = value.find("personality");
    if (personality != value.end() && personality->is_string() && !personality->get_ref<const std::string&>().empty()) {
      if (auto error = write_personas(work, pets, personality->get<std::string>())) return error;
    }
    value.erase("personality");
  }
  CompanionSettings record;
  if (read_companion_settings(value, record)) return "旧设置不能迁移";
  return io::write_file(path, to_stored_text(value));
}

// ---- The chat history ----

// Every topic closed and every frozen memory snapshot gone: the snapshots
// were taken from the per-pet notebooks, which the shared one replaces. The
// copy is opened as the chat will open it, so an older file gains the tables
// it lacks first.
std::optional<std::string> close_history(const fs::path& work) {
  if (!io::path_exists(history_path(work))) return std::nullopt;
  Database history;
  if (auto error = open_history(work, history)) return error;
  return history.exec("UPDATE sessions SET closed=1;DELETE FROM memory_context;");
}

std::optional<std::string> build_shared(const fs::path& work, const fs::path& brain, const fs::path& backup,
                                        const std::vector<OldNotebook>& notebooks) {
  for (const char* name : kCopiedFiles) {
    if (!io::path_exists(backup / name)) continue;
    if (auto error = io::copy_file(backup / name, work / name)) return error;
  }
  if (auto error = close_history(work)) return error;

  std::size_t overflow_count = 0;
  if (auto error = merge_notebooks(work, backup, notebooks, overflow_count)) return error;
  if (auto error = convert_settings(work, brain.parent_path() / "pets")) return error;

  // A damaged tool configuration or reminder copy stops the migration here,
  // with the backup kept, rather than at the next start.
  {
    std::shared_ptr<ExternalState> tools;
    if (auto error = load_external_config(work, tools)) return error;
  }
  if (io::path_exists(work / "reminders.sqlite3")) {
    json reminders;
    if (auto error = query_reminders(work, reminders)) return error;
  }

  json marker = json::object();
  marker["backup"] = io::lossy_utf8(backup.filename().string());
  marker["overflow"] = overflow_count;
  marker["version"] = 1;
  return io::write_file(work / "migration.json", to_stored_text(marker));
}

}  // namespace

std::optional<std::string> migrate_shared_files(const fs::path& target, const fs::path& brain, const fs::path& backup,
                                                const std::vector<OldNotebook>& notebooks) {
  fs::path work;
  std::string suffix;
  if (auto error = io::make_temp_folder(brain, ".shared-", "", work, suffix)) return error;
  io::TempFolder cleanup(work);

  if (auto error = build_shared(work, brain, backup, notebooks)) return error;
  // Everything must be on the disk before the name makes the layout real.
  if (auto error = io::sync_tree(work)) return error;
  migrate_testing::reach("shared-ready");
  if (::rename(work.c_str(), target.c_str()) != 0) return os_error_text(errno);
  cleanup.keep();
  // A failed flush after the rename is not a failed migration: the layout
  // is complete, and at worst a crash now means migrating once more.
  (void)io::sync_folder(target.parent_path());
  return std::nullopt;
}

}  // namespace tovel
