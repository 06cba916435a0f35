#include "clipboard/panel.hpp"

#include "chat/bubble.hpp"
#include "clipboard/lock.hpp"
#include "clipboard/store.hpp"
#include "clipboard/watcher.hpp"
#include "core/locale.hpp"
#include "core/task_pool.hpp"
#include "pets/bubble_position.hpp"
#include "platform/desktop_session.hpp"
#include "platform/display.hpp"
#include "platform/window_controls.hpp"
#include "platform/window_focus.hpp"
#include "shell/window_release.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace tovel {
namespace {

constexpr std::string_view kClipPanelWindow = "bubble";

// Numbers are drawn before the slot is looked at, so a failed or repeated
// opening skips one; none is ever used twice in a run.
std::atomic<std::uint64_t> session_counter{1};

std::string failure_text() { return host_message("clip.failed"); }

std::string intent_mode(App& app) {
  std::optional<BubbleIntent> intent = bubble_intent(app);
  if (!intent || !intent->is_object()) return "";
  auto mode = intent->find("mode");
  return mode != intent->end() && mode->is_string() ? mode->get<std::string>() : "";
}

bool mode_has_field(std::string_view mode) {
  return mode == "chat" || mode == "input" || mode == "translate" || mode == "return-input" ||
         mode == "translate-input";
}

bool mode_wants_focus(std::string_view mode) { return mode == "input" || mode == "translate-input"; }

bool has_focus(std::string_view label) {
  if (!window_exists(label)) return false;
  bool focused = false;
  if (window_has_focus(label, focused)) return false;
  return focused;
}

std::optional<ClipPanel> panel_copy(Clipboard& clipboard) {
  std::lock_guard hold(clipboard.panel_lock);
  return clipboard.panel;
}

// The monitor the panel is centred on while the pet is hidden: the one under
// the pointer; with the pointer over none, the first of the list, not the
// nearest (the pet's rule). Main thread.
std::optional<DisplayMonitor> monitor_without_pet() {
  std::optional<DisplayMonitor> monitor;
  DisplayPoint pointer;
  if (display_monitor_for_pointer(kClipPanelWindow, monitor, &pointer)) {
    // The pointer cannot be read: the primary monitor, else the first.
    if (display_monitor_for_pointer(kClipPanelWindow, monitor)) return std::nullopt;
    return monitor;
  }
  const auto under = [&](const DisplayRect& r) {
    return r.x <= pointer.x && pointer.x < double(r.x) + r.width && r.y <= pointer.y &&
           pointer.y < double(r.y) + r.height;
  };
  std::vector<DisplayMonitor> monitors;
  if (monitor && !under(monitor->bounds) && !display_monitors(kClipPanelWindow, monitors) && !monitors.empty())
    monitor = monitors.front();
  return monitor;
}

// The scale the panel is drawn with: that of the monitor it is about to
// stand on, not of the one the bubble happens to be on now.
std::optional<double> panel_scale(const std::optional<DisplayMonitor>& alone) {
  if (alone) return alone->scale;
  std::optional<DisplayMonitor> pet;
  if (window_exists("pet") && !display_window_monitor("pet", pet) && pet) return pet->scale;
  double scale = 1.0;
  if (display_window_scale(kClipPanelWindow, scale)) return std::nullopt;
  return scale;
}

// Steps 12 to 14 of an opening, on the main thread. Without the pet and
// without any monitor the window stays where it is.
std::optional<std::string> present_panel(App& app, bool without_pet) {
  const std::optional<DisplayMonitor> alone = without_pet ? monitor_without_pet() : std::nullopt;
  const std::optional<double> scale = panel_scale(alone);
  if (!scale) return failure_text();
  const auto physical = [s = *scale](int logical) { return static_cast<std::uint32_t>(std::lround(logical * s)); };
  if (display_resize_window(kClipPanelWindow, physical(kClipPanelWidth), physical(kClipPanelHeight)))
    return failure_text();
  if (alone) {
    const DisplayRect& work = alone->work;
    auto [left, top] = clip_panel_position({work.x, work.y, work.width, work.height, alone->scale});
    if (display_move_window(kClipPanelWindow, left, top)) return failure_text();
  } else if (!without_pet) {
    if (auto failure = place_bubble(app)) return failure;
  }
  set_window_focusable(kClipPanelWindow, true);
  show_window(kClipPanelWindow);
  cancel_hidden_release(kClipPanelWindow);
  set_webview_memory_normal(kClipPanelWindow);
  focus_window(kClipPanelWindow);
  return std::nullopt;
}

std::optional<std::string> copy_text_own(const std::string& text) {
  if (text.find('\0') != std::string::npos) return failure_text();
  if (native_set_text_own(text.c_str()) != 1) return host_message("host.clipboardBusy");
  return std::nullopt;
}

// Puts the clip on the clipboard as the program's own write. The caller
// holds the process-wide clipboard lock.
std::optional<std::string> panel_copy_payload(const ClipPayload& payload) {
  if (const auto* text = std::get_if<ClipText>(&payload)) return copy_text_own(text->body);
  const std::string& png = std::get<ClipImage>(payload).png;
  std::optional<RgbaImage> pixels = clip_image_rgba(png);
  if (!pixels) return host_message("host.clipboardBusy");
  if (native_set_image_own(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), pixels->pixels.data(),
                           pixels->width, pixels->height) != 1)
    return host_message("host.clipboardBusy");
  return std::nullopt;
}

std::optional<std::string> copy_fallback(const ClipPayload& payload) {
  return spawn_blocking([&payload] {
           std::lock_guard hold(clipboard_lock());
           return panel_copy_payload(payload);
         })
      .get();
}

enum class PasteOutcome { Pasted, Copied, Failed };

// The native paste, with a copy in its place when the target cannot be
// reached (gone, or a window manager that would not bring it to the front).
// Blocking pool; the whole run holds the clipboard lock.
PasteOutcome paste_run(const ClipPayload& payload, native_window target) {
  std::lock_guard hold(clipboard_lock());
  int pasted = 0;
  if (const auto* text = std::get_if<ClipText>(&payload)) {
    // The helper takes NUL-terminated text; a clip that holds a NUL would
    // arrive cut, and a copy of it would be cut the same way.
    if (text->body.find('\0') != std::string::npos) return PasteOutcome::Failed;
    pasted = native_paste_text_plain(target, text->body.c_str());
  } else {
    const std::string& png = std::get<ClipImage>(payload).png;
    if (std::optional<RgbaImage> pixels = clip_image_rgba(png))
      pasted = native_paste_image(target, reinterpret_cast<const std::uint8_t*>(png.data()), png.size(),
                                  pixels->pixels.data(), pixels->width, pixels->height);
  }
  if (pasted == 1) return PasteOutcome::Pasted;
  return panel_copy_payload(payload) ? PasteOutcome::Failed : PasteOutcome::Copied;
}

std::optional<std::string> load_payload(App& app, std::int64_t id, std::optional<ClipPayload>& out) {
  const auto& path = app.state<Clipboard>().path;
  Database db;
  if (clip_db_open(path, db)) return failure_text();
  if (clip_payload(db, clip_media_folder(path), id, clip_now_ms(), out) || !out) return failure_text();
  return std::nullopt;
}

// Moves the clip to the top of the list; failures only leave it in place.
void touch(App& app, std::int64_t id) {
  Database db;
  if (clip_db_open(app.state<Clipboard>().path, db)) return;
  if (clip_touch_at(db, id, clip_now_ms())) return;
  if (db.changes() > 0) clip_emit(app, "clip-updated", nullptr);
}

// A copy in place of a paste: on success the clip is touched and the panel
// closes as after a paste.
std::optional<std::string> copy_and_close(App& app, const ClipPanel& panel, std::int64_t id,
                                          const ClipPayload& payload) {
  if (auto failure = copy_fallback(payload)) return failure;
  touch(app, id);
  return clip_close(app, panel.session);
}

// After a copy in place of a paste: the bubble tells the user the clip waits
// on the clipboard. Their next Ctrl+V is for the program they came from, so
// the note keeps no keyboard focus: a bubble that has it (the panel had it)
// is taken down first, which hands the focus back, and shown again without
// it; an X program the user came from is asked to the front too.
void tell_copied(App& app, bool back_to_x_program) {
  run_on_main([] {
    if (has_focus(kClipPanelWindow)) hide_window(kClipPanelWindow);
  });
  (void)show_bubble(app, json{{"mode", "note"}, {"text", host_message("clip.copiedPasteHint")}, {"at", clip_now_ms()}},
                    false);
  if (back_to_x_program) (void)native_restore_foreground();
}

// Before a paste into another program's X window on a Wayland session: the
// panel is taken down first and the front is given half a second to come
// back by itself. There the compositor hands the keyboard back to the window
// the user came from once the panel is gone, and often nothing else brings
// it there: sway's default turns every request to raise a window into a mark
// of urgency, and its X bridge undoes any focus that one X program sets on
// another's window.
void hand_back_keyboard(native_window target) {
  run_on_main([] { hide_window(kClipPanelWindow); });
  for (int look = 0; look < 50 && native_foreground_window() != target; ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The copy when keystrokes cannot reach the program the user came from.
std::optional<std::string> copy_and_tell(App& app, const ClipPanel& panel, std::int64_t id,
                                         const ClipPayload& payload) {
  if (auto failure = copy_and_close(app, panel, id, payload)) return failure;
  tell_copied(app, false);
  return std::nullopt;
}

CommandResult answer(std::optional<std::string> failure) {
  if (failure) return CommandResult::failure(std::move(*failure));
  return CommandResult::success();
}

}  // namespace

std::pair<std::int32_t, std::int32_t> clip_panel_position(const PanelMonitor& work) {
  const auto to_i32 = [](double value) {
    if (std::isnan(value)) return std::int32_t{0};
    return static_cast<std::int32_t>(std::clamp(std::round(value), double(std::numeric_limits<std::int32_t>::min()),
                                                double(std::numeric_limits<std::int32_t>::max())));
  };
  const double free_width = std::max(double(work.width) - kClipPanelWidth * work.scale, 0.0);
  const double free_height = std::max(double(work.height) - kClipPanelHeight * work.scale, 0.0);
  return {to_i32(work.x + free_width / 2), to_i32(work.y + free_height / 3)};
}

std::optional<std::string> clip_open(App& app, bool from_shortcut) {
  Clipboard* state = app.try_state<Clipboard>();
  if (!state) return failure_text();
  Clipboard& clipboard = *state;
  if (create_bubble_window(app) || !window_exists(kClipPanelWindow)) return failure_text();
  const std::string mode = intent_mode(app);

  ClipPanel next;
  if (from_shortcut) {
    for (std::string_view label : {"bubble", "chat", "nesto"}) {
      if (label == kClipPanelWindow && !mode_has_field(mode)) continue;
      if (has_focus(label)) {
        next.return_to = std::string(label);
        break;
      }
    }
  }
  next.without_pet = !(window_exists("pet") && window_visible("pet"));
  next.session = session_counter.fetch_add(1);
  next.target = native_target_window(next.return_to ? 1 : 0);
  // The pet's menu puts the pet in front: the user came from the program
  // they were in before it, unless that was one the X server does not know.
  next.target_in_front = next.target != 0 && next.target == native_came_from();
  next.foreground_changes = native_foreground_changes();
  next.bubble_shown = window_visible(kClipPanelWindow);
  next.bubble_focusable = has_focus(kClipPanelWindow) || mode_wants_focus(intent_mode(app));
  DisplayRect rect;
  std::optional<std::string> size_error;
  run_on_main([&] { size_error = display_window_rect(kClipPanelWindow, rect); });
  if (size_error) return failure_text();
  next.bubble_width = rect.width;
  next.bubble_height = rect.height;

  std::uint64_t session = 0;
  bool without_pet = false;
  {
    std::lock_guard hold(clipboard.panel_lock);
    if (!clipboard.panel) clipboard.panel = next;
    session = clipboard.panel->session;
    without_pet = clipboard.panel->without_pet;
  }

  std::optional<std::string> failure;
  run_on_main([&] { failure = present_panel(app, without_pet); });
  if (failure) {
    (void)clip_close(app, session);
    return failure;
  }
  emit_to(kClipPanelWindow, "clip-open", json{{"id", session}});
  return std::nullopt;
}

std::optional<std::string> clip_close(App& app, std::uint64_t session) {
  Clipboard* state = app.try_state<Clipboard>();
  if (!state) return std::nullopt;
  Clipboard& clipboard = *state;
  ClipPanel closed;
  {
    std::lock_guard hold(clipboard.panel_lock);
    if (!clipboard.panel || clipboard.panel->session != session) return std::nullopt;
    closed = *clipboard.panel;
    clipboard.panel.reset();
  }
  if (!window_exists(kClipPanelWindow)) return failure_text();

  std::optional<std::string> failure;
  run_on_main([&] {
    if (!closed.bubble_shown) {
      hide_window(kClipPanelWindow);
      start_webview_memory_timer(kClipPanelWindow);
      release_bubble_when_left_hidden(app);
    }
    if (display_resize_window(kClipPanelWindow, closed.bubble_width, closed.bubble_height)) {
      failure = failure_text();
      return;
    }
    set_window_focusable(kClipPanelWindow, closed.bubble_focusable);
    failure = place_bubble(app);
  });
  if (failure) return failure;
  emit_to(kClipPanelWindow, "clip-closed", json{{"id", session}});
  return std::nullopt;
}

std::optional<std::string> clip_toggle(App& app) {
  if (std::optional<std::uint64_t> session = clip_panel_session(app)) return clip_close(app, *session);
  return clip_open(app, true);
}

std::optional<std::uint64_t> clip_panel_session(App& app) {
  Clipboard* clipboard = app.try_state<Clipboard>();
  if (!clipboard) return std::nullopt;
  std::lock_guard hold(clipboard->panel_lock);
  if (!clipboard->panel) return std::nullopt;
  return clipboard->panel->session;
}

bool clip_panel_is_open(App& app) { return clip_panel_session(app).has_value(); }

bool clip_panel_without_pet(App& app) {
  Clipboard* clipboard = app.try_state<Clipboard>();
  if (!clipboard) return false;
  std::lock_guard hold(clipboard->panel_lock);
  return clipboard->panel && clipboard->panel->without_pet;
}

BubbleBorrower clip_bubble_borrower() {
  return {
      .away_from_pet = clip_panel_without_pet,
      .size = [](App& app) -> std::optional<std::pair<int, int>> {
        if (!clip_panel_is_open(app)) return std::nullopt;
        return std::pair{kClipPanelWidth, kClipPanelHeight};
      },
      .holds = clip_panel_is_open,
      .keep_bubble = clip_panel_keep_bubble,
  };
}

void clip_panel_keep_bubble(App& app, bool focus) {
  Clipboard* clipboard = app.try_state<Clipboard>();
  if (!clipboard) return;
  std::lock_guard hold(clipboard->panel_lock);
  if (!clipboard->panel) return;
  clipboard->panel->bubble_shown = true;
  clipboard->panel->bubble_focusable = focus;
}

CommandResult cmd_clip_open(CommandCall& call) { return answer(clip_open(call.app, false)); }

CommandResult cmd_clip_close(CommandCall& call) { return answer(clip_close(call.app, call.u64("session"))); }

CommandResult cmd_clip_session(CommandCall& call) {
  std::optional<std::uint64_t> session = clip_panel_session(call.app);
  return CommandResult::success(session ? json{{"id", *session}} : json(nullptr));
}

CommandResult cmd_clip_paste(CommandCall& call) {
  App& app = call.app;
  const std::uint64_t session = call.u64("session");
  const std::int64_t id = call.i64("id");
  std::optional<ClipPanel> panel = panel_copy(app.state<Clipboard>());
  if (!panel || panel->session != session) return CommandResult::failure(failure_text());

  const std::int64_t changes = native_foreground_changes();
  const native_window current = native_target_window(0);
  native_window target = panel->target;
  std::optional<std::string> return_to = panel->return_to;
  // On a Wayland session the X server knows only its own clients: the last
  // of them is a safe target only when the user was in it, not when a native
  // Wayland program (which no keystroke of ours reaches) had the focus.
  bool reachable = !wayland_session() || panel->target_in_front;
  if (changes != panel->foreground_changes && current != 0) {
    // The user brought another program to the front after the panel opened.
    target = current;
    return_to.reset();
    reachable = true;
  } else if (!return_to && target == 0 && current != 0) {
    target = current;
  }

  std::optional<ClipPayload> payload;
  if (auto failure = load_payload(app, id, payload)) return CommandResult::failure(std::move(*failure));

  if (return_to == "bubble") {
    if (const auto* text = std::get_if<ClipText>(&*payload)) {
      // The page types it into its field and closes the panel itself.
      touch(app, id);
      emit_to(kClipPanelWindow, "clip-insert", json{{"session", session}, {"id", id}, {"text", text->body}});
      return CommandResult::success();
    }
    return answer(copy_and_close(app, *panel, id, *payload));
  }
  if (return_to) {
    if (!window_exists(*return_to)) return CommandResult::failure(failure_text());
    run_on_main([&] { focus_window(*return_to); });
  } else if (target == 0 || !reachable) {
    return answer(copy_and_tell(app, *panel, id, *payload));
  }

  const bool handed_back = !return_to && wayland_session();
  if (handed_back) hand_back_keyboard(target);
  const PasteOutcome outcome = spawn_blocking([&payload, target] { return paste_run(*payload, target); }).get();
  if (outcome == PasteOutcome::Failed) {
    // The panel shows why, where the user can try again.
    if (handed_back) run_on_main([] {
      show_window(kClipPanelWindow);
      focus_window(kClipPanelWindow);
    });
    return CommandResult::failure(host_message("clip.pasteFailed"));
  }
  touch(app, id);
  if (auto failure = clip_close(app, session)) return CommandResult::failure(std::move(*failure));
  if (outcome == PasteOutcome::Copied) {
    tell_copied(app, !return_to);
  } else if (handed_back && panel->bubble_shown) {
    // What the bubble showed before comes back, without taking the keys
    // from the program that was just pasted into.
    run_on_main([] {
      set_window_focusable(kClipPanelWindow, false);
      show_window(kClipPanelWindow);
    });
  }
  return CommandResult::success();
}

CommandResult cmd_clip_copy(CommandCall& call) {
  App& app = call.app;
  const std::optional<std::uint64_t> session = call.opt_u64("session");
  const std::int64_t id = call.i64("id");
  // The history page copies without a panel; the panel only for its own.
  const bool allowed = (call.window == "nesto" && !session) || (call.window == kClipPanelWindow && session);
  if (!allowed) return CommandResult::failure(failure_text());

  std::optional<ClipPayload> payload;
  if (auto failure = load_payload(app, id, payload)) return CommandResult::failure(std::move(*failure));
  Clipboard& clipboard = app.state<Clipboard>();
  std::optional<std::string> failure = spawn_blocking([&] {
                                         std::lock_guard panel_hold(clipboard.panel_lock);
                                         if (session && (!clipboard.panel || clipboard.panel->session != *session))
                                           return std::optional<std::string>(failure_text());
                                         std::lock_guard clip_hold(clipboard_lock());
                                         return panel_copy_payload(*payload);
                                       }).get();
  if (failure) return CommandResult::failure(std::move(*failure));
  touch(app, id);
  if (session) return answer(clip_close(app, *session));
  return CommandResult::success();
}

CommandResult cmd_clip_copy_text(CommandCall& call) {
  const std::string text = call.str("text");
  if (text.find('\0') != std::string::npos) return CommandResult::failure(failure_text());
  return answer(spawn_blocking([&text] {
                  std::lock_guard hold(clipboard_lock());
                  return copy_text_own(text);
                }).get());
}

}  // namespace tovel
