// The Screenshot portal client against a stand-in portal of ours on a
// private session bus (ctest runs this under dbus-run-session with a bus
// that starts no services). Each test starts the stand-in with the answers
// it is to give and reads back the calls it heard.
#include "platform/screen_portal.hpp"

#include "core/image_fixtures.hpp"
#include "test_files.hpp"
#include "platform/fake_portal_process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace tovel {
namespace {

FakePortal screenshot_portal(const std::string& answers, const std::string& picture, const std::string& picked = "") {
  return FakePortal("fake_desktop_portal.py", {"--answers", answers, "--picture", picture, "--picked", picked});
}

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

// A second answer to the same request (here a cancel) changes nothing.
TEST_F(ScreenPortal, AQuietAnswerGivesThePicturesPixels) {
  for (const char* answers : {"0", "twice"}) {
    SCOPED_TRACE(answers);
    FakePortal portal = screenshot_portal(answers, picture_path());
    ASSERT_TRUE(portal.ready());
    const PortalShot shot = portal_screenshot();
    ASSERT_EQ(shot.answer, PortalAnswer::Taken) << shot.failure;
    EXPECT_EQ(shot.picture.width, picture_.width);
    EXPECT_EQ(shot.picture.height, picture_.height);
    EXPECT_EQ(shot.picture.pixels, picture_.pixels);
    EXPECT_EQ(portal.calls(), (std::vector<std::string>{"screenshot interactive=no"}));
  }
}

// A refusal sooner than anyone answers a dialog is the desktop's own: the
// desktop's dialog is asked for once more, and a refusal from it, at once or
// not, still says that the user did not refuse. A refusal that took a user's
// time is the user's. The answers "at once" come well within the limit of
// what counts as one, however slow the machine; the answers a user took
// time over come after the limit set for them.
TEST_F(ScreenPortal, RefusalsAndTheOneInteractiveRetry) {
  struct Case {
    const char* name;
    std::string answers;
    std::chrono::milliseconds unasked_within;
    PortalAnswer answer;
    std::vector<std::string> calls;
  };
  using std::chrono::milliseconds;
  const std::string quiet = "screenshot interactive=no";
  const std::string asking = "screenshot interactive=yes";
  const milliseconds at_once{10'000};
  const milliseconds brief{100};
  const std::vector<Case> cases = {
      {"cancelled by the user: not asked again", "1@400", brief, PortalAnswer::Refused, {quiet}},
      {"refused at once, granted with the dialog", "1,0", at_once, PortalAnswer::Taken, {quiet, asking}},
      {"refused at once both times: asked once more only", "1,1", at_once, PortalAnswer::Unasked, {quiet, asking}},
      {"refused at once, then late from the dialog", "1,1@2500", milliseconds{2000}, PortalAnswer::Unasked,
       {quiet, asking}},
      {"turned down quietly, granted with the dialog", "2,0", at_once, PortalAnswer::Taken, {quiet, asking}},
      {"turned down quietly, cancelled in the dialog", "2,1@400", brief, PortalAnswer::Refused, {quiet, asking}},
      {"denied by the user in the desktop's question: not asked again", "2@400", brief, PortalAnswer::Refused,
       {quiet}},
      {"turned down both times, at once", "2,2", at_once, PortalAnswer::Unasked, {quiet, asking}},
      {"the portal leaves without an answer", "quit", at_once, PortalAnswer::Failed, {quiet}},
  };
  for (const Case& c : cases) {
    FakePortal portal = screenshot_portal(c.answers, picture_path());
    ASSERT_TRUE(portal.ready()) << c.name;
    CaptureWait wait;
    wait.unasked_within = c.unasked_within;
    std::vector<bool> dialogs;  // what the caller heard of the desktop's dialog
    wait.dialog = [&dialogs](bool open) { dialogs.push_back(open); };
    const PortalShot shot = portal_screenshot(&wait);
    EXPECT_EQ(shot.answer, c.answer) << c.name << ": " << shot.failure;
    const bool asked = std::find(c.calls.begin(), c.calls.end(), asking) != c.calls.end();
    const std::vector<bool> heard = asked ? std::vector<bool>{true, false} : std::vector<bool>{};
    EXPECT_EQ(dialogs, heard) << c.name;
    if (c.answer == PortalAnswer::Taken) {
      EXPECT_EQ(shot.picture.pixels, picture_.pixels) << c.name;
    } else if (c.answer == PortalAnswer::Refused) {
      EXPECT_EQ(shot.failure, kScreenshotRefused) << c.name;
    } else if (c.answer == PortalAnswer::Unasked) {
      EXPECT_EQ(shot.failure, kScreenshotUnasked) << c.name;
    }
    EXPECT_EQ(portal.calls(), c.calls) << c.name;
  }
}

// A desktop that never answers (xdg-desktop-portal after its permission
// dialog timed out): the caller hears of the wait once, and the request is
// given up and closed after the limit, here shortened.
TEST_F(ScreenPortal, ADesktopThatNeverAnswersIsGivenUpAfterItsLimit) {
  FakePortal portal = screenshot_portal("never", picture_path());
  ASSERT_TRUE(portal.ready());
  CaptureWait wait;
  wait.note_after = std::chrono::milliseconds(50);
  wait.quiet_patience = std::chrono::milliseconds(1200);
  int notes = 0;
  wait.waiting = [&notes] { ++notes; };
  const auto start = std::chrono::steady_clock::now();
  const PortalShot shot = portal_screenshot(&wait);
  EXPECT_GE(std::chrono::steady_clock::now() - start, wait.quiet_patience);
  EXPECT_EQ(shot.answer, PortalAnswer::Late);
  EXPECT_EQ(shot.failure, kScreenshotLate);
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(portal.calls(), (std::vector<std::string>{"screenshot interactive=no", "screenshot closed"}));
}

// A cancel from another thread ends the wait before the desktop answers;
// the answer it sends all the same is not taken for the next request's,
// which waits for its own (a refusal, where the late one was a picture).
TEST_F(ScreenPortal, ACancelEndsTheWaitAndTheLateAnswerIsDropped) {
  FakePortal portal = screenshot_portal("0@600,1@1500", picture_path());
  ASSERT_TRUE(portal.ready());
  CaptureWait wait;
  wait.note_after = std::chrono::milliseconds(50);
  std::promise<void> noted;
  wait.waiting = [&noted] { noted.set_value(); };
  std::thread canceller([&] {
    noted.get_future().wait();
    wait.cancel();
  });
  const PortalShot cancelled = portal_screenshot(&wait);
  canceller.join();
  EXPECT_EQ(cancelled.answer, PortalAnswer::Cancelled) << cancelled.failure;
  EXPECT_EQ(cancelled.failure, kScreenshotCancelled);

  CaptureWait next;
  next.unasked_within = std::chrono::milliseconds(100);
  const PortalShot own = portal_screenshot(&next);
  EXPECT_EQ(own.answer, PortalAnswer::Refused) << own.failure;
  EXPECT_EQ(portal.calls(),
            (std::vector<std::string>{"screenshot interactive=no", "screenshot closed", "screenshot interactive=no"}));
}

// What the portal names is read as a picture and nothing else: each answer
// ends the request at once, as a failure of the portal, without reading a
// device or waiting on a pipe.
TEST_F(ScreenPortal, AnswersThatAreNotAPictureFileAreFailures) {
  namespace fs = std::filesystem;
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");
  fixtures::write(dir_ / "huge.png", fixtures::png_header_only(100000, 100000));
  std::ofstream(dir_ / "oversize.png").close();
  fs::resize_file(dir_ / "oversize.png", kMaxPortalPictureBytes + 1);  // sparse: costs no disk
  fs::create_symlink(picture_path(), dir_ / "link.png");
  struct Case {
    const char* name;
    std::string answers;
    std::string picture;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"a device without end", "0", "/dev/zero", "not a regular file"},
      {"a pipe nobody writes to", "0", (dir_ / "pipe").string(), "not a regular file"},
      {"a folder", "0", (dir_ / "folder").string(), "not a regular file"},
      {"a link, even to a picture", "0", (dir_ / "link.png").string(), "could not be read"},
      {"a file larger than any screen's picture", "0", (dir_ / "oversize.png").string(), "larger than"},
      {"a header claiming a huge picture", "0", (dir_ / "huge.png").string(), "too large to decode"},
      {"a file that is not there", "0", (dir_ / "gone.png").string(), "could not be read"},
      {"an address on the web", "0", "http://127.0.0.1:9/shot.png", "not a local file"},
      {"a file on another host", "0", "file://elsewhere" + picture_path(), "not a local file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePortal portal = screenshot_portal(c.answers, c.picture);
    ASSERT_TRUE(portal.ready());
    const PortalShot shot = portal_screenshot();
    EXPECT_EQ(shot.answer, PortalAnswer::Failed) << shot.failure;
    EXPECT_NE(shot.failure.find(c.failure), std::string::npos) << shot.failure;
    EXPECT_TRUE(shot.picture.pixels.empty());
    EXPECT_EQ(portal.calls(), (std::vector<std::string>{"screenshot interactive=no"}));
  }
}

TEST_F(ScreenPortal, NothingOnTheBusToAskIsAMissingPortal) {
  const PortalShot shot = portal_screenshot();
  EXPECT_EQ(shot.answer, PortalAnswer::Unavailable);
  EXPECT_EQ(shot.failure, kNoScreenshotPortal);
}

// The desktop's dialog lets the user pick a part of the screen: the answer
// says it came from there, and the part is not taken for the desktop.
TEST_F(ScreenPortal, AnInteractiveAnswerIsTheAreaThePortalGave) {
  const RgbaImage region = colour_blocks(5, 1, 2);
  std::string png;
  ASSERT_EQ(encode_png(region, png), std::nullopt);
  fixtures::write(dir_ / "picked.png", png);
  FakePortal portal = screenshot_portal("2,0", picture_path(), (dir_ / "picked.png").string());
  ASSERT_TRUE(portal.ready());
  const PortalShot shot = portal_screenshot();
  ASSERT_EQ(shot.answer, PortalAnswer::Taken) << shot.failure;
  EXPECT_TRUE(shot.interactive);
  EXPECT_EQ(shot.picture.pixels, region.pixels);
  EXPECT_EQ(portal_fit(shot.picture, shot.interactive, 6, 4), PortalFit::Picked);
  EXPECT_EQ(portal.calls(), (std::vector<std::string>{"screenshot interactive=no", "screenshot interactive=yes"}));
}

TEST(ScreenPortalFit, OnlyAPictureOfTheDesktopsShapeIsTheDesktop) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    bool interactive;
    PortalFit fit;
  };
  const Case cases[] = {
      {"quiet, the desktop's size", 1280, 800, false, PortalFit::Desktop},
      {"quiet, at scale 2", 2560, 1600, false, PortalFit::Desktop},
      {"quiet, at scale 1.25, rounded", 1600, 1001, false, PortalFit::Desktop},
      {"quiet, at half the size", 640, 400, false, PortalFit::Desktop},
      {"quiet, another shape", 421, 49, false, PortalFit::Unfit},
      {"interactive, the desktop's size", 1280, 800, true, PortalFit::Desktop},
      {"interactive, at scale 2", 2560, 1600, true, PortalFit::Desktop},
      {"interactive, a dragged area", 421, 49, true, PortalFit::Picked},
      {"interactive, a wide area at scale 2", 2000, 200, true, PortalFit::Picked},
      {"interactive, smaller but of the same shape", 640, 400, true, PortalFit::Picked},
  };
  for (const Case& c : cases) {
    RgbaImage picture;
    picture.width = c.width;
    picture.height = c.height;
    EXPECT_EQ(portal_fit(picture, c.interactive, 1280, 800), c.fit) << c.name;
  }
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
