// The screen layer against a real X server. Needs a display of depth 24 (run
// it under xvfb-run; with GDK_SCALE=2 it checks that the geometry comes out
// in physical pixels) and is skipped without one. The test stands in for the
// shell: it is its own main thread.
#include "platform/screen_capture.hpp"

#include <gtest/gtest.h>
// After gtest: Xlib defines None as a macro.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace tovel {

bool on_main_thread() { return true; }
void run_on_main(std::function<void()> work) { work(); }

namespace {

class ScreenCaptureX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    static bool ready = gtk_init_check(nullptr, nullptr);
    ASSERT_TRUE(ready);
    x_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    if (DefaultDepth(x_, DefaultScreen(x_)) != 24) GTEST_SKIP() << "the test paints in 24-bit colour";
  }
  void TearDown() override {
    if (window_) XDestroyWindow(x_, window_);
    if (x_) XSync(x_, False);
  }

  // A window the window manager leaves alone: red, with a blue right half.
  void paint(int x, int y, unsigned width, unsigned height) {
    const Window root = DefaultRootWindow(x_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xff0000;
    window_ = XCreateWindow(x_, root, x, y, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    const Window half = XCreateSimpleWindow(x_, window_, static_cast<int>(width / 2), 0, width - width / 2, height, 0,
                                            0, 0x0000ff);
    XMapWindow(x_, half);
    XMapRaised(x_, window_);
    XSync(x_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server paints the backgrounds
  }

  static std::uint32_t rgb(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
    EXPECT_EQ(p[3], 255);
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }

  Display* x_ = nullptr;
  Window window_ = 0;
};

TEST_F(ScreenCaptureX11, OneDisplayInPhysicalPixels) {
  const int gdk_scale = std::max(1, gdk_monitor_get_scale_factor(gdk_display_get_monitor(gdk_display_get_default(), 0)));
  std::vector<ScreenDisplay> displays;
  ASSERT_EQ(screen_displays(displays), std::nullopt);
  ASSERT_EQ(displays.size(), 1u);
  const ScreenDisplay& d = displays[0];
  EXPECT_EQ(d.scale, gdk_scale);
  EXPECT_EQ(d.left, 0);
  EXPECT_EQ(d.top, 0);
  // GDK counts the screen in logical pixels; the root window has the real ones.
  EXPECT_EQ(d.width, static_cast<std::uint32_t>(DisplayWidth(x_, DefaultScreen(x_))));
  EXPECT_EQ(d.height, static_cast<std::uint32_t>(DisplayHeight(x_, DefaultScreen(x_))));
  EXPECT_NE(d.id, 0u);
  std::vector<ScreenDisplay> again;
  ASSERT_EQ(screen_displays(again), std::nullopt);
  EXPECT_EQ(again, displays);  // the id stays
}

TEST_F(ScreenCaptureX11, AWindowOfKnownColoursIsCapturedInPlace) {
  paint(100, 50, 60, 40);
  std::vector<ScreenDisplay> displays;
  ASSERT_EQ(screen_displays(displays), std::nullopt);
  ASSERT_FALSE(displays.empty());

  RgbaImage part;
  ASSERT_EQ(screen_capture_rect(displays[0], 98, 48, 64, 44, part), std::nullopt);
  ASSERT_EQ(part.width, 64u);
  ASSERT_EQ(part.height, 44u);
  ASSERT_EQ(part.pixels.size(), 64u * 44 * 4);
  EXPECT_EQ(rgb(part, 2, 2), 0xff0000u);    // the window's top-left pixel
  EXPECT_EQ(rgb(part, 31, 41), 0xff0000u);  // last red column, last row
  EXPECT_EQ(rgb(part, 32, 2), 0x0000ffu);   // first blue column
  EXPECT_EQ(rgb(part, 61, 41), 0x0000ffu);  // the window's bottom-right pixel
  EXPECT_NE(rgb(part, 1, 1), 0xff0000u);    // just outside it
  EXPECT_NE(rgb(part, 62, 42), 0x0000ffu);

  RgbaImage whole;
  ASSERT_EQ(screen_capture_display(displays[0], whole), std::nullopt);
  EXPECT_EQ(whole.width, displays[0].width);
  EXPECT_EQ(whole.height, displays[0].height);
  EXPECT_EQ(rgb(whole, 100, 50), 0xff0000u);
  EXPECT_EQ(rgb(whole, 159, 89), 0x0000ffu);
}

TEST_F(ScreenCaptureX11, ARectangleBeyondTheDisplayIsRefused) {
  std::vector<ScreenDisplay> displays;
  ASSERT_EQ(screen_displays(displays), std::nullopt);
  const ScreenDisplay& d = displays[0];
  RgbaImage out;
  EXPECT_NE(screen_capture_rect(d, d.width - 10, 0, 11, 10, out), std::nullopt);
  EXPECT_NE(screen_capture_rect(d, 0, d.height, 10, 1, out), std::nullopt);
  EXPECT_NE(screen_capture_rect(d, 0, 0, 0, 10, out), std::nullopt);
  // A display record that claims more than the screen holds.
  ScreenDisplay bigger = d;
  bigger.width += 100;
  EXPECT_NE(screen_capture_rect(bigger, d.width, 0, 50, 10, out), std::nullopt);
}

}  // namespace
}  // namespace tovel
