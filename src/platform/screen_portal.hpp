// The desktop's picture through its Screenshot portal, for the desktops whose
// X server cannot show it (a Wayland session, where XWayland holds only its
// own windows). Only GIO: the GTK screen layer and its tests share it.
#pragma once

#include "core/image.hpp"
#include "platform/screen_capture.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tovel {

// Refused: turned down after the user could have been asked; Unasked:
// turned down sooner than anyone answers a dialog. Unavailable: nothing
// serves the portal (or there is no session bus). Failed: the portal was
// there but handed over no picture: an answer without one, or a file that is
// not a picture. Late: no answer in time. Cancelled: the caller ended the
// wait.
enum class PortalAnswer { Taken, Refused, Unasked, Unavailable, Failed, Late, Cancelled };

struct PortalShot {
  PortalAnswer answer = PortalAnswer::Unavailable;
  RgbaImage picture;         // when Taken
  bool interactive = false;  // from the desktop's own dialog, where the user may pick a part of the screen
  std::string failure;       // what went wrong, in English, otherwise
};

// What the portal's picture is to a desktop of `desktop_width` by
// `desktop_height` X pixels. Desktop: the whole of it, perhaps at another
// scale (a desktop counting in logical pixels). Picked: the part of the
// screen the user picked in the desktop's dialog, which has another shape
// or is smaller. Unfit: a quiet answer of another shape, which stretched
// over the desktop would show the user something they did not see.
enum class PortalFit { Desktop, Picked, Unfit };
PortalFit portal_fit(const RgbaImage& picture, bool interactive, std::uint32_t desktop_width,
                     std::uint32_t desktop_height);

// The largest picture file read from the portal: room for an 8K desktop
// saved without compression.
inline constexpr std::uint64_t kMaxPortalPictureBytes = std::uint64_t{256} << 20;

// Asks the portal on the session bus for a picture of the whole desktop:
// quietly first, and once more with the desktop's own dialog when the quiet
// request is turned down so soon that no user can have been asked (a
// refusal that took longer is the user's answer). Blocks the calling thread until the desktop
// answers, the user included, within the limits of `wait` (its defaults
// without one), which also hears that the wait began and may end it; never
// call it on the main thread, whose loop it does not run. A request left
// unanswered is closed, which takes the desktop's dialog down where the
// desktop can. The answer is read only from a regular local file of at most
// kMaxPortalPictureBytes.
PortalShot portal_screenshot(CaptureWait* wait = nullptr);

// The rectangle at (x, y) of `width` by `height` in the coordinates of a
// desktop of `desktop_width` by `desktop_height`, cut from `picture`, the
// portal's picture of that desktop (PortalFit::Desktop), and scaled to
// `width` by `height` where the picture has another size.
std::optional<std::string> portal_crop(const RgbaImage& picture, std::uint32_t desktop_width,
                                       std::uint32_t desktop_height, std::uint32_t x, std::uint32_t y,
                                       std::uint32_t width, std::uint32_t height, RgbaImage& out);

}  // namespace tovel
