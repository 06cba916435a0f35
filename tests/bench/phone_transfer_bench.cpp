// The phone server's transfers against the disk: an upload, the download of
// a held file and the ZIP download of it, each over loopback to the real
// server, side by side with `cp` of the same file in the same folder. The
// client is a bare one (sendfile up, splice down) so that the figures are
// the server's. Prints the times and the ratios to `cp`; asserts nothing.
// TOVEL_BENCH_DIR picks the folder (the temp folder by default) and
// TOVEL_BENCH_MB the file's size (300). Built as its own program.
#ifdef TOVEL_PHONE_BENCH
#include "brain/companion.hpp"
#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "core/settings.hpp"
#include "phone/offers.hpp"
#include "phone/outbox.hpp"
#include "phone/server.hpp"
#include "phone/settings.hpp"
#include "phone/state.hpp"
#include "platform/display.hpp"
#include "platform/paths.hpp"
#include "platform/shell_headless.hpp"
#include "shell/permissions.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tovel;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads the answer to its end; with `into`, everything after the head is
// moved to that file through a pipe, without passing through this program.
// The status, or 0.
int read_answer(int fd, int into) {
  std::string head;
  char buffer[4096];
  std::size_t blank = std::string::npos;
  while (blank == std::string::npos) {  // the head, a byte at a time past what it holds
    const ssize_t got = ::recv(fd, buffer, head.empty() ? 12 : 1, 0);
    if (got <= 0) return 0;
    head.append(buffer, static_cast<std::size_t>(got));
    blank = head.find("\r\n\r\n");
  }
  int pipe_ends[2];
  if (into < 0) into = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return 0;
  ::fcntl(pipe_ends[1], F_SETPIPE_SZ, 1 << 20);
  for (;;) {
    const ssize_t got = ::splice(fd, nullptr, pipe_ends[1], nullptr, 1 << 20, SPLICE_F_MOVE);
    if (got <= 0) break;
    for (ssize_t left = got; left > 0;) {
      const ssize_t put = ::splice(pipe_ends[0], nullptr, into, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE);
      if (put <= 0) return 0;
      left -= put;
    }
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  return head.starts_with("HTTP/1.1 ") ? std::atoi(head.c_str() + 9) : 0;
}

double time_cp(const fs::path& from, const fs::path& to) {
  const auto start = Clock::now();
  const std::string command = "cp '" + from.string() + "' '" + to.string() + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cp failed\n");
  const double took = seconds_since(start);
  fs::remove(to);
  return took;
}

// Runs `work` on another thread while this one serves the main-thread work
// it waits for, as the shell's loop would.
template <class Work>
auto off_main(Work work) {
  auto future = std::async(std::launch::async, std::move(work));
  while (future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) headless::drain();
  return future.get();
}

long peak_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  const char* dir_setting = std::getenv("TOVEL_BENCH_DIR");
  const char* mb_setting = std::getenv("TOVEL_BENCH_MB");
  const std::uint64_t size = (mb_setting ? std::strtoull(mb_setting, nullptr, 10) : 300) << 20;
  const fs::path folder = fs::path(dir_setting ? dir_setting : fs::temp_directory_path().string()) /
                          ("tovel-phone-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  struct statvfs disk {};
  // The source, one copy at a time and some room.
  if (::statvfs(folder.c_str(), &disk) != 0 || disk.f_bavail * disk.f_frsize < 3 * size + (64u << 20)) {
    std::printf("skipped: %s has no room for three files of %llu MB\n", folder.c_str(),
                static_cast<unsigned long long>(size >> 20));
    fs::remove_all(folder);
    return 0;
  }

  const fs::path source = folder / "source.bin";
  {
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
    for (std::uint64_t written = 0; written < size; written += block.size())
      if (::write(fd, block.data(), block.size()) < 0) return 1;
    ::close(fd);
  }

  headless::reset();
  headless::reset_display();
  auto app = std::make_unique<App>(AppConfig{});
  WindowConfig pet;
  pet.label = "pet";
  pet.visible = false;
  create_window(pet);
  app->mutable_config().windows.push_back(bubble_window_config());
  const fs::path brain = folder / "brain";
  fs::create_directories(brain);
  CompanionLoaded loaded;
  loaded.brain_dir = brain;
  app->manage<Companion>(std::move(loaded));
  app->manage<State>(folder / "data", Settings{});
  app->manage<Chat>();
  app->manage<Phone>();
  app->manage<Permissions>().folder = companion_folder;
  const fs::path received = folder / "received";
  fs::create_directories(received);
  headless::set_downloads_folder(folder / "Downloads");
  const std::string held_id = "aaaaaaaaaaaaaaaaaaaaaaaa";
  {
    PhoneSettings settings;
    settings.folder = received.string();
    settings.sent = {{held_id, source.string(), 1}};
    auto hold = phone_json_lock();
    phone_write_settings(brain / "phone.json", settings);
  }
  json status;
  if (auto error = phone_open_server(*app, status)) {
    std::fprintf(stderr, "start: %s\n", error->c_str());
    return 1;
  }
  phone_restore_outbox(*app);
  std::uint16_t port = 0;
  {
    std::lock_guard hold(app->state<Phone>().server_mutex);
    port = app->state<Phone>().server->port;
  }
  const std::string base = "/t/" + phone_settings_from_file(brain / "phone.json").code + "/";
  const std::string host = "\r\nHost: 127.0.0.1\r\n";

  const auto upload = [&](int round) {
    auto taken = phone_take_offer(*app, Device{"bench", "Bench", 0},
                                  {{"upload-" + std::to_string(round) + ".bin", size}}, std::nullopt);
    const std::string id = std::get<OfferTaken>(taken).id;
    phone_answer_offer(*app, id, "accept");
    const auto start = Clock::now();
    const int status = off_main([&] {
      const int fd = connect_loopback(port);
      const int file = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
      send_all(fd, "PUT " + base + "file/" + id + "/0 HTTP/1.1" + host + "Content-Length: " + std::to_string(size) +
                       "\r\n\r\n");
      off_t offset = 0;
      while (static_cast<std::uint64_t>(offset) < size)
        if (::sendfile(fd, file, &offset, size - static_cast<std::uint64_t>(offset)) <= 0) break;
      const int answer = read_answer(fd, -1);
      ::close(file);
      ::close(fd);
      return answer;
    });
    const double took = seconds_since(start);
    if (status != 200) std::fprintf(stderr, "upload answered %d\n", status);
    fs::remove_all(received);
    fs::create_directories(received);
    return took;
  };
  const auto download = [&](const std::string& what) {
    const fs::path into = folder / "download.bin";
    const auto start = Clock::now();
    const int status = off_main([&] {
      const int fd = connect_loopback(port);
      const int out = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      send_all(fd, "GET " + base + what + " HTTP/1.1" + host + "\r\n");
      const int answer = read_answer(fd, out);
      ::close(out);
      ::close(fd);
      return answer;
    });
    const double took = seconds_since(start);
    if (status != 200) std::fprintf(stderr, "%s answered %d\n", what.c_str(), status);
    fs::remove(into);
    return took;
  };

  std::printf("file: %llu MB in %s\n", static_cast<unsigned long long>(size >> 20), folder.c_str());
  const long rss_before = peak_rss_kb();
  std::vector<double> cp, up, down, zip;
  for (int round = 0; round < 3; ++round) {
    cp.push_back(time_cp(source, folder / "copy.bin"));
    up.push_back(upload(round));
    down.push_back(download("desk/" + held_id));
    zip.push_back(download("desk/all.zip"));
  }
  const auto median = [](std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  };
  const double mb = static_cast<double>(size) / 1048576.0, base_time = median(cp);
  const auto line = [&](const char* what, const std::vector<double>& runs) {
    const double t = median(runs);
    std::printf("%-22s %7.3f s  %7.0f MB/s  %5.2f x cp\n", what, t, mb / t, base_time / t);
  };
  line("cp", cp);
  line("upload", up);
  line("download of held file", down);
  line("ZIP download", zip);
  std::printf("peak memory: %ld MB before the transfers, %ld MB after\n", rss_before / 1024, peak_rss_kb() / 1024);

  phone_close_server(*app);
  headless::set_downloads_folder(std::nullopt);
  headless::reset();
  fs::remove_all(folder);
  return 0;
}
#endif
