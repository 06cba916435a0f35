// The screens as a snip sees them: every display with its place, size and
// scale factor in physical pixels of the virtual desktop, and its pixels read
// back as RGBA. Callable from any thread; the window-system work itself runs
// on the main thread. A capture may wait for the desktop, and its user, to
// hand out the picture (a Wayland session): call the captures off the main
// thread, which they refuse there. Each call answers its failure as text.
#pragma once

#include "core/image.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// The failure texts of a refusal and of a desktop without the service.
inline constexpr std::string_view kScreenshotRefused = "the desktop refused the screenshot";
inline constexpr std::string_view kNoScreenshotPortal = "the desktop offers no screenshot portal";

// What a snip tells the user apart: a screen that cannot be read, the
// desktop (or its user) turning the picture down, a desktop without a
// screenshot service to ask, and a service that failed to hand a picture
// over (no answer, or an answer that is not a picture).
enum class CaptureFailureKind { Screen, Refused, NoPortal, PortalFailed };

struct CaptureFailure {
  CaptureFailureKind kind = CaptureFailureKind::Screen;
  std::string text;
};

struct ScreenDisplay {
  std::uint32_t id = 0;  // stable while the display stays connected
  double scale = 1.0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenDisplay&) const = default;
};

// Every connected display, in the window system's order.
std::optional<std::string> screen_displays(std::vector<ScreenDisplay>& out);

// The display's whole picture, `display.width` by `display.height`.
std::optional<std::string> screen_capture_display(const ScreenDisplay& display, RgbaImage& out);

// The whole picture of each of `displays`, taken together: a desktop that
// hands out one picture of all its displays is asked once. A display whose
// picture failed has no entry in `out`; the answer is the last failure.
// A desktop whose own dialog let the user pick a part of the screen instead
// hands over only that part: it goes to `picked`, with `out` left empty (a
// failure when `picked` is null).
std::optional<CaptureFailure> screen_capture_displays(const std::vector<ScreenDisplay>& displays,
                                                     std::map<std::uint32_t, RgbaImage>& out,
                                                     std::optional<RgbaImage>* picked = nullptr);

// The rectangle at (x, y) of `width` by `height`, relative to the display's
// top-left corner; it must lie inside the display.
std::optional<std::string> screen_capture_rect(const ScreenDisplay& display, std::uint32_t x, std::uint32_t y,
                                               std::uint32_t width, std::uint32_t height, RgbaImage& out);

namespace headless {

// The displays the fake screen reports, and what each shows: a display
// without a picture of its own shows screen_pattern.
void set_screen_displays(std::vector<ScreenDisplay> displays);
void set_screen_picture(std::uint32_t id, RgbaImage picture);
// The pattern of a display without a scripted picture: red = x mod 256,
// green = y mod 256, blue = id mod 256, opaque.
RgbaImage screen_pattern(const ScreenDisplay& display);
// Makes listing fail, or the captures of one display, with `text`.
void fail_screen_list(std::string text);
// The next captures of every display hand over `picture` as a part of the
// screen the user picked in the desktop's dialog; nothing: whole displays.
void set_screen_picked(std::optional<RgbaImage> picture);
void fail_screen_capture(std::uint32_t id, std::string text,
                         CaptureFailureKind kind = CaptureFailureKind::Screen);
// How many captures (whole or part) were made since the last reset.
std::size_t screen_captures();
// One display, id 1, 1920 by 1080 at (0, 0), scale 1; no failures.
void reset_screen();

}  // namespace headless

}  // namespace tovel
