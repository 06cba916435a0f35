// The Screenshot portal client against a stand-in portal of ours on a
// private session bus (ctest runs this under dbus-run-session with a bus
// that starts no services). Each test starts the stand-in with the answers
// it is to give and reads back the calls it heard.
#include "platform/screen_portal.hpp"

#include "platform/fake_portal_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tovel {
namespace {

FakePortal screenshot_portal(const std::string& answers, const std::string& picture) {
  return FakePortal("fake_desktop_portal.py", {"--answers", answers, "--picture", picture});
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

TEST_F(ScreenPortal, AQuietAnswerGivesThePicturesPixels) {
  FakePortal portal = screenshot_portal("0", picture_path());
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
    FakePortal portal = screenshot_portal(c.answers, picture_path());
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
    FakePortal portal = screenshot_portal("0", (dir_ / "gone.png").string());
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
