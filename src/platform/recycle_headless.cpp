#include "platform/recycle.hpp"

#include <mutex>
#include <system_error>

namespace tovel {
namespace {

// The code GIO gives for a trash that cannot be used.
constexpr int kNotSupported = 15;

struct Trash {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
  bool fail = false;
};

Trash& trash() {
  static Trash* state = new Trash;
  return *state;
}

}  // namespace

std::optional<std::string> recycle_path(const std::filesystem::path& path) {
  auto& t = trash();
  std::lock_guard lock(t.mutex);
  if (t.fail) return "recycle failed: " + std::to_string(kNotSupported);
  std::error_code error;
  if (!std::filesystem::remove(path, error)) return "recycle failed: " + std::to_string(error ? error.value() : 1);
  t.paths.push_back(path);
  return std::nullopt;
}

namespace headless {

std::vector<std::filesystem::path> recycled_paths() {
  auto& t = trash();
  std::lock_guard lock(t.mutex);
  return t.paths;
}

void fail_recycle(bool fail) {
  auto& t = trash();
  std::lock_guard lock(t.mutex);
  t.fail = fail;
}

void reset_recycle() {
  auto& t = trash();
  std::lock_guard lock(t.mutex);
  t.paths.clear();
  t.fail = false;
}

}  // namespace headless
}  // namespace tovel
