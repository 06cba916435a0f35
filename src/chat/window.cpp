#include "chat/window.hpp"

#include "brain/log.hpp"
#include "chat/bubble.hpp"
#include "chat/images.hpp"
#include "chat/state.hpp"
#include "brain/companion.hpp"
#include "core/json_atomic.hpp"
#include "core/json_io.hpp"
#include "core/locale.hpp"
#include "platform/display.hpp"
#include "platform/window_controls.hpp"
#include "platform/window_style.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"
#include "shell/window_release.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovel {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBubbleLabel = "bubble";
constexpr std::string_view kPetLabel = "pet";
constexpr const char* kPlaceFile = "chat-window.json";

constexpr double kChatMinWidth = 340, kChatMaxWidth = 640;
constexpr int kChatMinHeight = 360, kChatMaxHeight = 10000;
constexpr double kDefaultWidth = 400, kDefaultHeight = 640;
// How far the remembered corner may lie towards a monitor's edges and still
// leave enough of the window on it to grab.
constexpr std::int64_t kEdgeGrip = 80;
constexpr double kColumnMargin = 8;

constexpr auto kMoveSettle = 300ms;
constexpr auto kResizeWritePause = 1s;

ChatWindow& chat_window(App& app) { return app.state<ChatWindow>(); }

// A logical length times a scale, as whole physical pixels.
std::uint32_t physical(double length) {
  if (!(length > 0)) return 0;
  if (length >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(length);
}

std::uint32_t minus(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

bool near(double a, double b) { return std::abs(a - b) <= 0.5; }

// ---- chat-window.json ----

std::optional<std::filesystem::path> place_file(App& app) {
  State* state = app.try_state<State>();
  if (!state) return std::nullopt;
  return state->data_dir / kPlaceFile;
}

ReadError read_place(const json& value, Place& out) {
  std::optional<std::vector<std::int32_t>> pos;
  if (auto error = RecordReader(value, "Place")
                       .required("width", out.width)
                       .field("height", out.height)
                       .field("pos", pos)
                       .finish())
    return error;
  if (pos && pos->size() != 2) return invalid_length(pos->size(), "an array of length 2");
  if (pos) out.pos = std::pair{(*pos)[0], (*pos)[1]};
  return std::nullopt;
}

// The remembered place, or the default one when the file is missing or
// unusable: a damaged file must never keep the window from opening.
Place read_place_file(App& app) {
  Place place;
  std::string text;
  bool missing = false;
  json value;
  if (auto file = place_file(app); file && !read_whole_file(*file, text, missing) && !parse_json(text, value)) {
    Place read;
    if (!read_place(value, read)) place = read;
  }
  place.width = std::clamp(place.width, kChatMinWidth, kChatMaxWidth);
  return place;
}

ordered_json place_json(const Place& place) {
  ordered_json out = ordered_json::object();
  out["width"] = place.width;
  out["height"] = place.height ? ordered_json(*place.height) : ordered_json(nullptr);
  out["pos"] = place.pos ? ordered_json::array({place.pos->first, place.pos->second}) : ordered_json(nullptr);
  return out;
}

// ---- placement, main thread ----

// The remembered corner must lie on some monitor with room to spare towards
// its right and bottom edges, so that the window's header stays reachable.
bool corner_fits(std::pair<std::int32_t, std::int32_t> corner, const std::vector<DisplayMonitor>& monitors) {
  const std::int64_t x = corner.first, y = corner.second;
  for (const DisplayMonitor& monitor : monitors) {
    const DisplayRect& b = monitor.bounds;
    if (b.x - kEdgeGrip <= x && x < b.x + std::int64_t{b.width} - kEdgeGrip && b.y <= y &&
        y < b.y + std::int64_t{b.height} - kEdgeGrip)
      return true;
  }
  return false;
}

std::optional<std::string> place_at_corner(const Place& place) {
  double scale = 1.0;
  if (auto failure = display_window_scale(kChatLabel, scale)) return failure;
  // The window has no frame, so its outer size is its inner size.
  const double height = place.height.value_or(kDefaultHeight);
  if (auto failure = display_resize_window(kChatLabel, physical(place.width * scale), physical(height * scale)))
    return failure;
  const auto [x, y] = *place.pos;
  DisplayRect outer;
  if (!display_window_rect(kChatLabel, outer) && outer.x == x && outer.y == y) return std::nullopt;
  return display_move_window(kChatLabel, x, y);
}

// A column of the work area's full height along its right edge. The
// remembered height is not used: the column is as tall as the screen allows.
std::optional<std::string> place_in_column(const Place& place) {
  std::optional<DisplayMonitor> monitor;
  if (window_exists(kPetLabel))
    if (auto failure = display_window_monitor(kPetLabel, monitor)) return failure;
  std::optional<DisplayMonitor> primary;
  if (auto failure = display_primary_monitor(kChatLabel, primary)) return failure;
  if (!monitor) monitor = primary;
  if (!monitor) return std::nullopt;

  const DisplayRect& area = monitor->work;
  const double scale = monitor->scale;
  const std::uint32_t margin = physical(kColumnMargin * scale);
  const std::uint32_t width = std::min(physical(place.width * scale), minus(area.width, 2 * margin));
  const std::uint32_t height = minus(area.height, 2 * margin);
  if (auto failure = display_resize_window(kChatLabel, width, height)) return failure;
  const std::int64_t x = std::int64_t{area.x} + area.width - width - margin;
  const std::int64_t y = std::int64_t{area.y} + margin;
  return display_move_window(kChatLabel, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
}

std::optional<std::string> place_chat_window(App& app) {
  const Place place = load_chat_place(app);
  std::vector<DisplayMonitor> monitors;
  if (display_monitors(kChatLabel, monitors)) monitors.clear();
  if (place.pos && corner_fits(*place.pos, monitors)) return place_at_corner(place);
  return place_in_column(place);
}

std::optional<std::string> build_chat_window(App& app) {
  WindowConfig config = chat_window_config();
  for (const WindowConfig& window : app.config().windows)
    if (window.label == kChatLabel) config = window;
  config.title = host_message("host.titleChatWindow");
  config.always_on_top = chat_window(app).pinned.load();
  if (auto failure = create_window(config)) return failure;
  set_window_shadow(kChatLabel, true);
  return set_window_size_limits(kChatLabel, static_cast<int>(kChatMinWidth), kChatMinHeight,
                                static_cast<int>(kChatMaxWidth), kChatMaxHeight);
}

std::optional<std::string> present_chat_window(App& app) {
  if (!window_exists(kChatLabel))
    if (auto failure = build_chat_window(app)) return failure;
  // A visible window stays where the user has it; a hidden one comes back
  // where it was last left.
  if (!window_visible(kChatLabel))
    if (auto failure = place_chat_window(app)) return failure;
  if (auto failure = hide_bubble(app)) return failure;
  emit_to(kBubbleLabel, "bubble-panel-open", nullptr);
  show_window(kChatLabel);
  set_webview_memory_normal(kChatLabel);
  focus_window(kChatLabel);
  return std::nullopt;
}

// Visible, focused and showing the given view: the state in which a
// shortcut closes the window instead of opening it. Failed queries say no.
bool in_front(App& app, bool translations) {
  if (!window_exists(kChatLabel) || !window_visible(kChatLabel)) return false;
  bool focused = false;
  if (window_has_focus(kChatLabel, focused) || !focused) return false;
  return chat_window(app).translations_view.load() == translations;
}

// What the release of a hidden window waits for: nothing may run in it or
// wait for it, and nothing may have happened since the check was sent.
bool release_allowed(App& app) {
  ChatWindow& cw = chat_window(app);
  if (!window_exists(kChatLabel) || window_visible(kChatLabel)) return false;
  if (chat_busy(app) || chat_window_has_pending(app)) return false;
  return cw.generation.load() == cw.release_generation.load();
}

// Main thread, 300 ms after move number `move`.
void save_after_move(App& app, std::uint64_t move) {
  ChatWindow& cw = chat_window(app);
  if (cw.move_generation.load() != move) return;
  if (!window_exists(kChatLabel) || !window_visible(kChatLabel)) return;
  DisplayRect outer;
  double scale = 0;
  if (display_window_rect(kChatLabel, outer) || display_window_scale(kChatLabel, scale) || !(scale > 0)) return;

  load_chat_place(app);
  {
    std::lock_guard hold(cw.place_mutex);
    Place& place = *cw.place;
    const double height = outer.height / scale;
    const std::pair<std::int32_t, std::int32_t> pos{outer.x, outer.y};
    // A move never changes the width; only resizes do.
    if (place.pos == pos && place.height && near(*place.height, height)) return;
    place.height = height;
    place.pos = pos;
    cw.place_dirty = true;
  }
  save_chat_place(app);
}

}  // namespace

json pending_snip_json(const PendingSnipImage& snip) {
  json out{{"data", snip.data}, {"preview", snip.preview}};
  if (snip.draft_text) out["draftText"] = *snip.draft_text;
  return out;
}

WindowConfig chat_window_config() {
  WindowConfig chat;
  chat.label = std::string(kChatLabel);
  chat.url = "index.html?chat";
  chat.width = static_cast<int>(kDefaultWidth);
  chat.height = static_cast<int>(kDefaultHeight);
  chat.min_width = static_cast<int>(kChatMinWidth);
  chat.min_height = kChatMinHeight;
  chat.resizable = true;
  chat.transparent = true;
  chat.composited = true;
  chat.decorations = false;
  chat.always_on_top = true;
  chat.in_taskbar = false;
  chat.visible = false;
  chat.focused = true;
  chat.accepts_drops = true;
  chat.create_at_start = false;
  return chat;
}

std::optional<std::string> create_chat_window(App& app) {
  chat_window(app).generation.fetch_add(1);
  // One main-thread step, so that two callers cannot both build the window.
  std::optional<std::string> failure;
  run_on_main([&] { failure = present_chat_window(app); });
  return failure;
}

std::optional<std::string> show_chat_window(App& app) {
  ChatWindow& cw = chat_window(app);
  cw.generation.fetch_add(1);
  cw.translations_requested.store(false);
  cw.translations_view.store(false);
  if (auto failure = create_chat_window(app)) return failure;
  emit_to(kChatLabel, "chat-window-open", nullptr);
  return std::nullopt;
}

std::optional<std::string> hide_chat_window(App& app, bool return_to_bubble) {
  // The bubble went a while after the chat window took over from it: made
  // again when missing, unless there is none to make.
  if (return_to_bubble && !create_bubble_window(app) && window_exists(kBubbleLabel)) {
    const BubbleIntent intent{{"mode", "return-input"}, {"at", chat_now_ms()}};
    if (auto failure = show_bubble(app, intent, true)) return failure;
  }
  if (!window_exists(kChatLabel)) {
    save_chat_place(app);
    return std::nullopt;
  }
  hide_window(kChatLabel);
  start_chat_release_check(app);
  return std::nullopt;
}

void start_chat_release_check(App& app) {
  save_chat_place(app);
  if (window_exists(kChatLabel)) start_webview_memory_timer(kChatLabel);
  ChatWindow& cw = chat_window(app);
  App* bound = &app;
  start_release_check(app, std::string(kChatLabel), "chat-release-check", cw.generation, cw.release_generation,
                      [bound] { return chat_busy(*bound) || chat_window_has_pending(*bound); });
}

bool chat_window_has_pending(App& app) {
  ChatWindow& cw = chat_window(app);
  {
    std::lock_guard hold(cw.turn_mutex);
    if (cw.pending_turn) return true;
  }
  {
    std::lock_guard hold(cw.snip_mutex);
    if (cw.pending_snip) return true;
  }
  std::lock_guard hold(cw.files_mutex);
  return !cw.pending_files.empty();
}

void chat_window_release(App& app) {
  if (!release_allowed(app)) return;
  // The slots were found empty just now, so only the view flags go. A
  // hand-over may still arrive before the destruction runs; it advances the
  // generation, so look again on the main thread right before destroying.
  App* bound = &app;
  post_main([bound] {
    if (!release_allowed(*bound)) return;
    ChatWindow& cw = chat_window(*bound);
    cw.translations_requested.store(false);
    cw.translations_view.store(false);
    destroy_window(kChatLabel);
  });
}

std::optional<std::string> toggle_chat_window(App& app) {
  if (in_front(app, false)) {
    emit_to(kChatLabel, "chat-window-close", nullptr);
    return std::nullopt;
  }
  return show_chat_window(app);
}

std::optional<std::string> open_chat_translations(App& app) {
  if (in_front(app, true)) {
    emit_to(kChatLabel, "chat-window-close", nullptr);
    return std::nullopt;
  }
  return open_translations_view(app);
}

std::optional<std::string> open_translations_view(App& app) {
  ChatWindow& cw = chat_window(app);
  cw.generation.fetch_add(1);
  cw.translations_requested.store(true);
  cw.translations_view.store(true);
  if (auto failure = create_chat_window(app)) return failure;
  emit_to(kChatLabel, "chat-translations", nullptr);
  return std::nullopt;
}

bool take_translations_request(App& app) { return chat_window(app).translations_requested.exchange(false); }

std::optional<std::string> attach_files_to_chat(App& app, const std::vector<std::string>& paths,
                                                const std::vector<std::string>& held) {
  Companion* companion = app.try_state<Companion>();
  if (!companion) return std::string("disabled");
  {
    std::lock_guard hold(companion->settings_mutex);
    if (!companion->settings.enabled) return std::string("disabled");
  }
  if (paths.empty()) return host_message("host.noFileName");

  // Only files the pet holds may go: a page cannot name any other file.
  std::vector<std::string> wanted;
  for (const std::string& path : paths) {
    if (std::find(held.begin(), held.end(), path) == held.end()) return host_message("host.fileBad");
    if (std::find(wanted.begin(), wanted.end(), path) == wanted.end()) wanted.push_back(path);
  }

  ChatWindow& cw = chat_window(app);
  {
    std::lock_guard hold(cw.files_mutex);
    cw.generation.fetch_add(1);
    for (std::string& path : wanted)
      if (std::find(cw.pending_files.begin(), cw.pending_files.end(), path) == cw.pending_files.end())
        cw.pending_files.push_back(std::move(path));
  }
  cw.translations_requested.store(false);
  cw.translations_view.store(false);
  if (auto failure = show_chat_window(app)) return failure;
  emit_to(kChatLabel, "chat-files-attached", nullptr);
  return std::nullopt;
}

std::optional<std::string> attach_snip_to_chat(App& app, const RgbaImage& image,
                                               std::optional<std::string> draft_text) {
  std::string png;
  if (auto failure = capture_image_fit(image, png)) return failure;
  PendingSnipImage snip;
  snip.data = base64_encode(png);
  snip.preview = "data:image/png;base64," + snip.data;
  // A draft of blanks only is no draft; any other is handed over untrimmed.
  if (draft_text && !trim_white_space(*draft_text).empty()) snip.draft_text = std::move(draft_text);

  ChatWindow& cw = chat_window(app);
  cw.generation.fetch_add(1);
  {
    std::lock_guard hold(cw.snip_mutex);
    cw.pending_snip = std::move(snip);
  }
  if (auto failure = show_chat_window(app)) return failure;
  emit_to(kChatLabel, "chat-snip-attached", nullptr);
  return std::nullopt;
}

std::optional<std::string> open_chat_turn(App& app, std::int64_t topic, std::int64_t turn) {
  ChatWindow& cw = chat_window(app);
  cw.generation.fetch_add(1);
  {
    std::lock_guard hold(cw.turn_mutex);
    cw.pending_turn = std::pair{topic, turn};
  }
  return show_chat_window(app);
}

bool hide_chat_window_for_snip(App& app) {
  bool hidden = false;
  run_on_main([&] {
    if (!window_exists(kChatLabel) || !window_visible(kChatLabel)) return;
    hide_window(kChatLabel);
    hidden = !window_visible(kChatLabel);
  });
  if (hidden) chat_window(app).generation.fetch_add(1);
  return hidden;
}

void restore_chat_window_after_snip(App& app) {
  chat_window(app).generation.fetch_add(1);
  run_on_main([] {
    if (!window_exists(kChatLabel)) return;
    show_window(kChatLabel);
    set_webview_memory_normal(kChatLabel);
    focus_window(kChatLabel);
  });
}

void chat_window_resized(App& app) {
  DisplayRect outer;
  double scale = 0;
  if (display_window_rect(kChatLabel, outer) || display_window_scale(kChatLabel, scale) || !(scale > 0)) return;
  const double width = std::clamp(outer.width / scale, kChatMinWidth, kChatMaxWidth);
  const double height = outer.height / scale;

  ChatWindow& cw = chat_window(app);
  load_chat_place(app);
  bool write_now = false;
  {
    std::lock_guard hold(cw.place_mutex);
    Place& place = *cw.place;
    if (place.height && near(place.width, width) && near(*place.height, height)) return;
    place.width = width;
    place.height = height;
    cw.place_dirty = true;
    // A drag of the edge writes at most once a second; the next move, hide
    // or release check writes what is left.
    write_now = !cw.place_written_at || cw.clock->now() - *cw.place_written_at >= kResizeWritePause;
  }
  if (write_now) save_chat_place(app);
}

void schedule_chat_window_save(App& app) {
  const std::uint64_t move = chat_window(app).move_generation.fetch_add(1) + 1;
  App* bound = &app;
  timer_after(kMoveSettle, [bound, move] { save_after_move(*bound, move); });
}

Place load_chat_place(App& app) {
  ChatWindow& cw = chat_window(app);
  std::lock_guard hold(cw.place_mutex);
  if (!cw.place) {
    cw.place = read_place_file(app);
    cw.place_written_at.reset();
    cw.place_dirty = false;
  }
  return *cw.place;
}

void save_chat_place(App& app) {
  ChatWindow& cw = chat_window(app);
  std::lock_guard hold(cw.place_mutex);
  if (!cw.place || !cw.place_dirty) return;
  // A failed write is dropped: the place is written again when it changes.
  if (auto file = place_file(app)) (void)write_json_atomic(*file, place_json(*cw.place));
  cw.place_written_at = cw.clock->now();
  cw.place_dirty = false;
}

void companion_timing(App& app, std::string_view kind, std::int64_t at) {
  if (kind != "reaction" && kind != "translate-visible") return;
  const std::int64_t now = chat_now_ms();
  // A start a minute old or in the future is a clock step, not a slow pet:
  // not logged. Written so that no `at`, however far off, overflows the
  // subtraction.
  if (at > now || at < now - 59999) return;
  Companion* companion = app.try_state<Companion>();
  if (!companion) return;
  brain_log(companion->brain_dir / "logs", std::string(kind) + " " + std::to_string(now - at) + " ms");
}

// ---- commands ----

CommandResult cmd_open_chat_window(CommandCall& call) { return CommandResult::outcome(show_chat_window(call.app)); }

CommandResult cmd_hide_chat_window(CommandCall& call) {
  return CommandResult::outcome(hide_chat_window(call.app, call.opt_bool("returnToBubble").value_or(false)));
}

CommandResult cmd_pin_chat_window(CommandCall& call) {
  const bool on = call.boolean("on");
  // Kept also without a window: the next window is built with it.
  chat_window(call.app).pinned.store(on);
  if (!window_exists(kChatLabel)) return CommandResult::failure(host_message("host.panelClosed"));
  return CommandResult::outcome(set_window_keep_above(kChatLabel, on));
}

CommandResult cmd_chat_window_state(CommandCall& call) {
  ChatWindow& cw = chat_window(call.app);
  return CommandResult::success(json{{"pinned", cw.pinned.load()}, {"translations", cw.translations_view.load()}});
}

CommandResult cmd_chat_window_remember_view(CommandCall& call) {
  chat_window(call.app).translations_view.store(call.boolean("translations"));
  return CommandResult::success();
}

CommandResult cmd_chat_window_release(CommandCall& call) {
  chat_window_release(call.app);
  return CommandResult::success();
}

CommandResult cmd_take_pending_chat_files(CommandCall& call) {
  ChatWindow& cw = chat_window(call.app);
  std::vector<std::string> files;
  {
    std::lock_guard hold(cw.files_mutex);
    files.swap(cw.pending_files);
  }
  // The file drop handed them to the chat as the files the pet holds.
  return CommandResult::success(json(files));
}

CommandResult cmd_take_pending_snip_image(CommandCall& call) {
  ChatWindow& cw = chat_window(call.app);
  std::optional<PendingSnipImage> snip;
  {
    std::lock_guard hold(cw.snip_mutex);
    snip.swap(cw.pending_snip);
  }
  return CommandResult::success(snip ? pending_snip_json(*snip) : json(nullptr));
}

CommandResult cmd_take_chat_turn(CommandCall& call) {
  ChatWindow& cw = chat_window(call.app);
  std::optional<std::pair<std::int64_t, std::int64_t>> turn;
  {
    std::lock_guard hold(cw.turn_mutex);
    turn.swap(cw.pending_turn);
  }
  return CommandResult::success(turn ? json::array({turn->first, turn->second}) : json(nullptr));
}

CommandResult cmd_open_chat_turn(CommandCall& call) {
  return CommandResult::outcome(open_chat_turn(call.app, call.i64("topic"), call.i64("turn")));
}

CommandResult cmd_companion_timing(CommandCall& call) {
  companion_timing(call.app, call.str("kind"), call.i64("at"));
  return CommandResult::success();
}

CommandResult cmd_open_translations(CommandCall& call) {
  return CommandResult::outcome(open_translations_view(call.app));
}

CommandResult cmd_take_translations_request(CommandCall& call) {
  return CommandResult::success(take_translations_request(call.app));
}

}  // namespace tovel
