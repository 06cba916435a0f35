// Text recognition through the recognition worker (ocr_worker.hpp). A
// reading takes a worker that waits, or starts one; a worker waits for the
// next reading for as long as its engine keeps its language data, and is
// then sent away with all it holds. In the program's own process the engine
// kept some 12 MB for the rest of the run after one snip: the libraries it
// brought (Tesseract and Leptonica mark themselves as never unloaded), and
// heap.
#include "platform/ocr.hpp"

#include "core/app_runtime.hpp"
#include "core/task_pool.hpp"
#include "platform/ocr_worker.hpp"
#include "platform/paths.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

extern char** environ;

namespace tovel {
namespace {

// As long as the worker's engine keeps its language data for a second snip.
constexpr std::chrono::seconds kWorkerWaits{30};

struct Worker {
  pid_t pid = -1;
  int socket = -1;  // its standard input and output
};

struct Workers {
  std::mutex lock;
  std::vector<std::pair<Worker, std::uint64_t>> waiting;  // with the timer that sends it away
  std::set<pid_t> reading;
  std::uint64_t cancels = 0;
  bool start_failed = false;  // said once
};

Workers& workers() {
  static auto* state = new Workers;
  return *state;
}

// Closes its input, which ends it, and waits for it off the caller's thread.
void end_worker(Worker worker, bool kill) {
  if (kill) ::kill(worker.pid, SIGKILL);
  ::close(worker.socket);
  const pid_t pid = worker.pid;
  spawn_blocking_raw([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
}

std::optional<Worker> start_worker() {
  const std::optional<std::filesystem::path> folder = install_folder();
  const std::string program =
      (folder ? *folder / kOcrWorkerFile : std::filesystem::path(kOcrWorkerFile)).string();
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  // Nothing else of the program's: its display connection, its databases.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(ends[1]);
  if (failed != 0) {
    ::close(ends[0]);
    Workers& state = workers();
    std::lock_guard hold(state.lock);
    if (!std::exchange(state.start_failed, true))
      std::fprintf(stderr, "Tovel: text recognition cannot start %s: %s\n", program.c_str(), std::strerror(failed));
    return std::nullopt;
  }
  return Worker{pid, ends[0]};
}

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool receive_line(int socket, std::string& out) {
  out.clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const std::size_t from = out.size();
    out.append(chunk, static_cast<std::size_t>(n));
    // One answer to one request: its line break ends what the worker sends,
    // and anything after it is no answer of this reading.
    const std::size_t end = out.find('\n', from);
    if (end != std::string::npos) {
      if (end + 1 != out.size()) return false;
      out.pop_back();
      return true;
    }
    if (out.size() > kOcrMaxAnswer) return false;
  }
}

// The reading by `worker`; false when the worker did not answer (gone,
// killed, or answering what cannot be read).
bool read_with(const Worker& worker, std::string_view image, std::string_view language,
               std::optional<std::string>& failure, std::vector<OcrEngineLine>& out) {
  std::string line = ocr_request_line(language, image.size()) + "\n";
  if (!send_all(worker.socket, line) || !send_all(worker.socket, image)) return false;
  if (!receive_line(worker.socket, line)) return false;
  if (auto error = ocr_read_answer(line, failure, out)) {
    std::fprintf(stderr, "Tovel: the recognition worker answered what cannot be read: %s\n", error->c_str());
    return false;
  }
  return true;
}

void send_away(pid_t pid) {
  Workers& state = workers();
  std::optional<Worker> found;
  {
    std::lock_guard hold(state.lock);
    const auto at = std::find_if(state.waiting.begin(), state.waiting.end(),
                                 [pid](const auto& entry) { return entry.first.pid == pid; });
    if (at == state.waiting.end()) return;
    found = at->first;
    state.waiting.erase(at);
  }
  end_worker(*found, false);
}

}  // namespace

std::optional<std::string> ocr_recognize(std::string_view image, std::string_view interface_language,
                                         std::vector<OcrEngineLine>& out) {
  out.clear();
  Workers& state = workers();
  // A worker that waited may have gone meanwhile (killed, or out of memory):
  // the reading is tried once more with a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<Worker> worker;
    std::uint64_t cancels = 0;
    {
      std::lock_guard hold(state.lock);
      cancels = state.cancels;
      if (!state.waiting.empty()) {
        worker = state.waiting.back().first;
        cancel_timer(state.waiting.back().second);
        state.waiting.pop_back();
      }
    }
    const bool waited = worker.has_value();
    if (!worker) worker = start_worker();
    if (!worker) return std::string("recognize");
    {
      // A cancel since this reading began ends it, as one while it reads.
      std::lock_guard hold(state.lock);
      if (state.cancels != cancels) {
        end_worker(*worker, true);
        return std::string("recognize");
      }
      state.reading.insert(worker->pid);
    }
    std::optional<std::string> failure;
    const bool answered = read_with(*worker, image, interface_language, failure, out);
    std::lock_guard hold(state.lock);
    state.reading.erase(worker->pid);
    if (answered) {
      const pid_t pid = worker->pid;
      state.waiting.emplace_back(*worker, timer_after(kWorkerWaits, [pid] { send_away(pid); }));
      return failure;
    }
    out.clear();
    end_worker(*worker, true);
    if (!waited || state.cancels != cancels) break;
  }
  return std::string("recognize");
}

// The readings under way end with their workers.
void ocr_cancel_running() {
  Workers& state = workers();
  std::lock_guard hold(state.lock);
  ++state.cancels;
  for (const pid_t pid : state.reading) ::kill(pid, SIGKILL);
}

}  // namespace tovel
