// The screens as a snip sees them: every display with its place, size and
// scale factor in physical pixels of the virtual desktop, and its pixels read
// back as RGBA. Callable from any thread; the window-system work itself runs
// on the main thread. A capture may wait for the desktop, and its user, to
// hand out the picture (a Wayland session): call the captures off the main
// thread, which they refuse there. Each call answers its failure as text.
#pragma once

#include "core/image.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// The failure texts of a refusal, of one that came before anyone could have
// been asked, of a desktop without the service, of a desktop that kept the
// request unanswered, and of a wait the caller ended.
inline constexpr std::string_view kScreenshotRefused = "the desktop refused the screenshot";
inline constexpr std::string_view kScreenshotUnasked = "the desktop refused the screenshot at once, without a dialog";
inline constexpr std::string_view kNoScreenshotPortal = "the desktop offers no screenshot portal";
inline constexpr std::string_view kScreenshotLate = "the desktop did not answer the screenshot request in time";
inline constexpr std::string_view kScreenshotCancelled = "the wait for the desktop's screenshot was cancelled";

// What a snip tells the user apart: a screen that cannot be read, the
// desktop's user turning the picture down, the desktop turning it down
// without asking anyone, a desktop without a screenshot service to ask, a
// service that failed to hand a picture over (an answer that is not one), a
// service that did not answer in time, and a wait ended by the caller.
enum class CaptureFailureKind { Screen, Refused, RefusedUnasked, NoPortal, PortalFailed, PortalLate, Cancelled };

// A capture that may wait on the desktop (its Screenshot portal, whose dialog
// may be open meanwhile) as its caller sees it: a word when the wait begins,
// a way to end it at once, and how long it may take. Shared between the
// capturing thread and whoever cancels; a capture without one keeps the
// limits below.
class CaptureWait {
 public:
  // Called once, on the capturing thread, when the desktop was asked and has
  // not answered within `note_after`: a desktop that answers at once is not
  // worth a word, one that shows a dialog is.
  std::function<void()> waiting;
  std::chrono::milliseconds note_after{500};
  // Called on the capturing thread as the desktop is asked again with its
  // own screenshot dialog, which it shows in the middle of the screen
  // (true), and once that request ended (false).
  std::function<void(bool open)> dialog;
  // A quiet request: the desktop's front end (xdg-desktop-portal) gives up on
  // its permission dialog after 25 s and then never answers, so its limit
  // and a margin.
  std::chrono::milliseconds quiet_patience{30'000};
  // A request with the desktop's own screenshot dialog, where the user picks
  // what to take and nothing on the desktop's side runs out.
  std::chrono::milliseconds dialog_patience{5 * 60'000};
  // A refusal sooner than this after the request came from no dialog: nobody
  // reads one and answers it that fast, while a desktop that answers by
  // itself does so within milliseconds.
  std::chrono::milliseconds unasked_within{1'000};

  // Any thread: ends the wait now. The capture answers Cancelled, and the
  // desktop's later answer is dropped.
  void cancel() {
    std::lock_guard hold(mutex_);
    cancelled_ = true;
    if (wake_) wake_();
  }
  bool cancelled() const {
    std::lock_guard hold(mutex_);
    return cancelled_;
  }
  // The capturing side: `wake` interrupts its wait when a cancel comes, under
  // this record's lock, so it must not block. False when the cancel came
  // already.
  bool arm(std::function<void()> wake) {
    std::lock_guard hold(mutex_);
    wake_ = std::move(wake);
    return !cancelled_;
  }
  void disarm() {
    std::lock_guard hold(mutex_);
    wake_ = nullptr;
  }

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> wake_;
};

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
// failure when `picked` is null). A wait on the desktop follows `wait`.
std::optional<CaptureFailure> screen_capture_displays(const std::vector<ScreenDisplay>& displays,
                                                     std::map<std::uint32_t, RgbaImage>& out,
                                                     std::optional<RgbaImage>* picked = nullptr,
                                                     CaptureWait* wait = nullptr);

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
