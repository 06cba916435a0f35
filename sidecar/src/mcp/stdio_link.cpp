#include "mcp/links.hpp"

#include "core/framing.hpp"
#include "core/json_reader.hpp"
#include "core/limits.hpp"
#include "core/text.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sidecar::mcp {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kErrorTailBytes = 2048;
constexpr auto kWriteLimit = std::chrono::seconds(5);

std::string id_key(const json& id) { return id.dump(); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Whether the child has ended, without reaping it: while it is not reaped,
// its process group id cannot be given to anyone else.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool wait_for_end(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!has_ended(pid)) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

json answer_server_request(const json& request) {
  const json id = request.value("id", json());
  if (request.value("method", "") == "ping") return {{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object()}};
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Method not found"}}}};
}

std::unique_ptr<StdioLink> StdioLink::start(const std::string& program, const std::vector<std::string>& args,
                                            std::string& error) {
  std::unique_ptr<StdioLink> link(new StdioLink());
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(link->wake_, O_CLOEXEC)) {
    error = std::string("pipe: ") + std::strerror(errno);
    for (int* pair : {in, out, err})
      for (int i = 0; i < 2; ++i) close_fd(pair[i]);
    return nullptr;
  }

  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "RUVARERIV_TEST_MODE=", 20) != 0) env.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own group, so that closing ends the helpers it starts as well; the
  // signals we ignore (SIGPIPE) back at their defaults.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  const int spawned = posix_spawnp(&link->pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  link->to_child_ = in[1];
  link->from_child_ = out[0];
  link->child_errors_ = err[0];
  if (spawned != 0) {
    error = "cannot start " + program + ": " + std::strerror(spawned);
    link->pid_ = -1;
    return nullptr;
  }
  fcntl(link->to_child_, F_SETFL, fcntl(link->to_child_, F_GETFL) | O_NONBLOCK);
  link->reader_ = std::thread([raw = link.get()] { raw->read_loop(); });
  return link;
}

StdioLink::~StdioLink() {
  close();
  close_fd(wake_[0]);
  close_fd(wake_[1]);
}

void StdioLink::read_loop() {
  std::string pending;
  char chunk[65536];
  bool output_open = true;
  bool errors_open = true;
  while (output_open) {
    pollfd fds[3] = {{from_child_, POLLIN, 0}, {errors_open ? child_errors_ : -1, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents) break;
    if (fds[1].revents) {
      ssize_t n = ::read(child_errors_, chunk, sizeof chunk);
      if (n <= 0 && !(n < 0 && errno == EINTR)) {
        errors_open = false;
      } else if (n > 0) {
        std::lock_guard lock(mutex_);
        error_tail_.append(chunk, static_cast<std::size_t>(n));
        if (error_tail_.size() > kErrorTailBytes) error_tail_.erase(0, error_tail_.size() - kErrorTailBytes);
      }
    }
    if (!fds[0].revents) continue;
    ssize_t n = ::read(from_child_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      output_open = false;
      break;
    }
    std::string_view bytes(chunk, static_cast<std::size_t>(n));
    while (!bytes.empty()) {
      const std::size_t newline = bytes.find('\n');
      pending.append(bytes.substr(0, newline));
      std::string unheard;
      if (pending.size() > limits::kStreamBytes)
        unheard = "the tool program wrote a message longer than " + std::to_string(limits::kStreamBytes) + " bytes";
      else if (newline == std::string_view::npos)
        break;
      else if (!take_line(std::move(pending)))
        unheard = "the tool program wrote a message nested deeper than " + std::to_string(limits::kNestingDepth) +
                  " levels";
      if (!unheard.empty()) {
        end(unheard);
        // It is not heard any more; nothing of it may linger.
        ::kill(-pid_, SIGKILL);
        return;
      }
      pending.clear();
      bytes.remove_prefix(newline + 1);
    }
  }
  end("the tool program ended" + last_words());
}

bool StdioLink::take_line(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  JsonRead parsed = read_json(line);
  if (parsed.too_deep) return false;
  if (!parsed.ok) return true;  // a program's stray output is not ours to read
  std::vector<json> messages;
  if (parsed.value.is_array()) messages.assign(parsed.value.begin(), parsed.value.end());
  else messages.push_back(std::move(parsed.value));
  for (const json& message : messages) {
    if (!message.is_object()) continue;
    const bool has_method = message.contains("method") && message["method"].is_string();
    if (has_method) {
      if (message.contains("id")) send(answer_server_request(message));
      continue;  // notifications tell us nothing we use
    }
    if (!message.contains("id")) continue;
    std::shared_ptr<Awaited<json>> waiter;
    {
      std::lock_guard lock(mutex_);
      auto found = waiting_.find(id_key(message["id"]));
      if (found == waiting_.end()) continue;
      waiter = found->second;
    }
    waiter->settle(message);
  }
  return true;
}

// Fails every waiting request with `why`; later requests fail at once.
void StdioLink::end(const std::string& why) {
  std::map<std::string, std::shared_ptr<Awaited<json>>> left;
  {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      ended_ = true;
      ended_why_ = why;
    }
    left.swap(waiting_);
  }
  for (auto& [key, waiter] : left)
    waiter->settle({{"error", {{"code", -32000}, {"message", ended_why_}}}});
}

std::string StdioLink::last_words() const {
  std::lock_guard lock(mutex_);
  std::string tail = error_tail_;
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ')) tail.pop_back();
  const std::size_t line = tail.rfind('\n');
  if (line != std::string::npos) tail.erase(0, line + 1);
  if (tail.empty()) return {};
  return ": " + valid_utf8(utf8_prefix(tail, 300));
}

std::optional<json> StdioLink::exchange(const json& request, std::chrono::milliseconds timeout, CancelToken* cancel,
                                        std::string& error) {
  auto waiter = std::make_shared<Awaited<json>>();
  const std::string key = id_key(request.value("id", json()));
  {
    std::lock_guard lock(mutex_);
    if (ended_) {
      error = ended_why_;
      return std::nullopt;
    }
    waiting_[key] = waiter;
  }
  json response;
  WaitEnd end = WaitEnd::timeout;
  if (send(request)) end = waiter->wait(timeout, cancel, response);
  else error = "the tool program does not read what it is sent";
  {
    std::lock_guard lock(mutex_);
    waiting_.erase(key);
  }
  if (end == WaitEnd::value) return response;
  if (error.empty()) error = end == WaitEnd::cancelled ? "stopped" : "the tool service did not answer in time";
  return std::nullopt;
}

// Writes one line whole; a program that does not read for a while is given
// up on rather than waited for.
bool StdioLink::send(const json& message) {
  const std::string line = to_line(message) + "\n";
  std::lock_guard lock(write_mutex_);
  if (to_child_ < 0) return false;
  const auto until = Clock::now() + kWriteLimit;
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(to_child_, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    if (Clock::now() >= until) return false;
    pollfd out{to_child_, POLLOUT, 0};
    ::poll(&out, 1, 50);
  }
  return true;
}

bool StdioLink::alive() const {
  std::lock_guard lock(mutex_);
  return !ended_;
}

void StdioLink::close() {
  std::call_once(closed_, [this] {
    {
      std::lock_guard lock(write_mutex_);
      close_fd(to_child_);  // the end of its input asks it to end
    }
    if (pid_ > 0) {
      if (!wait_for_end(pid_, std::chrono::milliseconds(500))) {
        ::kill(-pid_, SIGTERM);
        if (!wait_for_end(pid_, std::chrono::seconds(1))) ::kill(-pid_, SIGKILL);
      }
      // Helpers it left in its group go with it.
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (wake_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
    }
    if (reader_.joinable()) reader_.join();
    end("the tool service was closed");
    close_fd(from_child_);
    close_fd(child_errors_);
  });
}

}  // namespace sidecar::mcp
