#include "shell/nesto_window.hpp"

#include "core/locale.hpp"
#include "shell/window_release.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace tovel {
namespace {

constexpr std::array<std::string_view, 5> kBlocks = {"pet", "memory", "reminders", "focus", "settings"};

// Events that decide what the page shows when it starts; while one waits,
// the page must not restore its last block first.
constexpr std::array<std::string_view, 6> kChoosingEvents = {"guide-open",     "pet-arrived",    "nesto-block",
                                                              "draft-arrived", "companion-open", "settings-section"};

// The settings sections that open_companion_page may open directly.
constexpr std::array<std::string_view, 3> kDirectSections = {"tools", "online", "access"};

// A page that never reports ready is shown this long after its window exists.
constexpr std::chrono::seconds kReadyFallback{3};

// Room kept for the window manager's title bar and borders, in logical
// pixels: the frame is not known before the window is mapped, and a
// decorated window is moved by its frame's corner.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Hands the queue to the page: shows and focuses a window that was loading,
// then emits every taken event in order, outside the lock.
void nesto_flush_events(App& app) {
  Nesto& nesto = app.state<Nesto>();
  std::vector<std::pair<std::string, json>> taken;
  bool was_loading;
  {
    std::lock_guard lock(nesto.queue_lock);
    was_loading = nesto.loading.exchange(false);
    taken.swap(nesto.queue);
  }
  if (was_loading && window_exists(kNestoLabel)) {
    show_window(kNestoLabel);
    focus_window(kNestoLabel);
  }
  for (auto& [event, payload] : taken) emit_to(kNestoLabel, event, payload);
}

// The monitor a new hub goes on: the one under the pointer, where the user
// has just asked for the hub.
std::optional<DisplayMonitor> monitor_for_new_hub() {
  std::optional<DisplayMonitor> monitor;
  if (display_monitor_for_pointer(kNestoLabel, monitor)) return std::nullopt;
  return monitor;
}

// Builds the hub window from its configuration entry, in the current
// language and at the place it had when it was last released, or where it
// fits its monitor when it has none.
std::optional<std::string> create_nesto_window(App& app) {
  const auto& windows = app.config().windows;
  auto entry = std::find_if(windows.begin(), windows.end(), [](const WindowConfig& w) { return w.label == kNestoLabel; });
  if (entry == windows.end()) return std::string("no nesto window in the config");
  WindowConfig config = *entry;
  config.title = host_message("host.nestoTitle");
  if (auto error = create_window(config)) return error;

  Nesto& nesto = app.state<Nesto>();
  std::optional<DisplayRect> place;
  bool maximized = false;
  {
    std::lock_guard lock(nesto.place_lock);
    place = nesto.place;
    maximized = nesto.maximized;
  }
  const bool placed_before = place.has_value();
  if (!place)
    if (std::optional<DisplayMonitor> monitor = monitor_for_new_hub()) place = nesto_first_place(*monitor, config);
  if (place) {
    display_resize_window(kNestoLabel, place->width, place->height);
    display_move_window(kNestoLabel, place->x, place->y);
  }
  // A hub the user left at its own size stays so, though it fills nearly
  // the whole screen; the window manager decides for a first one.
  if (placed_before) display_set_maximized(kNestoLabel, maximized);

  timer_after(kReadyFallback, [&app] {
    if (app.state<Nesto>().loading.load()) nesto_flush_events(app);
  });
  return std::nullopt;
}

// The creation, later on the main thread: never inside the request that
// asked for it, so the page's call is answered first. A hub whose page
// crashed too often is made anew, as a released one would be.
void open_nesto_later(App& app) {
  post_main([&app] {
    Nesto& nesto = app.state<Nesto>();
    if (window_page_lost(kNestoLabel)) destroy_window(kNestoLabel);
    if (auto error = create_nesto_window(app)) {
      std::fprintf(stderr, "nesto: %s\n", error->c_str());
      std::lock_guard lock(nesto.queue_lock);
      nesto.loading.store(false);  // the next opening tries again; the queue waits for it
    }
    nesto.opening.store(false);
  });
}

}  // namespace

DisplayRect nesto_first_place(const DisplayMonitor& monitor, const WindowConfig& config) {
  const double scale = monitor.scale > 0 ? monitor.scale : 1.0;
  const auto physical = [scale](int logical) { return static_cast<std::int64_t>(std::lround(logical * scale)); };
  // One side of the window: as configured where the work area has room for
  // it and its frame, else what room there is, but never below the minimum.
  const auto side = [&](std::uint32_t room, int wanted, int minimum, int frame) {
    const std::int64_t fits = std::int64_t{room} - physical(frame);
    return std::max(physical(minimum), std::min(physical(wanted), fits));
  };
  const DisplayRect& work = monitor.work;
  const std::int64_t width = side(work.width, config.width, config.min_width, kFrameWidth);
  const std::int64_t height = side(work.height, config.height, config.min_height, kFrameHeight);
  // Too big even so, it keeps its top-left corner (and its title bar) inside.
  const auto start = [](std::int32_t from, std::uint32_t room, std::int64_t outer) {
    return static_cast<std::int32_t>(from + std::max<std::int64_t>(0, (std::int64_t{room} - outer) / 2));
  };
  const auto length = [](std::int64_t v) { return static_cast<std::uint32_t>(std::max<std::int64_t>(1, v)); };
  return {start(work.x, work.width, width + physical(kFrameWidth)),
          start(work.y, work.height, height + physical(kFrameHeight)), length(width), length(height)};
}

bool nesto_queue_event(App& app, std::string_view event, json payload) {
  Nesto& nesto = app.state<Nesto>();
  std::lock_guard lock(nesto.queue_lock);
  if (!nesto.loading.load()) return false;
  nesto.queue.emplace_back(std::string(event), std::move(payload));
  return true;
}

void emit_to_nesto(App& app, std::string_view event, const json& payload) {
  if (nesto_queue_event(app, event, payload)) return;
  emit_to(kNestoLabel, event, payload);
}

void emit_after_nesto(App& app, std::string_view event, std::string_view text) {
  json payload = std::string(text);
  if (nesto_queue_event(app, event, payload)) return;
  emit_all(event, payload);
}

void emit_settings_error(App& app, std::string_view failure) {
  // The hub is opened first so that the text reaches a page that shows it.
  open_nesto_window(app);
  emit_after_nesto(app, "settings-error", host_message("host.settingsSave") + ": " + std::string(failure));
}

// The pages' own events (companion-open, nesto-block, skill-book-open,
// guide-open) go to every window, so a ready hub page already has them; only
// a hub that loads or is absent needs them kept. The listeners that call
// this wait for the shell to pass page events to the host.
void forward_to_nesto(App& app, bool hub_exists, std::string_view event, json payload) {
  Nesto& nesto = app.state<Nesto>();
  std::lock_guard lock(nesto.queue_lock);
  if (hub_exists && !nesto.loading.load()) return;
  nesto.queue.emplace_back(std::string(event), std::move(payload));
}

void listen_nesto_events(App& app) {
  for (const char* event : {"companion-open", "nesto-block", "skill-book-open", "guide-open"}) {
    app.listen_page_event(event, [name = std::string(event)](App& app, const std::string& text) {
      json payload = json::parse(text, nullptr, false);
      if (payload.is_discarded()) payload = nullptr;
      forward_to_nesto(app, window_exists(kNestoLabel), name, std::move(payload));
    });
  }
}

std::optional<std::string> open_nesto_window(App& app) {
  Nesto& nesto = app.state<Nesto>();
  nesto.generation.fetch_add(1);
  if (!window_exists(kNestoLabel) || window_page_lost(kNestoLabel)) {
    nesto.loading.store(true);
    if (!nesto.opening.exchange(true)) open_nesto_later(app);
    return std::nullopt;
  }
  if (nesto.loading.load()) return std::nullopt;  // the flush shows it
  // The shell's show and focus report no failures; a window that vanished
  // meanwhile simply stays absent until the next opening.
  show_window(kNestoLabel);
  set_webview_memory_normal(kNestoLabel);
  focus_window(kNestoLabel);
  return std::nullopt;
}

std::optional<std::string> last_nesto_block(App& app) {
  Nesto& nesto = app.state<Nesto>();
  {
    std::lock_guard lock(nesto.queue_lock);
    for (const auto& queued : nesto.queue)
      if (one_of(kChoosingEvents, queued.first)) return std::nullopt;
  }
  std::lock_guard lock(nesto.last_block_lock);
  return nesto.last_block;
}

void remember_nesto_block(App& app, std::string_view block) {
  if (!one_of(kBlocks, block)) return;
  Nesto& nesto = app.state<Nesto>();
  std::lock_guard lock(nesto.last_block_lock);
  nesto.last_block = std::string(block);
}

// ---- Commands ----

CommandResult cmd_open_nesto(CommandCall& call) {
  if (auto error = open_nesto_window(call.app)) return CommandResult::failure(*error);
  return CommandResult::success();
}

// Opens the hub on the assistant settings: on one of the sections that can
// be opened directly, else on the assistant itself.
CommandResult cmd_open_companion_page(CommandCall& call) {
  const bool history = call.boolean("history");
  const std::optional<std::string> section = call.opt_str("section");
  if (auto error = open_nesto_window(call.app)) return CommandResult::failure(*error);
  if (section && one_of(kDirectSections, *section))
    emit_to_nesto(call.app, "settings-section", *section);
  else
    emit_to_nesto(call.app, "companion-open", history);
  return CommandResult::success();
}

CommandResult cmd_nesto_ready(CommandCall& call) {
  nesto_flush_events(call.app);
  return CommandResult::success();
}

CommandResult cmd_nesto_last_block(CommandCall& call) {
  auto block = last_nesto_block(call.app);
  return CommandResult::success(block ? json(*block) : json(nullptr));
}

CommandResult cmd_nesto_remember_block(CommandCall& call) {
  remember_nesto_block(call.app, call.str("block"));
  return CommandResult::success();
}

}  // namespace tovel
