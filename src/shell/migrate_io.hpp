// File work shared by the migration and its conversion. Only regular files
// are read or copied: a FIFO is never waited on, and where links are not
// followed a link is refused. Failures carry the system's error text.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel::migrate_io {

// Reads the whole of `path`; with `follow_links` false a link is refused.
// `info` receives the file's metadata as it was opened.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string& bytes,
                                     bool follow_links = true, struct stat* info = nullptr);

// Copies `from` byte for byte into the new file `to` (0600), forced to the
// disk; a link at `from` is refused. `info` receives the source's metadata
// as read just before the copy.
std::optional<std::string> copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                     struct stat* info = nullptr);

// Writes `bytes` as the whole of `path` (created 0600 or emptied), forced to
// the disk.
std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder `path`, private to the user; its parent must exist.
std::optional<std::string> make_folder(const std::filesystem::path& path);

// Creates a new private folder in `parent` named `prefix` and six random
// letters or digits, drawing again while that name, or (when given)
// `twin_prefix` with the same six characters, is taken. `folder` gets its absolute path and
// `suffix` the six characters.
std::optional<std::string> make_temp_folder(const std::filesystem::path& parent, std::string_view prefix,
                                            std::string_view twin_prefix, std::filesystem::path& folder,
                                            std::string& suffix);

// Forces `root` and everything under it to the disk.
std::optional<std::string> sync_tree(const std::filesystem::path& root);
// Forces one folder's entries to the disk.
std::optional<std::string> sync_folder(const std::filesystem::path& folder);

// Whether the path's attributes can be read, following links.
bool path_exists(const std::filesystem::path& path);

// Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// Removes a temporary folder with all it holds when it goes out of scope,
// unless it was kept; a failed removal is ignored.
class TempFolder {
 public:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace tovel::migrate_io
