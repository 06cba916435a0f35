/*
 * Serves displays and pictures from memory, with no desktop behind them. The setters in the
 * headless namespace script the display list, the pictures and the failures, and the capture
 * functions answer from that one shared state under its mutex. Single, rectangle and multi-display
 * captures share one lookup, which counts the attempt, applies a scripted failure and checks the
 * picture's size. A picked picture replaces that lookup for multi-display captures only. What is
 * scripted stays in force until it is set again or the state is reset.
 */
#include "platform/screen_capture.hpp"

#include <map>
#include <mutex>

namespace tovel {
namespace {

struct FakeScreen {
  std::mutex mutex;
  std::vector<ScreenDisplay> displays;
  std::map<std::uint32_t, RgbaImage> pictures;
  std::optional<std::string> list_failure;
  std::map<std::uint32_t, CaptureFailure> capture_failures;
  std::optional<RgbaImage> picked;
  std::size_t captures = 0;

  FakeScreen() { reset(); }

  // The caller holds the mutex, except in the constructor, where nobody else can see the object
  // yet. Fields are reset one by one because a mutex cannot be assigned.
  void reset() {
    displays = {ScreenDisplay{1, 1.0, 0, 0, 1920, 1080}};
    pictures.clear();
    list_failure.reset();
    capture_failures.clear();
    picked.reset();
    captures = 0;
  }
};

FakeScreen& screen_fake() {
  // Never deleted, so it can still be used while other static objects are destroyed at exit.
  static FakeScreen* state = new FakeScreen;
  return *state;
}

// The display's current picture; the caller holds the mutex.
std::optional<std::string> picture_of(FakeScreen& s, const ScreenDisplay& display, RgbaImage& out) {
  // Counted before any check, so failed attempts count too.
  ++s.captures;
  if (auto failed = s.capture_failures.find(display.id); failed != s.capture_failures.end())
    return failed->second.text;
  const ScreenDisplay* current = nullptr;
  // Looks the display up in the current list by id, so a copy the caller kept fails once the
  // display is gone, and its size is taken from the list.
  for (const auto& d : s.displays)
    if (d.id == display.id) current = &d;
  if (!current) return std::string("the display is not connected");
  if (auto found = s.pictures.find(display.id); found != s.pictures.end()) {
    out = found->second;
  } else {
    out = headless::screen_pattern(*current);
  }
  // Catches a scripted picture of another size, such as 800x600 for a 1920x1080 display. `out` has
  // already been overwritten by then.
  if (out.width != current->width || out.height != current->height)
    return std::string("the picture does not match the display's size");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> screen_displays(std::vector<ScreenDisplay>& out) {
  auto& s = screen_fake();
  std::lock_guard lock(s.mutex);
  if (s.list_failure) return s.list_failure;
  out = s.displays;
  return std::nullopt;
}

std::optional<std::string> screen_capture_display(const ScreenDisplay& display, RgbaImage& out) {
  auto& s = screen_fake();
  std::lock_guard lock(s.mutex);
  return picture_of(s, display, out);
}

std::optional<CaptureFailure> screen_capture_displays(const std::vector<ScreenDisplay>& displays,
                                                     std::map<std::uint32_t, RgbaImage>& out,
                                                     std::optional<RgbaImage>* picked, CaptureWait*) {
  auto& s = screen_fake();
  std::lock_guard lock(s.mutex);
  out.clear();
  if (s.picked) {
    // Counts one capture for the whole set, while the loop below counts one for each display.
    ++s.captures;
    if (!picked) return CaptureFailure{CaptureFailureKind::PortalFailed, "only a part of the screen was handed over"};
    *picked = *s.picked;
    return std::nullopt;
  }
  std::optional<CaptureFailure> failure;
  for (const ScreenDisplay& d : displays) {
    RgbaImage picture;
    if (auto failed = picture_of(s, d, picture)) {
      // The lookup returns only text, so the kind is fetched again here. A failure nobody
      // scripted, such as a missing display, is reported as Screen.
      const auto scripted = s.capture_failures.find(d.id);
      failure = CaptureFailure{scripted != s.capture_failures.end() ? scripted->second.kind : CaptureFailureKind::Screen,
                               std::move(*failed)};
      continue;
    }
    out.emplace(d.id, std::move(picture));
  }
  return failure;
}

std::optional<std::string> screen_capture_rect(const ScreenDisplay& display, std::uint32_t x, std::uint32_t y,
                                               std::uint32_t width, std::uint32_t height, RgbaImage& out) {
  auto& s = screen_fake();
  std::lock_guard lock(s.mutex);
  RgbaImage whole;
  if (auto error = picture_of(s, display, whole)) return error;
  // Measured against the picture, whose size was just checked against the current list, not
  // against the caller's copy of the display.
  if (width == 0 || height == 0 || std::uint64_t{x} + width > whole.width || std::uint64_t{y} + height > whole.height)
    return std::string("the rectangle is outside the display");
  out = crop_image(whole, x, y, width, height);
  return std::nullopt;
}

namespace headless {

void set_screen_displays(std::vector<ScreenDisplay> displays) {
  auto& s = screen_fake();
  std::lock_guard lock(s.mutex);
  // Stored pictures are kept, so one whose display changes size here fails its next capture until
  // it is replaced.
  s.displays = std::move(displays);
}

void set_screen_picture(std::uint32_t id, RgbaImage picture) {
  auto& s = screen_fake();
  std::lock_guard lock(s.mutex);
  s.pictures[id] = std::move(picture);
}

// Each pixel tells where it came from: red is x, green is y and blue the display id, each cut to
// its low byte. At x 300, y 10 on display 1 the pixel is 44, 10, 1, 255.
RgbaImage screen_pattern(const ScreenDisplay& display) {
  RgbaImage image;
  image.width = display.width;
  image.height = display.height;
  image.pixels.resize(std::size_t{display.width} * display.height * 4);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < display.height; ++y)
    for (std::uint32_t x = 0; x < display.width; ++x) {
      image.pixels[i++] = static_cast<std::uint8_t>(x);
      image.pixels[i++] = static_cast<std::uint8_t>(y);
      image.pixels[i++] = static_cast<std::uint8_t>(display.id);
      image.pixels[i++] = 255;
    }
  return image;
}

void set_screen_picked(std::optional<RgbaImage> picture) {
  auto& s = screen_fake();
  std::lock_guard lock(s.mutex);
  s.picked = std::move(picture);
}

void fail_screen_list(std::string text) {
  auto& s = screen_fake();
  std::lock_guard lock(s.mutex);
  // Stays set until the reset; a later change of the display list does not clear it.
  s.list_failure = std::move(text);
}

void fail_screen_capture(std::uint32_t id, std::string text, CaptureFailureKind kind) {
  auto& s = screen_fake();
  std::lock_guard lock(s.mutex);
  s.capture_failures[id] = CaptureFailure{kind, std::move(text)};
}

std::size_t screen_captures() {
  auto& s = screen_fake();
  std::lock_guard lock(s.mutex);
  return s.captures;
}

void reset_screen() {
  auto& s = screen_fake();
  std::lock_guard lock(s.mutex);
  s.reset();
}

}  // namespace headless

}  // namespace tovel
