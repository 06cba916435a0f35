#include "brain/process.hpp"

#include "brain/log.hpp"
#include "core/json_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace tovel {

namespace {

constexpr std::size_t kReadChunk = 8192;
// How much of an unreadable line is kept to find out what it was.
constexpr std::size_t kHeadBytes = 4096;

// Reads the top-level members of an object up to its first nested value or
// the end of the text it is given, whichever comes first.
class HeadScan {
 public:
  using Json = nlohmann::json;

  bool object = false;
  std::optional<Json> id;
  bool has_method = false;
  bool has_outcome = false;  // a "result" or "error" member

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool value) { return scalar(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(Json(value)); }
  bool string(Json::string_t& value) { return scalar(Json(value)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return false; }
  bool end_array() { return false; }
  bool key(Json::string_t& key) {
    key_ = key;
    if (key == "method") has_method = true;
    if (key == "result" || key == "error") has_outcome = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  bool open(bool is_object) {
    if (depth_++ > 0) return false;  // the first nested value ends the scan
    object = is_object;
    return is_object;
  }
  bool scalar(Json value) {
    if (depth_ != 1) return false;
    if (key_ == "id") id = std::move(value);
    return true;
  }

  int depth_ = 0;
  std::string key_;
};

// Checks UTF-8 a byte at a time, across read boundaries.
class Utf8Check {
 public:
  bool feed(unsigned char b) {
    if (remaining_ == 0) {
      if (b < 0x80) return true;
      lo_ = 0x80, hi_ = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) remaining_ = 1;
      else if (b == 0xE0) remaining_ = 2, lo_ = 0xA0;
      else if (b >= 0xE1 && b <= 0xEF) remaining_ = 2, hi_ = b == 0xED ? 0x9F : 0xBF;
      else if (b == 0xF0) remaining_ = 3, lo_ = 0x90;
      else if (b >= 0xF1 && b <= 0xF3) remaining_ = 3;
      else if (b == 0xF4) remaining_ = 3, hi_ = 0x8F;
      else return false;
      return true;
    }
    if (b < lo_ || b > hi_) return false;
    lo_ = 0x80, hi_ = 0xBF;
    --remaining_;
    return true;
  }
  bool complete() const { return remaining_ == 0; }

 private:
  int remaining_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
};

// Splits a stream into lines at line feeds. `on_piece` gets each part of a
// line as it arrives and `on_end_of_line` closes it; nothing is buffered
// here. Stops at invalid UTF-8, a read error, the end of the stream, or when
// a callback returns false. The piece after the last line feed counts as a
// line when it is not empty.
template <class Piece, class EndOfLine>
void split_lines(int fd, Piece on_piece, EndOfLine on_end_of_line) {
  Utf8Check utf8;
  char buffer[kReadChunk];
  bool open_line = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const char* at = buffer;
    const char* end = buffer + n;
    while (at < end) {
      const char* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      const char* stop = feed ? feed : end;
      for (const char* p = at; p < stop; ++p)
        if (!utf8.feed(static_cast<unsigned char>(*p))) return;
      if (stop > at) {
        open_line = true;
        if (!on_piece(std::string_view(at, static_cast<std::size_t>(stop - at)))) return;
      }
      if (!feed) break;
      if (!utf8.feed('\n')) return;
      open_line = false;
      if (!on_end_of_line()) return;
      at = feed + 1;
    }
  }
  if (open_line && utf8.complete()) on_end_of_line();
}

// A line the host cannot read must not leave its request waiting forever:
// the supervisor fails that request, or restarts the side-car when nothing
// can be matched.
bool post_unreadable(BrainQueue& queue, std::string_view head, std::uint64_t generation) {
  auto unreadable = classify_unreadable_line(head, generation);
  return !unreadable || queue.post(*unreadable);
}

void read_stdout(int fd, std::uint64_t generation, std::shared_ptr<BrainQueue> queue) {
  std::string line;
  std::string head;  // the start of a line too long to hold
  bool skipping = false;
  bool supervisor_gone = false;
  auto piece = [&](std::string_view text) {
    if (skipping) return true;
    if (line.size() + text.size() > kBrainMaxLineBytes) {
      skipping = true;
      head = line.substr(0, kHeadBytes);
      std::string().swap(line);
      return true;
    }
    line.append(text);
    return true;
  };
  auto end_of_line = [&]() {
    bool posted = true;
    if (skipping) {
      skipping = false;
      posted = post_unreadable(*queue, head, generation);
      head.clear();
    } else {
      std::string_view text = line;
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      json value;
      ParseOptions options;
      options.refuse_duplicate_keys = false;
      if (!text.empty()) {
        if (!parse_json(text, value, options))
          posted = queue->post_line({generation, std::move(value), line.size()});
        else
          posted = post_unreadable(*queue, text.substr(0, kHeadBytes), generation);
      }
      if (line.capacity() > (1u << 20)) std::string().swap(line);
      else line.clear();
    }
    if (!posted) supervisor_gone = true;
    return posted;
  };
  split_lines(fd, piece, end_of_line);
  ::close(fd);
  if (!supervisor_gone) queue->post(brain_message::Exited{generation});
}

// Finds the classifying words in a line that arrives in pieces, keeping
// only the few bytes that a word could straddle.
class StderrClassifier {
 public:
  void feed(std::string_view piece) {
    std::string text = tail_;
    text.append(piece);
    oom_ = oom_ || text.find("out of memory") != std::string::npos;
    panic_ = panic_ || text.find("panic") != std::string::npos;
    error_ = error_ || text.find("error") != std::string::npos || text.find("Error") != std::string::npos;
    constexpr std::size_t keep = sizeof("out of memory") - 2;
    tail_ = text.size() > keep ? text.substr(text.size() - keep) : text;
  }
  std::string_view finish() {
    std::string_view result = oom_     ? "runtime: out of memory"
                              : panic_ ? "runtime: panic"
                              : error_ ? "runtime: error"
                                       : "runtime: diagnostic";
    *this = StderrClassifier();
    return result;
  }

 private:
  std::string tail_;
  bool oom_ = false, panic_ = false, error_ = false;
};

void read_stderr(int fd, std::filesystem::path logs_dir) {
  StderrClassifier classifier;
  split_lines(
      fd,
      [&](std::string_view piece) {
        classifier.feed(piece);
        return true;
      },
      [&]() {
        brain_log(logs_dir, classifier.finish());
        return true;
      });
  ::close(fd);
}

// A close-on-exec pipe whose ends are above the standard streams, so that
// the child's dup2 onto 0, 1 and 2 always makes a fresh, inheritable copy.
bool make_pipe(int ends[2]) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ends[i] = raw[i];
    if (raw[i] > 2) continue;
    ends[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 3);
    ::close(raw[i]);
  }
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  for (int i = 0; i < 2; ++i)
    if (ends[i] >= 0) ::close(ends[i]);
  return false;
}

void close_all(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

}  // namespace

std::optional<brain_message::UnreadableLine> classify_unreadable_line(std::string_view head,
                                                                      std::uint64_t generation) {
  using Kind = brain_message::UnreadableLine::Kind;
  HeadScan scan;
  nlohmann::json::sax_parse(head, &scan, nlohmann::json::input_format_t::json, false);
  if (!scan.object) return std::nullopt;
  const bool integer_id = scan.id && (scan.id->is_number_unsigned() ||
                                      (scan.id->is_number_integer() && scan.id->get<std::int64_t>() >= 0));
  if (integer_id && scan.has_outcome && !scan.has_method)
    return brain_message::UnreadableLine{generation, Kind::Answer, scan.id->get<std::uint64_t>()};
  if (scan.has_method && !scan.id) return brain_message::UnreadableLine{generation, Kind::Notification};
  return brain_message::UnreadableLine{generation, Kind::Unknown};
}

std::string_view brain_stderr_class(std::string_view line) {
  StderrClassifier classifier;
  classifier.feed(line);
  return classifier.finish();
}

BrainProcess::~BrainProcess() {
  // The group goes first, while the unreaped leader still holds its id.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  ::close(input_);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::unique_ptr<BrainProcess> brain_spawn(const std::filesystem::path& exe_path,
                                          const std::vector<std::string>& args, std::uint64_t generation,
                                          const std::filesystem::path& logs_dir,
                                          std::shared_ptr<BrainQueue> queue) {
  // A side-car that dies while the host writes to it must cost a failed
  // write, not the host.
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, [] { ::signal(SIGPIPE, SIG_IGN); });

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
    close_all({in[0], in[1], out[0], out[1], err[0], err[1]});
    return nullptr;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Descriptors of the host that lack close-on-exec (display connections,
  // other libraries' files) must not leak into the side-car either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // Its own process group (so the whole group can be killed), default
  // signal actions (the host ignores SIGPIPE) and nothing blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);

  std::string program = exe_path.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copies(args);
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_all({in[0], out[1], err[1]});
  if (rc != 0) {
    close_all({in[1], out[0], err[0]});
    return nullptr;
  }
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);

  std::thread(read_stderr, err[0], logs_dir).detach();
  std::thread(read_stdout, out[0], generation, std::move(queue)).detach();
  return std::make_unique<BrainProcess>(pid, in[1]);
}

bool brain_write_line(BrainProcess& process, const json& value, std::chrono::milliseconds stall) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(process.input(), text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd wait{process.input(), POLLOUT, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(stall.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (wait.revents & (POLLERR | POLLHUP))) return false;
  }
  return true;
}

}  // namespace tovel
