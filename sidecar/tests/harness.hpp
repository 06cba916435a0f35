// Drives the side-car from a test: the built program through pipes, or a
// Server on a thread of the test.
#pragma once

#include "core/cancel.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace harness {

using namespace std::chrono_literals;
using nlohmann::json;

// Lines of one pipe, read with a time limit.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its line feed; nothing once the stream has ended
  // or when `timeout` passed first.
  std::optional<std::string> next(std::chrono::milliseconds timeout = 5s);
  bool ended() const { return ended_; }

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

// Reads lines until the answer whose "id" equals `id`, keeping the raw lines
// passed over in `skipped`.
std::optional<json> read_answer(LineReader& reader, const json& id, std::vector<std::string>* skipped = nullptr,
                                std::chrono::milliseconds timeout = 5s);

// Reads until every id in `ids` has its answer, whatever their order; the
// answers by the compact text of their id. Misses are absent.
std::map<std::string, json> read_answers(LineReader& reader, const std::vector<json>& ids,
                                         std::chrono::milliseconds timeout = 5s);

json request(const json& id, const std::string& method, const json& params = nullptr);

// The side-car program, started with the test's environment, minus any
// RUVARERIV_TEST_MODE, plus the given test mode and `extra_env` entries.
class SidecarProcess {
 public:
  explicit SidecarProcess(std::optional<std::string> test_mode = std::nullopt,
                          std::vector<std::string> extra_env = {});
  ~SidecarProcess();
  SidecarProcess(const SidecarProcess&) = delete;
  SidecarProcess& operator=(const SidecarProcess&) = delete;

  void send(const json& message) { send_raw(message.dump() + "\n"); }
  void send_raw(const std::string& bytes);
  LineReader& out() { return out_; }
  std::optional<json> call(const json& id, const std::string& method, const json& params = nullptr,
                           std::vector<std::string>* skipped = nullptr);
  // Sends `initialize` with id 0 and returns its answer.
  std::optional<json> initialize(const json& config = json::object());
  void close_stdin();
  // The exit status, or nothing if the process still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 5s);
  // Everything written to standard error; closes standard input and waits
  // for the process to end.
  std::string stderr_text();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  LineReader out_{-1};
  std::optional<int> status_;
  std::string err_text_;
  std::thread err_reader_;
};

// Fires `token` once `delay` has passed, from a thread of its own; never
// when there is no delay. The thread is joined when this goes.
class CancelLater {
 public:
  CancelLater(sidecar::CancelToken& token, std::optional<std::chrono::milliseconds> delay);
  ~CancelLater();
  CancelLater(const CancelLater&) = delete;
  CancelLater& operator=(const CancelLater&) = delete;

 private:
  std::thread thread_;
};

}  // namespace harness
