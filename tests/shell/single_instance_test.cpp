// One program per data folder: a later start is shown by the program that
// holds the folder and ends; once that program has ended, however it ended,
// the next start holds the folder.
#include "shell/single_instance.hpp"

#include "core/data_dir.hpp"
#include "platform/shell_headless.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Claim = std::variant<SingleInstance::Start, std::string>;

constexpr const char* kIdentifier = "app.tovel.desktop";

class OneProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_runtime_)
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

  // The socket of the data folder, in the runtime folder.
  std::optional<fs::path> socket() const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(runtime_ / "tovel", error))
      if (entry.path().extension() == ".sock") return entry.path();
    return std::nullopt;
  }

  // A claim made on another thread, as a second process would, while this
  // one serves the main thread's work.
  Claim later_start(std::chrono::milliseconds patience, const std::function<void()>& meanwhile = {}) {
    auto claimed = std::async(std::launch::async, [&] {
      SingleInstance later;
      return later.claim(kIdentifier, folder_, patience);
    });
    if (meanwhile) meanwhile();
    while (claimed.wait_for(10ms) != std::future_status::ready) headless::drain();
    return claimed.get();
  }

  // Another user to be, for a child of a runner that may become one.
  static std::optional<passwd> another_user() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return std::nullopt;
    return *nobody;
  }
  static bool become(const passwd& user) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(user.pw_gid) == 0 && ::setuid(user.pw_uid) == 0;
  }

  // Waits for `child` to end while this thread runs the main thread's work.
  static int exit_status(pid_t child) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
      }
      headless::drain();
      std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fixtures::TempDir root_{"tovel-instance"};
  const fs::path folder_ = root_.path() / "data" / kIdentifier;
  // Deeper than a socket's address can name.
  const fs::path runtime_ = root_.path() / std::string(120, 'r');
  std::optional<std::string> saved_runtime_;
};

TEST_F(OneProgram, ALaterStartIsShownByTheHolderAndEnds) {
  SingleInstance first;
  ASSERT_EQ(first.claim(kIdentifier, folder_), Claim(SingleInstance::Start::First));
  int shown = 0;
  first.serve([&] { ++shown; });

  EXPECT_EQ(later_start(5s), Claim(SingleInstance::Start::HandedOver));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(later_start(5s), Claim(SingleInstance::Start::HandedOver));
  EXPECT_EQ(shown, 2);

  ASSERT_TRUE(socket());
  struct stat status {};
  ASSERT_EQ(::stat(socket()->c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "the user's alone";

  first.stop_serving();
  EXPECT_TRUE(std::holds_alternative<std::string>(later_start(300ms))) << "a holder that no longer answers";
  EXPECT_EQ(shown, 2);
}

TEST_F(OneProgram, TheFolderPassesToTheNextStartOnceItsHolderEnds) {
  // A holder that ends while a later start waits for its answer.
  auto first = std::make_unique<SingleInstance>();
  ASSERT_EQ(first->claim(kIdentifier, folder_), Claim(SingleInstance::Start::First));
  EXPECT_EQ(later_start(5s,
                        [&] {
                          std::this_thread::sleep_for(300ms);
                          first.reset();
                        }),
            Claim(SingleInstance::Start::First));

  // A holder killed outright leaves its socket behind, and nothing else.
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    SingleInstance child;
    if (child.claim(kIdentifier, folder_, 5s) != Claim(SingleInstance::Start::First)) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!socket() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ::kill(holder, SIGKILL);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  ASSERT_TRUE(socket()) << "the child never held the folder";
  SingleInstance next;
  EXPECT_EQ(next.claim(kIdentifier, folder_, 1s), Claim(SingleInstance::Start::First));
}

// The socket's mode keeps other users out; past a mode opened by mistake,
// the holder still shows nothing to a start of another user's, and a start
// does not take another user's program for its own.
TEST_F(OneProgram, AStartOfAnotherUserIsNotShownAnything) {
  const std::optional<passwd> other = another_user();
  if (!other) GTEST_SKIP() << "needs a runner that is root, to connect as another user (nobody)";
  SingleInstance first;
  ASSERT_EQ(first.claim(kIdentifier, folder_), Claim(SingleInstance::Start::First));
  int shown = 0;
  first.serve([&] { ++shown; });
  const std::optional<fs::path> address = socket();
  ASSERT_TRUE(address);
  // The first guard opened: anyone may reach the socket.
  ASSERT_EQ(::chmod(address->parent_path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(address->c_str(), 0666), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The folder is entered first: the socket's path is longer than an
    // address holds.
    if (::chdir(address->parent_path().c_str()) != 0 || !become(*other)) ::_exit(10);
    const int connection = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::snprintf(to.sun_path, sizeof to.sun_path, "%s", address->filename().c_str());
    if (::connect(connection, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(11);
    if (::send(connection, "show\n", 5, MSG_NOSIGNAL) != 5) ::_exit(12);
    // Answered, the holder showed itself to another user; a closed line or
    // silence is the refusal.
    pollfd wait{connection, POLLIN, 0};
    char answer[16];
    if (::poll(&wait, 1, 3000) > 0 && ::recv(connection, answer, sizeof answer, 0) > 0) ::_exit(1);
    ::_exit(0);
  }
  EXPECT_EQ(exit_status(child), 0) << "1: answered; 1x: the child could not connect as the other user";
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(later_start(5s), Claim(SingleInstance::Start::HandedOver)) << "the holder still serves its own user";
  EXPECT_EQ(shown, 1);
}

TEST_F(OneProgram, AHolderOfAnotherUserIsNotAsked) {
  const std::optional<passwd> other = another_user();
  if (!other) GTEST_SKIP() << "needs a runner that is root, to hold the folder as another user (nobody)";
  // The folders as the other user's own: the data folder, and the sockets'
  // folder in a runtime folder both reach.
  ASSERT_EQ(create_private_dirs(folder_), std::nullopt);
  ASSERT_EQ(create_private_dirs(runtime_ / "tovel"), std::nullopt);
  for (const fs::path& path : {folder_, runtime_ / "tovel"})
    ASSERT_EQ(::chown(path.c_str(), other->pw_uid, other->pw_gid), 0);
  for (fs::path path = runtime_; path != root_.path().parent_path(); path = path.parent_path())
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder_.parent_path().c_str(), 0755), 0);

  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(told[0]);
    if (!become(*other)) ::_exit(10);
    SingleInstance held;
    if (held.claim(kIdentifier, folder_, 5s) != Claim(SingleInstance::Start::First)) ::_exit(11);
    held.serve([&] { (void)!::write(told[1], "shown", 5); });
    for (;;) {
      headless::drain();
      std::this_thread::sleep_for(10ms);
    }
  }
  ::close(told[1]);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!socket() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(socket()) << "the other user never held the folder";

  SingleInstance later;
  EXPECT_TRUE(std::holds_alternative<std::string>(later.claim(kIdentifier, folder_, 1s)));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  char buffer[8];
  EXPECT_EQ(::read(told[0], buffer, sizeof buffer), 0) << "the other user's program was asked to show itself";
  ::close(told[0]);
}

}  // namespace
}  // namespace tovel
