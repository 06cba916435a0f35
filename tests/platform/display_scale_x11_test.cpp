// The window scale read from the X server's resources, against a real X
// server (tests/own_display.sh gives each run its own).
#include "platform/display_scale_gtk.hpp"

#include <gtest/gtest.h>
// After gtest: Xlib defines None as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tovel {
namespace {

class ResourceScale : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    if (!display_) GTEST_SKIP() << "no X display";
    ::unsetenv("GDK_SCALE");
  }
  void TearDown() override {
    if (!display_) return;
    XDeleteProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER);
    XCloseDisplay(display_);
  }
  // The resources a desktop puts on the root window, as xrdb does.
  void set_resources(const std::string& text) {
    XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(display_, False);
  }
  Display* display_ = nullptr;
};

TEST_F(ResourceScale, TheDpiGivesTheScaleWhenNothingElseDoes) {
  const struct {
    const char* resources;
    std::optional<int> scale;
  } cases[] = {
      {"Xft.dpi:\t192\n", 2},
      {"Xft.antialias:\t1\nXft.dpi:\t288\n", 3},
      {"Xft.dpi:\t96\n", std::nullopt},
      {"Xft.dpi:\t120\n", std::nullopt},  // larger text, not a scale
      {"Xcursor.size:\t48\n", std::nullopt},
  };
  for (const auto& c : cases) {
    set_resources(c.resources);
    EXPECT_EQ(display_resource_scale(), c.scale) << c.resources;
  }
}

// The user's GDK_SCALE, and a settings manager's scale, come first.
TEST_F(ResourceScale, TheUsersScaleAndASettingsManagersComeFirst) {
  set_resources("Xft.dpi:\t192\n");
  ::setenv("GDK_SCALE", "1", 1);
  EXPECT_EQ(display_resource_scale(), std::nullopt);
  ::unsetenv("GDK_SCALE");

  const Window manager = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display_));
  XSetSelectionOwner(display_, XInternAtom(display_, selection.c_str(), False), manager, CurrentTime);
  XSync(display_, False);
  EXPECT_EQ(display_resource_scale(), std::nullopt);
  XDestroyWindow(display_, manager);
  XSync(display_, False);
  EXPECT_EQ(display_resource_scale(), 2) << "the manager went with its window";
}

}  // namespace
}  // namespace tovel
