// The working folder is not the companion's folder yet, so nothing else can
// reach its notebook: no notebook lock is taken.
#include "memory/notebook_migration.hpp"

#include "core/json_io.hpp"
#include "memory/notebooks.hpp"
#include "core/text.hpp"
#include "shell/migrate_io.hpp"

#include <algorithm>
#include <unordered_set>

namespace tovel {
namespace {

namespace fs = std::filesystem;
namespace io = migrate_io;

constexpr std::size_t kSeparatorChars = 3;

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

}  // namespace

std::optional<std::string> merge_old_notebooks(const fs::path& work, const fs::path& backup,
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
    if (!valid_utf8(text)) return "stream did not contain valid UTF-8";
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

}  // namespace tovel
