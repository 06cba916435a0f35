#include "platform/file_drag.hpp"

#include <mutex>

namespace tovel {
namespace {

struct FakeDrag {
  std::mutex mutex;
  bool left = false;
  std::optional<std::string> failure;
  std::optional<std::vector<std::string>> running;
  std::function<void(bool)> done;
};

FakeDrag& drag_fake() {
  static FakeDrag instance;
  return instance;
}

}  // namespace

bool pointer_left_button_down(std::string_view) {
  std::lock_guard hold(drag_fake().mutex);
  return drag_fake().left;
}

std::optional<std::string> start_file_drag(std::string_view, const std::vector<std::string>& paths,
                                           const std::filesystem::path&, std::function<void(bool)> done) {
  std::lock_guard hold(drag_fake().mutex);
  if (drag_fake().failure) return drag_fake().failure;
  drag_fake().running = paths;
  drag_fake().done = std::move(done);
  return std::nullopt;
}

namespace headless {

void set_left_button(bool down) {
  std::lock_guard hold(drag_fake().mutex);
  drag_fake().left = down;
}

std::optional<std::vector<std::string>> running_file_drag() {
  std::lock_guard hold(drag_fake().mutex);
  return drag_fake().running;
}

void finish_file_drag(bool dropped) {
  std::function<void(bool)> done;
  {
    std::lock_guard hold(drag_fake().mutex);
    done = std::move(drag_fake().done);
    drag_fake().done = nullptr;
    drag_fake().running.reset();
  }
  if (done) done(dropped);
}

void fail_file_drag(std::optional<std::string> text) {
  std::lock_guard hold(drag_fake().mutex);
  drag_fake().failure = std::move(text);
}

void reset_file_drag() {
  std::lock_guard hold(drag_fake().mutex);
  drag_fake().left = false;
  drag_fake().failure.reset();
  drag_fake().running.reset();
  drag_fake().done = nullptr;
}

}  // namespace headless

}  // namespace tovel
