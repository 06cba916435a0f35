#include "platform/file_drag.hpp"

#include <mutex>

namespace tovel {
namespace {

struct Fake {
  std::mutex mutex;
  bool left = false;
  std::optional<std::string> failure;
  std::optional<std::vector<std::string>> running;
  std::function<void(bool)> done;
};

Fake& fake() {
  static Fake instance;
  return instance;
}

}  // namespace

bool pointer_left_button_down(std::string_view) {
  std::lock_guard hold(fake().mutex);
  return fake().left;
}

std::optional<std::string> start_file_drag(std::string_view, const std::vector<std::string>& paths,
                                           const std::filesystem::path&, std::function<void(bool)> done) {
  std::lock_guard hold(fake().mutex);
  if (fake().failure) return fake().failure;
  fake().running = paths;
  fake().done = std::move(done);
  return std::nullopt;
}

namespace headless {

void set_left_button(bool down) {
  std::lock_guard hold(fake().mutex);
  fake().left = down;
}

std::optional<std::vector<std::string>> running_file_drag() {
  std::lock_guard hold(fake().mutex);
  return fake().running;
}

void finish_file_drag(bool dropped) {
  std::function<void(bool)> done;
  {
    std::lock_guard hold(fake().mutex);
    done = std::move(fake().done);
    fake().done = nullptr;
    fake().running.reset();
  }
  if (done) done(dropped);
}

void fail_file_drag(std::optional<std::string> text) {
  std::lock_guard hold(fake().mutex);
  fake().failure = std::move(text);
}

void reset_file_drag() {
  std::lock_guard hold(fake().mutex);
  fake().left = false;
  fake().failure.reset();
  fake().running.reset();
  fake().done = nullptr;
}

}  // namespace headless

}  // namespace tovel
