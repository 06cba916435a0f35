// The screens over GDK and Xlib. GDK lists the monitors in application pixels
// with an integer scale factor, so geometry is multiplied by the scale. Each
// monitor is named by its RandR output, an XID that stays the same while the
// output is connected; a server without RandR outputs falls back to the
// monitor's place in the list. Pixels are read from the root window with
// XGetImage under an error trap, so a rectangle the server refuses is a
// failure rather than the end of the process.
//
// XWayland's root window holds no picture of a Wayland desktop, so there,
// and wherever the root cannot be read, the picture comes from the
// desktop's Screenshot portal instead: one picture of the whole desktop,
// cut into the displays.
#include "platform/screen_capture.hpp"

#include "core/app_runtime.hpp"
#include "platform/desktop_session.hpp"
#include "platform/screen_portal.hpp"
#include "platform/shell_gtk.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <limits>

namespace tovel {
namespace {

// The capture functions compare a failure's text with this constant to decide whether to turn to
// the portal. A failure that must stay final therefore needs different words.
constexpr std::string_view kRootUnreadable = "the screen could not be read";

// Null when GDK has no default display or runs on another backend. The Xlib macros used further
// down are valid only for a display that passed this check.
GdkDisplay* x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return display;
}

// Must run on the main thread, which its caller arranges with run_on_main. A missing display
// returns before the list is cleared, so `out` then keeps what it held.
std::optional<std::string> list_on_main(std::vector<ScreenDisplay>& out) {
  GdkDisplay* display = x11_display();
  if (!display) return std::string("no X11 display is open");
  out.clear();
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    ScreenDisplay d;
    const XID output = GDK_IS_X11_MONITOR(monitor) ? gdk_x11_monitor_get_output(monitor) : 0;
    // The fallback counts from 1, so it never yields the 0 that means no output. It follows the
    // list index, so a skipped monitor leaves a gap in the numbers.
    d.id = output != 0 ? static_cast<std::uint32_t>(output) : static_cast<std::uint32_t>(i + 1);
    d.scale = scale;
    // Widened to 64 bits before multiplying, so the product cannot overflow an int. A monitor at x
    // 1920 with scale 2 starts at pixel 3840.
    d.left = gtk_shell::to_i32(std::int64_t{r.x} * scale);
    d.top = gtk_shell::to_i32(std::int64_t{r.y} * scale);
    d.width = gtk_shell::to_u32(std::int64_t{r.width} * scale);
    d.height = gtk_shell::to_u32(std::int64_t{r.height} * scale);
    out.push_back(d);
  }
  return std::nullopt;
}

// One channel of `pixel` under `mask`, scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // An empty mask has no lowest set bit: the shift would be the full width of the type, which is
  // undefined.
  if (mask == 0) return 0;
  // The mask gives both place and width: 0xf800 has shift 11 and 5 bits, so a pixel of 0xffff
  // gives 31.
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  // Wide channels keep their top 8 bits: a 10-bit 1023 is shifted by 2 and gives 255.
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  // Narrow channels are stretched so that their maximum becomes 255: with 5 bits, 31 gives 255 and
  // 16 gives 131.
  return static_cast<std::uint8_t>(value * 255 / ((1ul << bits) - 1));
}

void to_rgba(XImage* image, std::uint32_t width, std::uint32_t height, RgbaImage& out) {
  out.width = width;
  out.height = height;
  // The fill sets every alpha byte to opaque. The loops below write only the three colour bytes
  // and step over the fourth.
  out.pixels.assign(std::size_t{width} * height * 4, 255);
  // With these masks and the low byte first, a pixel lies in memory as blue, green, red and an
  // unused byte, so the bytes can be copied in swapped order. Every other layout takes the slower
  // path through XGetPixel and the masks.
  const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                      image->blue_mask == 0xff && image->byte_order == LSBFirst;
  std::uint8_t* to = out.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    if (direct) {
      // Rows are found by bytes_per_line rather than width times 4, because the server may pad
      // them.
      const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t{y} * image->bytes_per_line;
      for (std::uint32_t x = 0; x < width; ++x, to += 4, row += 4) {
        to[0] = row[2];
        to[1] = row[1];
        to[2] = row[0];
      }
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x, to += 4) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      to[0] = channel(pixel, image->red_mask);
      to[1] = channel(pixel, image->green_mask);
      to[2] = channel(pixel, image->blue_mask);
    }
  }
}

// Takes pixels of the whole X screen, not of one display, and must run on the main thread. `out`
// is written only once the read has succeeded.
std::optional<std::string> capture_on_main(std::int64_t x, std::int64_t y, std::uint32_t width, std::uint32_t height,
                                           RgbaImage& out) {
  GdkDisplay* display = x11_display();
  if (!display) return std::string("no X11 display is open");
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(xd);
  const std::int64_t root_width = DisplayWidth(xd, DefaultScreen(xd));
  const std::int64_t root_height = DisplayHeight(xd, DefaultScreen(xd));
  // XGetImage demands a rectangle that lies wholly inside the root window. The sums are 64-bit
  // because x and y are, so a huge width cannot wrap: x 1900 with width 100 ends at 2000 and is
  // refused on a 1920 pixel root.
  if (width == 0 || height == 0 || x < 0 || y < 0 || x + width > root_width || y + height > root_height)
    return std::string("the rectangle is outside the screen");
  gdk_x11_display_error_trap_push(display);
  XImage* image = XGetImage(xd, root, static_cast<int>(x), static_cast<int>(y), width, height, AllPlanes, ZPixmap);
  // The pop waits until the server's errors for the trapped request are known, so it has to come
  // before the result is judged. Each push needs its pop on every path.
  const int error = gdk_x11_display_error_trap_pop(display);
  if (!image || error != 0) {
    if (image) XDestroyImage(image);
    return std::string(kRootUnreadable);
  }
  to_rgba(image, width, height, out);
  XDestroyImage(image);
  return std::nullopt;
}

// Called only for answers other than Taken, so the default stands for a portal that failed in some
// other way.
CaptureFailureKind portal_failure_kind(PortalAnswer answer) {
  switch (answer) {
    case PortalAnswer::Refused:
      return CaptureFailureKind::Refused;
    case PortalAnswer::Unasked:
      return CaptureFailureKind::RefusedUnasked;
    case PortalAnswer::Unavailable:
      return CaptureFailureKind::NoPortal;
    case PortalAnswer::Late:
      return CaptureFailureKind::PortalLate;
    case PortalAnswer::Cancelled:
      return CaptureFailureKind::Cancelled;
    default:
      return CaptureFailureKind::PortalFailed;
  }
}

// The portal's picture of the whole desktop, and the size of the X screen
// whose coordinates the displays are given in.
std::optional<CaptureFailure> portal_desktop(RgbaImage& picture, std::uint32_t& width, std::uint32_t& height,
                                             PortalFit& fit, CaptureWait* wait) {
  // The desktop may put a question to the user first; the loop must not stop for it.
  if (on_main_thread()) return CaptureFailure{{}, "the desktop's screenshot is not awaited on the main thread"};
  // The lambda writes to locals of this frame and they are read right after, which relies on
  // run_on_main returning only once the lambda has run.
  std::optional<CaptureFailure> failure;
  run_on_main([&] {
    GdkDisplay* display = x11_display();
    if (!display) {
      failure = CaptureFailure{{}, "no X11 display is open"};
      return;
    }
    Display* xd = GDK_DISPLAY_XDISPLAY(display);
    width = gtk_shell::to_u32(DisplayWidth(xd, DefaultScreen(xd)));
    height = gtk_shell::to_u32(DisplayHeight(xd, DefaultScreen(xd)));
  });
  if (failure) return failure;
  // Runs on the calling thread, outside run_on_main, so the main loop keeps turning while the user
  // answers a dialog.
  PortalShot shot = portal_screenshot(wait);
  if (shot.answer != PortalAnswer::Taken) return CaptureFailure{portal_failure_kind(shot.answer), shot.failure};
  // A picture of the wrong shape is Unfit after a quiet request but Picked after a dialog. Picked
  // still counts as success here, so callers must look at `fit` before they cut the picture into
  // displays.
  fit = portal_fit(shot.picture, shot.interactive, width, height);
  if (fit == PortalFit::Unfit)
    return CaptureFailure{CaptureFailureKind::PortalFailed, "the portal's picture is not of the whole desktop"};
  picture = std::move(shot.picture);
  return std::nullopt;
}

constexpr std::string_view kOnlyPicked = "the desktop handed over only the part of the screen the user picked";

std::optional<std::string> portal_cut(const RgbaImage& desktop, std::uint32_t desktop_width,
                                      std::uint32_t desktop_height, const ScreenDisplay& display, std::uint32_t x,
                                      std::uint32_t y, std::uint32_t width, std::uint32_t height, RgbaImage& out) {
  // A negative origin would turn into a huge number in the unsigned casts below. Otherwise the
  // origin is added to the offset: x 100 on a display at left 1920 is desktop x 2020.
  if (display.left < 0 || display.top < 0) return std::string("the display is outside the screen");
  return portal_crop(desktop, desktop_width, desktop_height, static_cast<std::uint32_t>(display.left) + x,
                     static_cast<std::uint32_t>(display.top) + y, width, height, out);
}

std::optional<std::string> x_capture_rect(const ScreenDisplay& display, std::uint32_t x, std::uint32_t y,
                                          std::uint32_t width, std::uint32_t height, RgbaImage& out) {
  std::optional<std::string> result;
  RgbaImage image;
  run_on_main([&] {
    // The origin is widened first, since adding a signed and an unsigned 32-bit value would give
    // an unsigned result. A left of -100 plus x 50 stays -50 and is refused.
    result = capture_on_main(std::int64_t{display.left} + x, std::int64_t{display.top} + y, width, height, image);
  });
  if (!result) out = std::move(image);
  return result;
}

}  // namespace

// The list is built in a local, so `out` changes only on success.
std::optional<std::string> screen_displays(std::vector<ScreenDisplay>& out) {
  std::optional<std::string> result;
  std::vector<ScreenDisplay> list;
  run_on_main([&] { result = list_on_main(list); });
  if (!result) out = std::move(list);
  return result;
}

std::optional<std::string> screen_capture_rect(const ScreenDisplay& display, std::uint32_t x, std::uint32_t y,
                                               std::uint32_t width, std::uint32_t height, RgbaImage& out) {
  // Summed in 64 bits: x 4294967295 plus width 2 would otherwise wrap to 1 and pass. An empty
  // rectangle can pass here and is refused further down, by the root read or by the portal crop.
  if (std::uint64_t{x} + width > display.width || std::uint64_t{y} + height > display.height)
    return std::string("the rectangle is outside the display");
  if (!wayland_session()) {
    auto failure = x_capture_rect(display, x, y, width, height, out);
    // Only an unreadable root falls through to the portal; success and every other failure are
    // final.
    if (!failure || *failure != kRootUnreadable) return failure;
  }
  RgbaImage desktop;
  std::uint32_t desktop_width = 0, desktop_height = 0;
  PortalFit fit = PortalFit::Desktop;
  // Without a caller's wait, the portal request uses the default limits and cannot be cancelled
  // from outside.
  if (auto failure = portal_desktop(desktop, desktop_width, desktop_height, fit, nullptr)) return failure->text;
  if (fit == PortalFit::Picked) return std::string(kOnlyPicked);
  return portal_cut(desktop, desktop_width, desktop_height, display, x, y, width, height, out);
}

// A returned failure does not mean `out` is empty: displays that worked stay in it, and the
// failure is that of the last one that did not. When the user picked a part, `out` is empty and
// the picture goes to `picked`.
std::optional<CaptureFailure> screen_capture_displays(const std::vector<ScreenDisplay>& displays,
                                                     std::map<std::uint32_t, RgbaImage>& out,
                                                     std::optional<RgbaImage>* picked, CaptureWait* wait) {
  out.clear();
  std::optional<CaptureFailure> failure;
  bool through_portal = wayland_session();
  for (std::size_t i = 0; i < displays.size() && !through_portal; ++i) {
    RgbaImage picture;
    auto failed = x_capture_rect(displays[i], 0, 0, displays[i].width, displays[i].height, picture);
    if (!failed) {
      out.emplace(displays[i].id, std::move(picture));
    } else if (*failed == kRootUnreadable) {
      // Ends the loop, because one portal picture serves all the displays.
      through_portal = true;
    } else {
      failure = CaptureFailure{CaptureFailureKind::Screen, std::move(*failed)};
    }
  }
  if (!through_portal) return failure;
  // Drops what was already read from the root, so the whole set comes from the same picture.
  out.clear();
  RgbaImage desktop;
  std::uint32_t desktop_width = 0, desktop_height = 0;
  PortalFit fit = PortalFit::Desktop;
  if (auto failed = portal_desktop(desktop, desktop_width, desktop_height, fit, wait)) return failed;
  if (fit == PortalFit::Picked) {
    if (!picked) return CaptureFailure{CaptureFailureKind::PortalFailed, std::string(kOnlyPicked)};
    *picked = std::move(desktop);
    return std::nullopt;
  }
  // A failure from the root loop no longer counts, as every display is tried again from the
  // portal's picture.
  failure.reset();
  for (const ScreenDisplay& d : displays) {
    RgbaImage picture;
    if (auto failed = portal_cut(desktop, desktop_width, desktop_height, d, 0, 0, d.width, d.height, picture)) {
      failure = CaptureFailure{CaptureFailureKind::PortalFailed, std::move(*failed)};
      continue;
    }
    out.emplace(d.id, std::move(picture));
  }
  return failure;
}

std::optional<std::string> screen_capture_display(const ScreenDisplay& display, RgbaImage& out) {
  return screen_capture_rect(display, 0, 0, display.width, display.height, out);
}

}  // namespace tovel
