/*
 * Stands in for the desktop's handlers by writing down what would have been opened, shown or
 * trashed. Each request appends to its own list in one shared record, unless the fail flag is set,
 * in which case it reports failure and records nothing. Tests read the lists back as copies and
 * reset them between cases; one mutex guards it all, so requests may come from any thread.
 */
#include "platform/shell_open.hpp"

#include <mutex>

namespace tovel {
namespace {

struct Opened {
  std::mutex mutex;
  std::vector<std::string> urls;
  std::vector<std::string> folders;
  std::vector<std::string> items;
  std::vector<std::string> trashed;
  bool fail = false;
};

// Allocated once and never freed, so a thread still running while the process exits finds the
// mutex and lists intact.
Opened& opened() {
  static Opened* state = new Opened;
  return *state;
}

}  // namespace

bool shell_open_url(std::string_view url) {
  auto& o = opened();
  std::lock_guard lock(o.mutex);
  if (o.fail) return false;
  o.urls.emplace_back(url);
  return true;
}

std::optional<std::string> shell_show_item(const std::filesystem::path& path) {
  auto& o = opened();
  std::lock_guard lock(o.mutex);
  if (o.fail) return std::string("no application is registered as handling folders");
  o.items.push_back(path.string());
  return std::nullopt;
}

bool shell_open_folder(const std::filesystem::path& folder) {
  auto& o = opened();
  std::lock_guard lock(o.mutex);
  if (o.fail) return false;
  o.folders.push_back(folder.string());
  return true;
}

// Records the path and leaves the file where it is.
std::optional<int> shell_move_to_trash(const std::filesystem::path& path) {
  auto& o = opened();
  std::lock_guard lock(o.mutex);
  // Through recycle_path this code reads "recycle failed: 1".
  if (o.fail) return 1;
  o.trashed.push_back(path.string());
  return std::nullopt;
}

namespace headless {

std::vector<std::string> shown_items() {
  auto& o = opened();
  std::lock_guard lock(o.mutex);
  return o.items;
}

std::vector<std::string> opened_folders() {
  auto& o = opened();
  std::lock_guard lock(o.mutex);
  return o.folders;
}

std::vector<std::string> trashed_paths() {
  auto& o = opened();
  std::lock_guard lock(o.mutex);
  return o.trashed;
}

std::vector<std::string> opened_urls() {
  auto& o = opened();
  std::lock_guard lock(o.mutex);
  return o.urls;
}

void fail_shell_open(bool fail) {
  auto& o = opened();
  std::lock_guard lock(o.mutex);
  o.fail = fail;
}

// Also lifts the failure set by fail_shell_open, so the next request is recorded again.
void reset_shell_open() {
  auto& o = opened();
  std::lock_guard lock(o.mutex);
  o.urls.clear();
  o.folders.clear();
  o.items.clear();
  o.trashed.clear();
  o.fail = false;
}

}  // namespace headless

}  // namespace tovel
