// The Screenshot portal client against a stand-in portal of ours on a
// private session bus (ctest runs this under dbus-run-session with a bus
// that starts no services). Each test starts the stand-in with the answers
// it is to give and reads back the calls it heard.
#include "platform/screen_portal.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovel {
namespace {

class FakePortal {
 public:
  FakePortal(const std::string& answers, const std::string& picture) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const std::string script = TOVEL_SOURCE_DIR "/tests/platform/fake_screenshot_portal.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, "--answers", answers, "--picture", picture};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    out_ = fdopen(pipe_fds[0], "r");
    ready_ = next_line() == "ready";
  }
  ~FakePortal() {
    stop();
    if (out_) fclose(out_);
  }

  bool ready() const { return ready_; }

  // Every call the stand-in heard, once it has gone.
  std::vector<std::string> calls() {
    stop();
    std::vector<std::string> lines;
    for (std::string line = next_line(); !line.empty(); line = next_line()) lines.push_back(line);
    return lines;
  }

 private:
  std::string next_line() {
    if (!out_) return {};
    char buffer[256];
    if (!fgets(buffer, sizeof buffer, out_)) return {};
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool ready_ = false;
};

RgbaImage colour_blocks(std::uint32_t width, std::uint32_t height, std::uint32_t split) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool right = x >= split;
      image.pixels.insert(image.pixels.end(), {std::uint8_t(right ? 0 : 200), std::uint8_t(y * 10),
                                               std::uint8_t(right ? 220 : 0), 255});
    }
  return image;
}

class ScreenPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no private session bus";
    dir_ = std::filesystem::temp_directory_path() / ("tovel-portal-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    picture_ = colour_blocks(6, 4, 3);
    std::string png;
    ASSERT_EQ(encode_png(picture_, png), std::nullopt);
    std::ofstream(dir_ / "shot.png", std::ios::binary) << png;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string picture_path() const { return (dir_ / "shot.png").string(); }

  std::filesystem::path dir_;
  RgbaImage picture_;
};

TEST_F(ScreenPortal, AQuietAnswerGivesThePicturesPixels) {
  FakePortal portal("0", picture_path());
  ASSERT_TRUE(portal.ready());
  const PortalShot shot = portal_screenshot();
  ASSERT_EQ(shot.answer, PortalAnswer::Taken) << shot.failure;
  EXPECT_EQ(shot.picture.width, picture_.width);
  EXPECT_EQ(shot.picture.height, picture_.height);
  EXPECT_EQ(shot.picture.pixels, picture_.pixels);
  EXPECT_EQ(portal.calls(), (std::vector<std::string>{"screenshot interactive=no"}));
}

TEST_F(ScreenPortal, RefusalsAndTheOneInteractiveRetry) {
  struct Case {
    const char* name;
    std::string answers;
    PortalAnswer answer;
    std::vector<std::string> calls;
  };
  const std::string quiet = "screenshot interactive=no";
  const std::string asking = "screenshot interactive=yes";
  const std::vector<Case> cases = {
      {"cancelled by the user: not asked again", "1", PortalAnswer::Refused, {quiet}},
      {"turned down quietly, granted with the dialog", "2,0", PortalAnswer::Taken, {quiet, asking}},
      {"turned down quietly, cancelled in the dialog", "2,1", PortalAnswer::Refused, {quiet, asking}},
      {"turned down both times: asked once more only", "2,2", PortalAnswer::Refused, {quiet, asking}},
      {"the portal leaves without an answer", "quit", PortalAnswer::Unavailable, {quiet}},
  };
  for (const Case& c : cases) {
    FakePortal portal(c.answers, picture_path());
    ASSERT_TRUE(portal.ready()) << c.name;
    const PortalShot shot = portal_screenshot();
    EXPECT_EQ(shot.answer, c.answer) << c.name << ": " << shot.failure;
    if (c.answer == PortalAnswer::Taken) {
      EXPECT_EQ(shot.picture.pixels, picture_.pixels) << c.name;
    } else if (c.answer == PortalAnswer::Refused) {
      EXPECT_EQ(shot.failure, kScreenshotRefused) << c.name;
    }
    EXPECT_EQ(portal.calls(), c.calls) << c.name;
  }
}

TEST_F(ScreenPortal, APictureThatCannotBeReadAndAMissingPortalAreFailures) {
  {
    FakePortal portal("0", (dir_ / "gone.png").string());
    ASSERT_TRUE(portal.ready());
    const PortalShot shot = portal_screenshot();
    EXPECT_EQ(shot.answer, PortalAnswer::Unavailable);
    EXPECT_NE(shot.failure.find("could not be read"), std::string::npos) << shot.failure;
  }
  const PortalShot shot = portal_screenshot();
  EXPECT_EQ(shot.answer, PortalAnswer::Unavailable);
  EXPECT_EQ(shot.failure, kNoScreenshotPortal);
}

TEST(ScreenPortalCrop, EachDisplayIsCutFromTheDesktopPicture) {
  // A desktop of two displays side by side, 3 by 4 each: red on the left,
  // blue on the right.
  const RgbaImage same = colour_blocks(6, 4, 3);
  RgbaImage out;
  ASSERT_EQ(portal_crop(same, 6, 4, 3, 0, 3, 4, out), std::nullopt);
  EXPECT_EQ(out.pixels, crop_image(same, 3, 0, 3, 4).pixels);

  // A picture at twice the desktop's size, as a desktop counting in logical
  // pixels at scale 2 hands out: the right display is still all blue.
  const RgbaImage doubled = colour_blocks(12, 8, 6);
  ASSERT_EQ(portal_crop(doubled, 6, 4, 3, 0, 3, 4, out), std::nullopt);
  ASSERT_EQ(out.width, 3u);
  ASSERT_EQ(out.height, 4u);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    EXPECT_EQ(out.pixels[i], 0) << i;
    EXPECT_EQ(out.pixels[i + 2], 220) << i;
  }
  // And at half the size: the left display stays red.
  const RgbaImage halved = colour_blocks(4, 2, 2);
  ASSERT_EQ(portal_crop(halved, 8, 4, 0, 0, 4, 4, out), std::nullopt);
  EXPECT_EQ(out.width, 4u);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) EXPECT_EQ(out.pixels[i + 2], 0) << i;

  EXPECT_NE(portal_crop(same, 6, 4, 4, 0, 3, 4, out), std::nullopt);  // past the right edge
  EXPECT_NE(portal_crop(same, 6, 4, 0, 0, 0, 4, out), std::nullopt);  // empty
}

}  // namespace
}  // namespace tovel
