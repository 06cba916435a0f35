// The recognition worker's process (ocr_worker.hpp): reads each request from
// its standard input, runs the engine on it and writes the answer to its
// standard output, until its input ends.
#include "core/app_runtime.hpp"
#include "platform/ocr.hpp"
#include "platform/ocr_worker.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovel {
namespace {

// The engine keeps its last language set between readings on a timer of its
// own; here timers run on a thread of theirs, as the program's run on its
// main thread.
struct Timers {
  std::mutex lock;
  std::condition_variable changed;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<std::uint64_t, std::function<void()>>> due;
  std::uint64_t next = 1;
  bool started = false;
};

Timers& timers() {
  static auto* state = new Timers;
  return *state;
}

void run_timers() {
  Timers& t = timers();
  std::unique_lock hold(t.lock);
  for (;;) {
    if (t.due.empty()) {
      t.changed.wait(hold);
      continue;
    }
    const auto when = t.due.begin()->first;
    if (t.changed.wait_until(hold, when) == std::cv_status::no_timeout) continue;
    if (t.due.empty() || t.due.begin()->first > std::chrono::steady_clock::now()) continue;
    std::function<void()> work = std::move(t.due.begin()->second.second);
    t.due.erase(t.due.begin());
    hold.unlock();
    work();
    hold.lock();
  }
}

// Reads the standard input through a buffer: a request's line, then its
// picture.
class Input {
 public:
  // False at the end of the input, or for a line longer than `limit`.
  bool line(std::string& out, std::size_t limit) {
    for (;;) {
      const auto end = std::find(buffer_.begin(), buffer_.end(), '\n');
      if (end != buffer_.end()) {
        out.assign(buffer_.begin(), end);
        buffer_.erase(buffer_.begin(), end + 1);
        return out.size() <= limit;
      }
      if (buffer_.size() > limit || !fill()) return false;
    }
  }

  bool exactly(std::size_t bytes, std::string& out) {
    out.clear();
    out.reserve(bytes);
    const std::size_t first = std::min(bytes, buffer_.size());
    out.append(buffer_, 0, first);
    buffer_.erase(0, first);
    while (out.size() < bytes) {
      const ssize_t n = ::read(STDIN_FILENO, chunk_, std::min(sizeof chunk_, bytes - out.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out.append(chunk_, static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  bool fill() {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, chunk_, sizeof chunk_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(chunk_, static_cast<std::size_t>(n));
      return true;
    }
  }

  std::string buffer_;
  char chunk_[65536];
};

bool write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::uint64_t timer_after(std::chrono::milliseconds delay, std::function<void()> work) {
  Timers& t = timers();
  std::lock_guard hold(t.lock);
  if (!std::exchange(t.started, true)) std::thread(run_timers).detach();
  const std::uint64_t id = t.next++;
  t.due.emplace(std::chrono::steady_clock::now() + delay, std::make_pair(id, std::move(work)));
  t.changed.notify_one();
  return id;
}

void cancel_timer(std::uint64_t id) {
  Timers& t = timers();
  std::lock_guard hold(t.lock);
  std::erase_if(t.due, [id](const auto& entry) { return entry.second.first == id; });
  t.changed.notify_one();
}

}  // namespace tovel

int main() {
  using namespace tovel;
  // The program gone while an answer is written ends the worker at the write.
  std::signal(SIGPIPE, SIG_IGN);
  Input input;
  std::string line, picture;
  while (input.line(line, kOcrMaxRequestLine)) {
    OcrRequest request;
    if (auto error = ocr_read_request(line, request)) {
      std::fprintf(stderr, "Tovel: the recognition worker was sent %s\n", error->c_str());
      break;
    }
    if (!input.exactly(request.bytes, picture)) break;
    std::vector<OcrEngineLine> lines;
    const std::optional<std::string> failure = ocr_recognize(picture, request.language, lines);
    if (!write_all(ocr_answer_line(failure, lines) + "\n")) break;
  }
  // Its memory goes with the process: nothing is ended one by one, and no
  // engine still being ended is waited for.
  std::fflush(stderr);
  ::_exit(0);
}
