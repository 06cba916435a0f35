// Helpers for the side-car bridge's tests: the scripted test mode of our
// side-car, a recorder of supervisor events, temporary log folders, a
// listening socket for fake services, a host context.
#pragma once

#include "app/host_methods.hpp"
#include "brain/client.hpp"
#include "brain/host_context.hpp"
#include "test_files.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovel::brain_test {

using namespace std::chrono_literals;

// Sets the side-car's test mode for the clients a test starts.
class TestMode {
 public:
  explicit TestMode(const json& mode) { ::setenv("RUVARERIV_TEST_MODE", mode.dump().c_str(), 1); }
  ~TestMode() { ::unsetenv("RUVARERIV_TEST_MODE"); }
};

// A fresh folder below the system's temporary folder, removed afterwards.
struct TempDir : fixtures::TempDir {
  TempDir() : fixtures::TempDir("tovel-brain") {}
};

#ifdef TOVEL_SIDECAR_BIN
// The start looks for the side-car beside the running program, which for
// the tests is the build folder.
inline bool side_car_beside_tests() {
  auto exe = brain_exe_path();
  return exe && std::filesystem::equivalent(*exe, TOVEL_SIDECAR_BIN);
}
#endif

// A TCP socket listening on 127.0.0.1 at a port that the system picks;
// `port` receives the port.
inline int listen_on_loopback(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, backlog), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A host context for folders that need not exist.
inline std::shared_ptr<HostContext> make_context() {
  std::shared_ptr<HostContext> context;
  EXPECT_EQ(new_host_context("/data/brain/shared-v1", "/data/library", context), std::nullopt);
  return context;
}

// The context of a companion whose folder is `brain_dir`, built as start-up
// builds it, the library beside the brain folder; a tool file that does not
// load leaves it without tool state, so that the tool commands fail.
inline std::shared_ptr<HostContext> companion_context(const std::filesystem::path& brain_dir) {
  const std::filesystem::path library_dir = brain_dir.parent_path().parent_path() / "library";
  std::shared_ptr<HostContext> context;
  if (new_host_context(brain_dir, library_dir, context)) {
    context = std::make_shared<HostContext>(brain_dir, library_dir);
    context->handlers = host_handlers();
  }
  return context;
}

// Records every event the supervisor hands out, for tests to wait on.
class Events {
 public:
  BrainEventCallback callback() {
    return [this](const std::string& method, const json& params) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.emplace_back(method, params);
      }
      cv_.notify_all();
    };
  }

  // The params of the `nth` event of `method` (1-based), waiting up to
  // `limit` of real time; null when it did not come.
  json wait(const std::string& method, std::size_t nth = 1, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    json found;
    cv_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (auto& [name, params] : seen_)
        if (name == method && ++n == nth) {
          found = params;
          return true;
        }
      return false;
    });
    return found;
  }

  std::size_t count(const std::string& method) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t n = 0;
    for (auto& [name, params] : seen_) n += name == method;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> seen_;
};

// Waits (real time) until `clock` has `n` sleepers, so that moving it
// reaches a waiter that has already taken its deadline.
inline bool wait_sleepers(BrainClock& clock, int n, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (clock.sleepers() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace tovel::brain_test
