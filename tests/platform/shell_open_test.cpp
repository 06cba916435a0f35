// Showing a held file in the desktop's file manager, against a stand-in file
// manager on a private session bus (ctest runs this under dbus-run-session
// with a bus that starts no services) and a stand-in handler for folders
// that GIO finds through the XDG folders. Each case asks in a child process
// of its own, so that GIO reads the folders of that case and no other.
#include "platform/shell_open.hpp"

#include "platform/fake_portal_process.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;

class ShowItem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no private session bus";
    file_ = dir_.path() / "held files" / "report #1.pdf";
    fixtures::write(file_, "pdf");
    log_ = dir_.path() / "opened.log";
  }

  // A handler for folders, as a file manager's desktop entry offers one.
  void install_folder_handler() {
    const fs::path opener = dir_.path() / "opener.sh";
    fixtures::write(opener, "#!/bin/sh\necho \"$1\" >> '" + log_.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    fixtures::write(dir_.path() / "data" / "applications" / "folders.desktop",
                    "[Desktop Entry]\nType=Application\nName=Folders\nExec=" + opener.string() +
                        " %u\nMimeType=inode/directory;\n");
    fixtures::write(dir_.path() / "config" / "mimeapps.list",
                    "[Default Applications]\ninode/directory=folders.desktop\n");
  }

  // shell_show_item in a child whose GIO sees only this case's folders.
  std::optional<std::string> show_in_child() {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
      ::setenv("XDG_DATA_DIRS", (dir_.path() / "none").c_str(), 1);
      const std::optional<std::string> failure = shell_show_item(file_);
      const std::string answer = failure ? "failed: " + *failure : "shown";
      (void)!write(fds[1], answer.data(), answer.size());
      _exit(0);
    }
    close(fds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, std::size_t(got));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    if (answer == "shown") return std::nullopt;
    return answer;
  }

  // What the folder handler was given, once it has run.
  std::string opened() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(log_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fixtures::read(log_);
  }

  fixtures::TempDir dir_{"tovel-show"};
  fs::path file_, log_;
};

TEST_F(ShowItem, AFileManagerOnTheBusShowsTheFileSelected) {
  install_folder_handler();
  FakePortal manager("fake_file_manager.py", {});
  ASSERT_TRUE(manager.ready());
  EXPECT_EQ(show_in_child(), std::nullopt);
  EXPECT_EQ(manager.calls(),
            std::vector<std::string>{"show file://" + dir_.path().string() + "/held%20files/report%20%231.pdf"});
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(ShowItem, WithoutOneTheFoldersHandlerOpensItsFolder) {
  install_folder_handler();
  EXPECT_EQ(show_in_child(), std::nullopt);
  EXPECT_EQ(opened(), (dir_.path() / "held files").string() + "\n");
}

TEST_F(ShowItem, WithNeitherTheFailureSaysSo) {
  const std::optional<std::string> failure = show_in_child();
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("failed: ")) << *failure;
}

}  // namespace
}  // namespace tovel
