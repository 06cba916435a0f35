#include "platform/shell_open.hpp"

#include <mutex>

namespace tovel {
namespace {

struct Opened {
  std::mutex mutex;
  std::vector<std::string> urls;
  bool fail = false;
};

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

namespace headless {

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

void reset_shell_open() {
  auto& o = opened();
  std::lock_guard lock(o.mutex);
  o.urls.clear();
  o.fail = false;
}

}  // namespace headless

}  // namespace tovel
