#include "drop/staged.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>

namespace tovel {
namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> subfolder_counter{0};

// Earlier builds wrote, beside each copy, a record of the file it was made
// from; a subfolder holds the copy alone, so a record still there goes at
// the next pruning.
constexpr const char* kOldOriginRecord = ".origin.json";

bool ascii_equal(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return i == a.size() && !b[i];
}

bool starts_with(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

fs::path temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp && *tmp == '/' ? tmp : "/tmp");
}

// Resolved fully when it exists, else its resolved parent joined with its
// name, else as given.
fs::path normalize(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (!error) return resolved;
  if (!path.has_parent_path() || !path.has_filename()) return path;
  fs::path parent = fs::canonical(path.parent_path(), error);
  return error ? path : parent / path.filename();
}

Access from_errno(int code) { return code == EACCES || code == EPERM ? Access::Denied : Access::Unavailable; }

// Holds the path where it is when it can be read; counts it as refused
// when it may not be.
void probe_or(const fs::path& path, StagedDrops& out) {
  const Access access = lab_probe_access(path);
  if (access == Access::Readable) out.paths.push_back(path.string());
  if (access == Access::Denied) ++out.refused;
}

// A path that vanished is skipped, one that may not be read refused, and
// any other failure left to a probe of the path itself.
void after_failure(int code, const fs::path& p, StagedDrops& out) {
  if (code == ENOENT) return;
  if (code == EACCES || code == EPERM) {
    ++out.refused;
    return;
  }
  probe_or(p, out);
}

fs::path new_subfolder(const fs::path& staged) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return staged / (std::to_string(ns) + "-" + std::to_string(::getpid()) + "-" +
                   std::to_string(subfolder_counter.fetch_add(1)));
}

// Copies the file's bytes (following links) into a new file that must not
// exist yet; 0 or the errno of the failure.
int copy_bytes(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int code = errno ? errno : EINVAL;
    ::close(in);
    return code;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const int code = errno;
    ::close(in);
    return code;
  }
  char buffer[1 << 16];
  int code = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      code = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        code = errno;
        break;
      }
      done += w;
    }
    if (code) break;
  }
  ::close(in);
  if (::close(out) != 0 && !code) code = errno;
  return code;
}

// Removes a folder and what it holds without following any link inside it:
// a link is removed as a link, never what it points to.
void remove_staged_tree(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);  // std::filesystem removes links, not their targets
}

// Whether `folder`, resolved, is a direct child of the resolved root.
bool is_staged_subfolder(const fs::path& resolved, const fs::path& root) {
  return resolved.has_parent_path() && resolved.parent_path() == root && resolved != root;
}

}  // namespace

bool lab_in_temp_place(const fs::path& path) {
  bool temp = false;
  for (const fs::path& part : path) {
    const std::string name = part.string();
    if (name.empty() || name == "/" || name == "." || name == "..") {
      temp = false;
      continue;
    }
    if (temp && ascii_equal(name, "drag")) return true;
    temp = ascii_equal(name, "temp");
  }
  return lab_path_within(path, temp_folder());
}

Access lab_probe_access(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return from_errno(errno);
  if (S_ISDIR(info.st_mode)) {
    std::error_code error;
    fs::directory_iterator list(path, error);
    return error ? from_errno(error.value()) : Access::Readable;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return from_errno(errno);
  ::close(fd);
  return Access::Readable;
}

bool lab_path_within(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;
  return starts_with(path, folder) || starts_with(normalize(path), normalize(folder));
}

StagedDrops lab_stage_drops(const fs::path& staged, const std::vector<std::string>& dropped) {
  StagedDrops out;
  for (const std::string& text : dropped) {
    const fs::path p(text);
    struct stat info {};
    // Only files and folders are held: a link was resolved before, so one
    // here leads nowhere, and a pipe or a device is nothing to hand out
    // again.
    if (::lstat(p.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
    if (lab_path_within(p, staged) || !lab_in_temp_place(p)) {
      if (::stat(p.c_str(), &info) == 0) out.paths.push_back(text);
      continue;
    }
    if (::stat(p.c_str(), &info) != 0) {
      after_failure(errno, p, out);
      continue;
    }
    // Folders and big files are held where they are.
    if (!S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > kMaxStagedCopy || !p.has_filename()) {
      probe_or(p, out);
      continue;
    }
    const fs::path folder = new_subfolder(staged);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
      probe_or(p, out);
      continue;
    }
    const fs::path copy = folder / p.filename();
    if (const int code = copy_bytes(p, copy)) {
      remove_staged_tree(folder);
      after_failure(code, p, out);
      continue;
    }
    out.paths.push_back(copy.string());
  }
  return out;
}

void lab_remove_staged(const fs::path& staged, const std::vector<std::string>& paths) {
  std::error_code error;
  const fs::path root = fs::canonical(staged, error);
  if (error) return;
  for (const std::string& text : paths) {
    const fs::path p(text);
    if (!p.has_parent_path()) continue;
    const fs::path parent = fs::canonical(p.parent_path(), error);
    if (error || parent == root) continue;
    // Resolving follows links, so a link that leads out of the staged
    // folder resolves outside it and is skipped here.
    if (is_staged_subfolder(parent, root)) remove_staged_tree(parent);
  }
}

void lab_prune_staged(const fs::path& staged, const std::vector<std::string>& held) {
  std::error_code error;
  const fs::path root = fs::canonical(staged, error);
  if (error) return;
  // Each subfolder in use, with the names held in it.
  std::map<fs::path, std::set<fs::path>> in_use;
  for (const std::string& text : held) {
    const fs::path p(text);
    if (!p.has_parent_path()) continue;
    const fs::path parent = normalize(p.parent_path());
    if (is_staged_subfolder(parent, root)) in_use[parent].insert(p.filename());
  }
  fs::directory_iterator list(root, error);
  if (error) return;
  std::vector<fs::path> doomed;
  for (const fs::directory_entry& entry : list) {
    std::error_code kind;
    if (!entry.is_directory(kind) || entry.is_symlink(kind)) continue;
    fs::path resolved = fs::canonical(entry.path(), kind);
    if (kind) resolved = entry.path();
    if (!is_staged_subfolder(resolved, root) || in_use.count(resolved)) continue;
    doomed.push_back(resolved);
  }
  for (const fs::path& folder : doomed) remove_staged_tree(folder);
  // An old record goes unless it is the very file held (a dropped file of
  // that name); a link or a folder of that name is not a record.
  for (const auto& [folder, names] : in_use) {
    if (names.count(kOldOriginRecord)) continue;
    const fs::path record = folder / kOldOriginRecord;
    std::error_code kind;
    if (fs::symlink_status(record, kind).type() == fs::file_type::regular) fs::remove(record, kind);
  }
}

}  // namespace tovel
