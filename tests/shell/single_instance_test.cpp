// One program per data folder: a later start is shown by the program that
// holds the folder and ends; once that program has ended, however it ended,
// the next start holds the folder.
#include "shell/single_instance.hpp"

#include "platform/shell_headless.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace
}  // namespace tovel
