// The real display layer against a real X server. Needs a display (run it
// under xvfb-run; with GDK_SCALE=2 it checks the physical-pixel conversions)
// and is skipped without one. The test stands in for the shell: it owns one
// real GTK window labelled "pet".
#include "platform/display.hpp"

#include "core/app_runtime.hpp"
#include "platform/shell_gtk.hpp"

#include <gtest/gtest.h>
// After gtest: Xlib defines None as a macro.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace tovel {

namespace {
GtkWidget* pet_window = nullptr;
std::thread::id main_thread;
}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == main_thread; }

namespace gtk_shell {
GtkWidget* native_window(std::string_view label) { return label == "pet" ? pet_window : nullptr; }
}  // namespace gtk_shell

namespace {

class DisplayX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    static bool ready = gtk_init_check(nullptr, nullptr);
    ASSERT_TRUE(ready);
    main_thread = std::this_thread::get_id();
    pet_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(pet_window), FALSE);
    gtk_widget_set_size_request(pet_window, 160, 174);
    gtk_window_set_resizable(GTK_WINDOW(pet_window), FALSE);
    gtk_widget_realize(pet_window);
    scale_ = gtk_widget_get_scale_factor(pet_window);  // GDK_SCALE, 1 by default
  }
  void TearDown() override {
    if (pet_window) gtk_widget_destroy(pet_window);
    pet_window = nullptr;
  }

  // Runs the main loop until `done` holds or two seconds pass.
  template <class F>
  static bool settle(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      while (gtk_events_pending()) gtk_main_iteration();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::uint32_t scale_ = 1;
};

TEST_F(DisplayX11, OneMonitorWithTheScreensSize) {
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const auto width = static_cast<std::uint32_t>(DisplayWidth(x, DefaultScreen(x)));
  const auto height = static_cast<std::uint32_t>(DisplayHeight(x, DefaultScreen(x)));

  std::vector<DisplayMonitor> monitors;
  ASSERT_EQ(display_monitors("pet", monitors), std::nullopt);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].bounds, (DisplayRect{0, 0, width, height}));
  EXPECT_EQ(monitors[0].work, monitors[0].bounds);  // no window manager, no panels
  EXPECT_EQ(monitors[0].scale, scale_);

  std::optional<DisplayMonitor> primary;
  ASSERT_EQ(display_primary_monitor("pet", primary), std::nullopt);
  ASSERT_TRUE(primary);
  EXPECT_EQ(*primary, monitors[0]);

  std::optional<DisplayMonitor> holder;
  ASSERT_EQ(display_window_monitor("pet", holder), std::nullopt);
  EXPECT_EQ(holder, monitors[0]);
  double scale = 0;
  ASSERT_EQ(display_window_scale("pet", scale), std::nullopt);
  EXPECT_EQ(scale, scale_);
}

TEST_F(DisplayX11, MovesAndMeasuresTheWindowBeforeAndAfterMapping) {
  ASSERT_EQ(display_move_window("pet", 300, 200), std::nullopt);
  DisplayRect rect;
  ASSERT_EQ(display_window_rect("pet", rect), std::nullopt);
  EXPECT_EQ(rect, (DisplayRect{300, 200, 160 * scale_, 174 * scale_}));

  gtk_widget_show(pet_window);
  ASSERT_TRUE(settle([] { return gtk_widget_get_mapped(pet_window); }));
  ASSERT_EQ(display_resize_window("pet", 240, 260), std::nullopt);
  ASSERT_EQ(display_move_window("pet", 500, 400), std::nullopt);
  const bool placed = settle([&] {
    return !display_window_rect("pet", rect) && rect == DisplayRect{500, 400, 240, 260};
  });
  EXPECT_TRUE(placed) << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
}

TEST_F(DisplayX11, ReadsThePointer) {
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, 123, 456);
  XSync(x, False);
  DisplayPoint cursor;
  ASSERT_EQ(display_cursor("pet", cursor), std::nullopt);
  EXPECT_EQ(cursor.x, 123);
  EXPECT_EQ(cursor.y, 456);
}

TEST_F(DisplayX11, RefusesOtherThreadsAndUnknownWindows) {
  std::vector<DisplayMonitor> monitors;
  EXPECT_EQ(display_monitors("nesto", monitors), "window `nesto` not found");
  auto off_main = std::async(std::launch::async, [] {
    DisplayRect rect;
    return display_window_rect("pet", rect);
  });
  EXPECT_EQ(off_main.get(), "display calls must run on the main thread");
}

}  // namespace
}  // namespace tovel
