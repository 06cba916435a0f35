#include "snip/capture.hpp"

#include "chat/window.hpp"
#include "core/locale.hpp"
#include "core/task_pool.hpp"
#include "platform/display.hpp"
#include "platform/screen_capture.hpp"
#include "snip/card.hpp"
#include "snip/session.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace tovel {
namespace {

// The window system may still be drawing the destroyed overlays.
constexpr auto kOverlaysGone = std::chrono::milliseconds(45);

std::uint32_t to_pixel(double value) {
  if (!(value > 0)) return 0;
  if (value >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

bool fraction(double v) { return v >= 0 && v <= 1; }  // false for NaN

bool valid_region(const Region& r) {
  return fraction(r.left) && fraction(r.top) && fraction(r.right) && fraction(r.bottom) && r.left < r.right &&
         r.top < r.bottom;
}

// A picture taken again from the screen, for a display that has no frozen
// one, provided the display is still where its overlay was.
std::optional<std::string> capture_again(Snips& snips, std::uint32_t id, const Region& region, RgbaImage& out) {
  std::this_thread::sleep_for(kOverlaysGone);
  ScreenDisplay current;
  if (auto failure = snip_display_now(id, current, "host.displayGone")) return failure;
  std::optional<ScreenDisplay> recorded;
  {
    std::lock_guard hold(snips.mutex);
    if (auto found = snips.displays.find(id); found != snips.displays.end()) recorded = found->second;
  }
  if (!recorded || !(*recorded == current)) return host_message("host.layoutChanged");
  SnipPixels pixels;
  if (auto failure = snip_area_pixels(region, current.width, current.height, pixels)) return failure;
  if (screen_capture_rect(current, pixels.x, pixels.y, pixels.width, pixels.height, out))
    return host_message("host.areaRead");
  return std::nullopt;
}

}  // namespace

ReadError read_value(const json& value, Region& out) {
  return RecordReader(value, "Region")
      .required("left", out.left)
      .required("top", out.top)
      .required("right", out.right)
      .required("bottom", out.bottom)
      .finish();
}

ReadError check_region_record(const json& value) {
  Region region;
  return read_value(value, region);
}

std::optional<std::string> snip_area_pixels(const Region& region, std::uint32_t width, std::uint32_t height,
                                            SnipPixels& out) {
  const Region& r = region;
  if (!valid_region(r)) return host_message("host.areaBad");
  // A fraction of a whole pixel comes back a hair off it, which must not
  // lose that pixel.
  constexpr double kHair = 1e-6;
  const std::uint32_t x0 = to_pixel(std::ceil(r.left * width - kHair));
  const std::uint32_t y0 = to_pixel(std::ceil(r.top * height - kHair));
  const std::uint32_t x1 = to_pixel(std::floor(r.right * width + kHair));
  const std::uint32_t y1 = to_pixel(std::floor(r.bottom * height + kHair));
  if (x1 <= x0 || y1 <= y0) return host_message("host.areaSmall");
  out = {x0, y0, x1 - x0, y1 - y0};
  return std::nullopt;
}

std::optional<std::string> snip_region_on_display(const Region& region, const DisplayRect& overlay,
                                                  const ScreenDisplay& display, Region& out) {
  if (!valid_region(region) || display.width == 0 || display.height == 0) return host_message("host.areaBad");
  const auto along = [](double fraction, std::int64_t start, std::uint32_t length, std::int64_t origin,
                        std::uint32_t extent) {
    return std::clamp((start - origin + fraction * length) / extent, 0.0, 1.0);
  };
  out = {along(region.left, overlay.x, overlay.width, display.left, display.width),
         along(region.top, overlay.y, overlay.height, display.top, display.height),
         along(region.right, overlay.x, overlay.width, display.left, display.width),
         along(region.bottom, overlay.y, overlay.height, display.top, display.height)};
  if (!(out.left < out.right && out.top < out.bottom)) return host_message("host.areaSmall");
  return std::nullopt;
}

std::optional<std::string> snip_window_display(std::string_view label, std::uint64_t generation,
                                               std::uint32_t& display) {
  const std::string prefix = "snip-" + std::to_string(generation) + "-";
  if (!label.starts_with(prefix) || label.size() == prefix.size()) return host_message("host.snipClosed");
  std::string_view rest = label.substr(prefix.size());
  if (rest.front() == '+') rest.remove_prefix(1);
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) return host_message("host.snipClosed");
  display = id;
  return std::nullopt;
}

namespace {

// snip_capture_area, leaving in `chat` the chat record it took over (its
// draft handed on), which says what a failed chat snip must restore.
std::optional<std::string> capture_area(App& app, std::uint64_t generation, const Region& drawn,
                                        std::uint32_t display, std::optional<SnipChat>& chat) {
  Snips& snips = app.state<Snips>();
  std::optional<RgbaImage> frozen;
  std::optional<ScreenDisplay> opened_on;
  std::vector<std::string> labels;
  {
    std::lock_guard hold(snips.mutex);
    if (snips.generation != generation || snips.labels.empty()) return std::nullopt;
    snips.active = false;
    chat.swap(snips.chat);
    if (auto found = snips.frozen.find(display); found != snips.frozen.end()) frozen = std::move(found->second);
    if (auto found = snips.displays.find(display); found != snips.displays.end()) opened_on = found->second;
    snips.frozen.clear();
    labels.swap(snips.labels);
  }
  // A window manager that keeps windows off a panel puts the overlay below
  // it, wherever it was asked to stand: the area is where the overlay really
  // is, measured before it goes.
  DisplayRect overlay;
  std::optional<std::string> unmeasured;
  run_on_main([&] { unmeasured = display_window_inner_rect(snip_label(generation, display), overlay); });
  snip_destroy_windows(labels);
  if (unmeasured) return host_message("host.snipClosed");
  if (!opened_on) return host_message("host.displayGone");
  Region region;
  if (auto failure = snip_region_on_display(drawn, overlay, *opened_on, region)) return failure;

  RgbaImage picture;
  if (frozen) {
    SnipPixels p;
    if (auto failure = snip_area_pixels(region, frozen->width, frozen->height, p)) return failure;
    p.x = std::min(p.x, frozen->width);
    p.y = std::min(p.y, frozen->height);
    p.width = std::min(p.width, frozen->width - p.x);
    p.height = std::min(p.height, frozen->height - p.y);
    picture = crop_image(*frozen, p.x, p.y, p.width, p.height);
    frozen.reset();
  } else if (auto failure = capture_again(snips, display, region, picture)) {
    return failure;
  }

  if (chat) {
    snip_glasses(false);
    return attach_snip_to_chat(app, picture, std::move(chat->draft));
  }

  // The card goes where the display is now: the frozen picture outlives a
  // display unplugged since the snip began, and a card placed by the old
  // layout would open where no screen shows it.
  ScreenDisplay now;
  const std::optional<std::string> unplaced = snip_display_now(display, now, "host.displayGone");
  CardPlacement placement;
  {
    std::lock_guard hold(snips.mutex);
    if (snips.generation != generation) return std::nullopt;
    if (unplaced) return unplaced;
    if (!snips.displays.contains(display)) return host_message("host.displayGone");
    const double x = now.left, y = now.top, w = now.width, h = now.height;
    placement = {region.left * w + x, region.top * h + y, (region.right - region.left) * w,
                 (region.bottom - region.top) * h, x, y, w, h, now.scale};
  }
  return snip_card_open(app, generation, std::move(picture), placement);
}

}  // namespace

std::optional<std::string> snip_capture_area(App& app, std::uint64_t generation, const Region& region,
                                             std::uint32_t display) {
  std::optional<SnipChat> chat;
  return capture_area(app, generation, region, display, chat);
}

std::optional<std::string> snip_hand_picked(App& app, std::uint64_t generation, RgbaImage picture,
                                            const ScreenDisplay& display) {
  Snips& snips = app.state<Snips>();
  std::optional<SnipChat> chat;
  {
    std::lock_guard hold(snips.mutex);
    if (snips.generation != generation || !snips.active) return std::nullopt;
    snips.active = false;
    chat.swap(snips.chat);
  }
  if (chat) return attach_snip_to_chat(app, picture, std::move(chat->draft));
  const double width = std::min<double>(picture.width, display.width);
  const double height = std::min<double>(picture.height, display.height);
  const CardPlacement placement{display.left + (display.width - width) / 2,
                                display.top + (display.height - height) / 2,
                                width,
                                height,
                                double(display.left),
                                double(display.top),
                                double(display.width),
                                double(display.height),
                                display.scale};
  snip_glasses(true);
  return snip_card_open(app, generation, std::move(picture), placement);
}

std::optional<std::string> finish_snip(App& app, std::string_view label, std::uint64_t generation,
                                       const Region& region) {
  std::uint32_t display = 0;
  if (auto failure = snip_window_display(label, generation, display)) return failure;
  Snips& snips = app.state<Snips>();
  std::optional<SnipChat> chat;
  auto failure = spawn_blocking([&] { return capture_area(app, generation, region, display, chat); }).get();
  if (!failure) return std::nullopt;
  bool current = false;
  {
    std::lock_guard hold(snips.mutex);
    current = snips.generation == generation;
  }
  if (current) {
    (void)snip_close(app);
    snip_restore(app, chat);
    snip_show_failure(app, *failure);
  }
  return failure;
}

CommandResult cmd_finish_snip(CommandCall& call) {
  Region region;
  if (auto error = read_value(call.value("region"), region)) return CommandResult::failure(*error);
  if (auto failure = finish_snip(call.app, call.window, call.u64("generation"), region))
    return CommandResult::failure(*failure);
  return CommandResult::success();
}

}  // namespace tovel
