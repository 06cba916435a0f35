// Saving files so that a reader sees either the whole old file or the whole
// new one: the text goes into a new temporary file in the target's folder,
// is forced to the disk, and is renamed over the target in one step. A failed
// save leaves the target as it was and removes its temporary file.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The process-wide lock that serialises every save through
// write_json_atomic, whatever the file. It becomes broken, for good, when a
// save ends abnormally (an exception escapes from inside it); later saves
// then fail at once. Callers that keep a record in memory in step with its
// file take their own mutex first and hold it across the save; they never
// take their mutex while holding this one. The writer itself takes no other
// lock while it holds this one.
class JsonWriteLock {
 public:
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }
  bool broken() const { return broken_.load(); }
  void mark_broken() { broken_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

JsonWriteLock& json_write_lock();

// Saves `value` in the stored form (json_io.hpp) over `target`, under
// json_write_lock. The target's folder must exist: none is created. Blocking;
// any thread. Returns nothing on success, else the failure text.
std::optional<std::string> write_json_atomic(const std::filesystem::path& target, const ordered_json& value);
// Generic values, whose object members come out in ascending byte order.
std::optional<std::string> write_json_atomic(const std::filesystem::path& target, const json& value);

// The same temporary file, flush and rename for a file that is not JSON, with
// the same failure texts; not under json_write_lock.
std::optional<std::string> write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// A name for a temporary file beside its target: ".tmp" and six letters or
// digits drawn at random.
std::string temp_file_name();
// Whether `name` is one that temp_file_name gives.
bool is_temp_file_name(std::string_view name);

// Creates a new temporary file in `folder` (mode 0600), drawing new names
// while the drawn one exists, and locks it for as long as `fd` stays open,
// so that a sweep never takes the file of a writer that is still alive.
// Sets `fd` and `path`, or gives the failure text.
std::optional<std::string> create_temp_file(const std::filesystem::path& folder, int& fd,
                                            std::filesystem::path& path);

// Removes the temporary files that writers killed before their rename left
// in `root` and its folders (links are not followed, and folders named in
// `skip` directly under `root` are left alone): regular files whose name
// temp_file_name could have given and that no live writer holds. Any other
// file stays. Returns how many were removed.
std::size_t sweep_temp_files(const std::filesystem::path& root, std::initializer_list<std::string_view> skip = {});

// The operating system's message for `code` and " (os error <code>)".
std::string os_error_text(int code);
// The path in double quotes, each backslash doubled.
std::string quoted_path(const std::filesystem::path& path);

namespace detail {
// The whole save under `lock`, with the text made by `serialise` once the
// temporary file exists. A nlohmann::json::exception from `serialise` is an
// ordinary failure; any other exception marks `lock` broken and propagates.
std::optional<std::string> save_under(JsonWriteLock& lock, const std::filesystem::path& target,
                                      const std::function<std::string()>& serialise);
}  // namespace detail

}  // namespace tovel
