#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace harness {

std::optional<std::string> LineReader::next(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto at = buffer_.find('\n'); at != std::string::npos) {
      std::string line = buffer_.substr(0, at);
      buffer_.erase(0, at + 1);
      return line;
    }
    if (ended_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<json> read_answer(LineReader& reader, const json& id, std::vector<std::string>* skipped,
                                std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<std::string> line = reader.next(left);
    if (!line) return std::nullopt;
    json message = json::parse(*line, nullptr, false);
    if (message.is_object() && message.value("jsonrpc", json()) == "2.0" && !message.contains("method") &&
        message.contains("id") && message["id"] == id)
      return message;
    if (skipped) skipped->push_back(*line);
  }
}

std::map<std::string, json> read_answers(LineReader& reader, const std::vector<json>& ids,
                                         std::chrono::milliseconds timeout) {
  std::map<std::string, json> found;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (found.size() < ids.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::optional<std::string> line = reader.next(left);
    if (!line) break;
    json message = json::parse(*line, nullptr, false);
    if (!message.is_object() || message.contains("method") || !message.contains("id")) continue;
    if (std::find(ids.begin(), ids.end(), message["id"]) != ids.end()) found[message["id"].dump()] = message;
  }
  return found;
}

json request(const json& id, const std::string& method, const json& params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

SidecarProcess::SidecarProcess(std::optional<std::string> test_mode, std::vector<std::string> extra_env) {
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "RUVARERIV_TEST_MODE=", 20) != 0) env.emplace_back(*entry);
  if (test_mode) env.push_back("RUVARERIV_TEST_MODE=" + *test_mode);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  char* argv[] = {const_cast<char*>(SIDECAR_BIN), nullptr};
  int rc = posix_spawn(&pid_, SIDECAR_BIN, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn " << SIDECAR_BIN << ": " << std::strerror(rc);
    pid_ = -1;
  }
  in_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  out_ = LineReader(out_fd_);
  err_reader_ = std::thread([this] {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(err_fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      err_text_.append(chunk, static_cast<std::size_t>(n));
    }
  });
}

SidecarProcess::~SidecarProcess() {
  close_stdin();
  if (pid_ > 0 && !status_ && !wait_exit(2s)) {
    ::kill(pid_, SIGKILL);
    wait_exit(5s);
  }
  if (err_reader_.joinable()) err_reader_.join();
  // A sanitizer build of the side-car reports its faults on standard error.
  if (err_text_.find("Sanitizer") != std::string::npos) ADD_FAILURE() << "side-car stderr:\n" << err_text_;
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void SidecarProcess::send_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "write to side-car: " << std::strerror(errno);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

std::optional<json> SidecarProcess::call(const json& id, const std::string& method, const json& params,
                                         std::vector<std::string>* skipped) {
  send(request(id, method, params));
  return read_answer(out_, id, skipped);
}

std::optional<json> SidecarProcess::initialize(const json& config) { return call(0, "initialize", config); }

void SidecarProcess::close_stdin() {
  if (in_ < 0) return;
  ::close(in_);
  in_ = -1;
}

std::optional<int> SidecarProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

std::string SidecarProcess::stderr_text() {
  close_stdin();
  wait_exit();
  if (err_reader_.joinable()) err_reader_.join();
  return err_text_;
}

CancelLater::CancelLater(sidecar::CancelToken& token, std::optional<std::chrono::milliseconds> delay) {
  if (!delay) return;
  thread_ = std::thread([&token, wait = *delay] {
    std::this_thread::sleep_for(wait);
    token.cancel();
  });
}

CancelLater::~CancelLater() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace harness
