#include "snip/session.hpp"

#include "brain/client.hpp"
#include "brain/companion.hpp"
#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "chat/tips.hpp"
#include "chat/window.hpp"
#include "core/locale.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "platform/display.hpp"
#include "platform/screen_capture.hpp"
#include "shell/permissions.hpp"
#include "snip/capture.hpp"
#include "snip/card.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace tovel {
namespace {

// What a start waits after hiding a window, so that the frozen pictures do
// not show it fading out.
constexpr auto kHiddenSettle = std::chrono::milliseconds(150);

std::optional<std::string> screen_allowed(App& app) {
  if (!permission_prefs(app).screen) return std::string("screenPermissionOff");
  return std::nullopt;
}

// The switches and the shortcut text, read under the Companion's lock.
struct SnipSwitches {
  bool enabled = false;
  bool vision = false;
  std::string shortcut;
};

SnipSwitches read_snip_switches(App& app) {
  SnipSwitches out;
  Companion* companion = app.try_state<Companion>();
  if (!companion) return out;
  std::lock_guard hold(companion->settings_mutex);
  out.enabled = companion->settings.enabled;
  out.vision = companion->settings.vision;
  out.shortcut = trim_white_space(companion->settings.chatSnipShortcut);
  return out;
}

bool still_current(Snips& snips, std::uint64_t generation) {
  std::lock_guard hold(snips.mutex);
  return snips.generation == generation;
}

// Test hook, honoured only under --automation: TOVEL_TEST_PORTAL_PATIENCE_MS
// is how long a snip waits on the desktop's screenshot portal, so that a
// test of a desktop that never answers need not wait half a minute.
void patience_for_tests(App& app, CaptureWait& wait) {
  if (!app.config().automation) return;
  const char* text = std::getenv("TOVEL_TEST_PORTAL_PATIENCE_MS");
  if (!text || !*text) return;
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  if (*end != '\0' || ms <= 0) return;
  wait.quiet_patience = wait.dialog_patience = std::chrono::milliseconds(ms);
}

// The bubble's word that session `generation` waits on the desktop, with a
// way to cancel it; and its end, unless something else took its place. A
// chat snip that hid the bubble brings the bubble back when it ends without
// a picture: the word says so, and the chat then takes its place again.
void show_desktop_wait(App& app, std::uint64_t generation) {
  Snips& snips = app.state<Snips>();
  bool returns = false;
  {
    std::lock_guard hold(snips.mutex);
    if (snips.generation != generation) return;
    if (snips.chat && snips.chat->bubbleWasShown && !snips.chat->chatWasShown) {
      snips.chat->bubbleWaited = true;
      returns = true;
    }
  }
  json intent{{"mode", "snip-wait"}, {"generation", generation}, {"at", chat_now_ms()}};
  if (returns) intent["returns"] = true;
  (void)show_bubble(app, intent, false);
}

void end_desktop_wait(App& app, std::uint64_t generation) {
  const std::optional<BubbleIntent> shown = bubble_intent(app);
  if (shown && shown->is_object() && shown->value("mode", "") == "snip-wait" &&
      shown->value("generation", std::uint64_t{0}) == generation)
    (void)hide_bubble(app);
}

// Every display's picture for session `generation`, taken before any
// overlay exists so that none shows one. The desktop may keep them waiting
// (its dialog open): the bubble then says so, and a close of the session
// ends the wait. The word goes again when the wait is over, except for a
// card snip's failure, which takes its place.
std::optional<CaptureFailure> snip_freeze(App& app, std::uint64_t generation, bool chat_mode,
                                          const std::vector<ScreenDisplay>& displays,
                                          std::map<std::uint32_t, RgbaImage>& frozen,
                                          std::optional<RgbaImage>& picked) {
  Snips& snips = app.state<Snips>();
  auto wait = std::make_shared<CaptureWait>();
  patience_for_tests(app, *wait);
  bool noted = false;  // the capture calls back on this thread
  bool dialog = false;
  wait->waiting = [&app, &snips, &noted, &dialog, generation] {
    if (!still_current(snips, generation)) return;
    noted = true;
    if (!dialog) show_desktop_wait(app, generation);
  };
  // While the desktop's own dialog asks the user, in the middle of the
  // screen, it alone speaks: the word, above every window, would lie over
  // it, and so would a failure of an earlier snip still shown.
  wait->dialog = [&app, &snips, &dialog, generation](bool open) {
    dialog = open;
    if (!open || !still_current(snips, generation)) return;
    end_desktop_wait(app, generation);
    const std::optional<BubbleIntent> shown = bubble_intent(app);
    if (shown && shown->is_object() && shown->value("mode", "") == "error") (void)hide_bubble(app);
  };
  {
    std::lock_guard hold(snips.mutex);
    if (snips.generation != generation || !snips.active) return CaptureFailure{CaptureFailureKind::Cancelled, {}};
    snips.capture_wait = wait;
  }
  auto failure = screen_capture_displays(displays, frozen, &picked, wait.get());
  {
    std::lock_guard hold(snips.mutex);
    if (snips.capture_wait == wait) snips.capture_wait.reset();
  }
  const bool failed = frozen.empty() && !picked;
  const bool cancelled = failure && failure->kind == CaptureFailureKind::Cancelled;
  if (noted && (!failed || cancelled || chat_mode)) end_desktop_wait(app, generation);
  return failure;
}

WindowConfig overlay_config(std::uint64_t generation, std::uint32_t id, bool chat_mode) {
  WindowConfig config;
  config.label = snip_label(generation, id);
  config.url = "index.html?snip=" + std::to_string(generation) + (chat_mode ? "&mode=chat" : "");
  config.title = host_message("host.titleSnip");
  // A window manager may refuse the full-screen state to a window of fixed
  // size (mutter does, unless it is the size of all the displays together).
  config.resizable = true;
  config.visible = false;
  config.transparent = true;
  config.decorations = false;
  config.always_on_top = true;
  config.in_taskbar = false;
  config.focused = true;
  // The tint and the selection change under the pointer many times a second;
  // drawn without the compositor, each change was laid over the last one, so
  // that old boxes stayed and the tint darkened.
  config.composited = true;
  return config;
}

// Sizes, places and shows one overlay, then gives it the focus. It asks to
// cover its display in full: an ordinary window is kept off the desktop's
// panels, which the user could then not snip.
std::optional<std::string> show_overlay(const std::string& label, const ScreenDisplay& geometry) {
  std::optional<std::string> failure;
  run_on_main([&] {
    if (display_resize_window(label, geometry.width, geometry.height) ||
        display_move_window(label, geometry.left, geometry.top) || display_cover_monitor(label)) {
      failure = host_message("host.snipShow");
      return;
    }
    show_window(label);
    focus_window(label);
  });
  return failure;
}

}  // namespace

std::optional<std::string> snip_display_now(std::uint32_t id, ScreenDisplay& out, const char* missing) {
  std::vector<ScreenDisplay> displays;
  if (screen_displays(displays)) return host_message("host.displayDown");
  for (const ScreenDisplay& d : displays)
    if (d.id == id) {
      out = d;
      return std::nullopt;
    }
  return host_message(missing);
}

std::optional<std::string> snip_ask_can_see(App& app, bool& can_see) {
  can_see = false;
  Companion* companion = app.try_state<Companion>();
  if (!companion) return std::string("disabled");
  BrainClient brain;
  if (auto failure = companion_brain(*companion, brain)) return failure;
  const BrainResult answer = brain_request(brain, "visionInfo", json::object());
  if (!answer.ok) return answer.error;
  can_see = answer.value.is_object() && answer.value.value("canSee", json()) == json(true);
  return std::nullopt;
}

void snip_glasses(bool on) { emit_to("pet", "companion-glasses", json(on)); }

std::string snip_label(std::uint64_t generation, std::uint32_t display) {
  return "snip-" + std::to_string(generation) + "-" + std::to_string(display);
}

void snip_show_failure(App& app, const std::string& reason) {
  (void)show_bubble(app, json{{"mode", "error"}, {"reason", reason}, {"at", chat_now_ms()}}, false);
}

void snip_start(App& app) {
  tips_feature_used(app, "snip");
  App* bound = &app;
  std::thread([bound] { snip_run(*bound); }).detach();
}

void chat_snip_from_shortcut(App& app) {
  App* bound = &app;
  std::thread([bound] { chat_snip_run(*bound); }).detach();
}

void snip_run(App& app) {
  (void)snip_close(app);
  if (snip_card_prepare(app, false)) std::this_thread::sleep_for(kHiddenSettle);
  Snips& snips = app.state<Snips>();
  std::uint64_t generation = 0;
  {
    std::lock_guard hold(snips.mutex);
    snips.active = true;
    snips.chat.reset();
    generation = snips.generation;
  }
  auto failure = snip_open_windows(app, generation, false);
  if (!failure || !still_current(snips, generation)) return;
  (void)snip_close(app);
  snip_show_failure(app, *failure);
}

void chat_snip_run(App& app) {
  if (auto failure = chat_snip_begin(app, std::nullopt)) snip_show_failure(app, *failure);
}

std::optional<std::string> chat_snip_begin(App& app, std::optional<std::string> draft) {
  if (chat_busy(app)) return host_message("chat.stopFirst");
  const SnipSwitches switches = read_snip_switches(app);
  if (!(switches.enabled && switches.vision)) return std::string("disabled");
  bool can_see = false;
  if (auto failure = snip_ask_can_see(app, can_see)) return failure;
  if (!can_see) return std::string("vision");
  if (auto failure = screen_allowed(app)) return failure;

  tips_feature_used(app, "snip");
  (void)snip_close(app);
  const bool chat_hidden = hide_chat_window_for_snip(app);
  const bool bubble_hidden = hide_bubble_for_snip(app);
  const bool card_hidden = snip_card_prepare(app, true);
  if (chat_hidden || bubble_hidden || card_hidden) std::this_thread::sleep_for(kHiddenSettle);

  Snips& snips = app.state<Snips>();
  std::uint64_t generation = 0;
  {
    std::lock_guard hold(snips.mutex);
    snips.active = true;
    snips.chat = SnipChat{std::move(draft), chat_hidden, bubble_hidden};
    generation = snips.generation;
  }
  auto failure = snip_open_windows(app, generation, true);
  if (!failure) return std::nullopt;
  if (still_current(snips, generation)) snip_restore(app, snip_close(app));
  return failure;
}

std::optional<std::string> snip_open_windows(App& app, std::uint64_t generation, bool chat_mode) {
  if (auto failure = screen_allowed(app)) return failure;
  std::vector<ScreenDisplay> displays;
  if (screen_displays(displays)) return host_message("host.noDisplays");
  if (displays.empty()) return host_message("host.noDisplay");

  std::map<std::uint32_t, RgbaImage> frozen;
  std::optional<RgbaImage> picked;
  const auto failure = snip_freeze(app, generation, chat_mode, displays, frozen, picked);
  // The user already picked the area in the desktop's own dialog: asking
  // them to pick again on an overlay of the live desktop would cut from a
  // picture they cannot see.
  if (picked) return snip_hand_picked(app, generation, std::move(*picked), displays.front());
  if (frozen.empty()) {
    switch (failure ? failure->kind : CaptureFailureKind::Screen) {
      case CaptureFailureKind::Refused:
        return std::string("screenRefused");
      case CaptureFailureKind::RefusedUnasked:
        return std::string("screenRefusedUnasked");
      case CaptureFailureKind::NoPortal:
        return std::string("screenPortal");
      case CaptureFailureKind::PortalFailed:
        return std::string("screenPortalFailed");
      case CaptureFailureKind::PortalLate:
        return std::string("screenPortalLate");
      case CaptureFailureKind::Cancelled:
        return std::nullopt;  // the session was closed meanwhile
      case CaptureFailureKind::Screen:
        break;
    }
    return std::string("screenPermission");
  }

  Snips& snips = app.state<Snips>();
  {
    std::lock_guard hold(snips.mutex);
    if (snips.generation != generation || !snips.active) return std::nullopt;
    snips.frozen = std::move(frozen);
  }
  snip_glasses(true);

  for (const ScreenDisplay& d : displays) {
    ScreenDisplay geometry;
    if (auto failure = snip_display_now(d.id, geometry, "host.displayDown")) return failure;
    const WindowConfig config = overlay_config(generation, d.id, chat_mode);
    if (create_window(config)) return host_message("host.snipWindow");
    {
      std::unique_lock hold(snips.mutex);
      if (snips.generation != generation || !snips.active) {
        hold.unlock();
        destroy_window(config.label);
        return std::nullopt;
      }
      snips.labels.push_back(config.label);
      snips.displays[d.id] = geometry;
    }
    if (auto failure = show_overlay(config.label, geometry)) return failure;
  }
  return std::nullopt;
}

std::optional<SnipChat> snip_close(App& app) {
  Snips* snips = app.try_state<Snips>();
  if (!snips) return std::nullopt;
  std::optional<SnipChat> chat;
  std::vector<std::string> labels;
  std::shared_ptr<CaptureWait> waiting;
  {
    std::lock_guard hold(snips->mutex);
    ++snips->generation;
    snips->active = false;
    chat.swap(snips->chat);
    snips->displays.clear();
    snips->frozen.clear();
    labels.swap(snips->labels);
    waiting.swap(snips->capture_wait);
  }
  if (waiting) waiting->cancel();
  snip_destroy_windows(labels);
  snip_glasses(false);
  return chat;
}

void snip_restore(App& app, const std::optional<SnipChat>& chat) {
  if (!chat) return;
  if (chat->chatWasShown) {
    restore_chat_window_after_snip(app);
  } else if (chat->bubbleWaited) {
    (void)show_bubble(app, json{{"mode", "input"}, {"at", chat_now_ms()}}, true);
  } else if (chat->bubbleWasShown) {
    restore_bubble_after_snip(app);
  }
}

bool snip_may_restore_bubble(App& app) {
  Snips* snips = app.try_state<Snips>();
  if (!snips) return false;
  std::lock_guard hold(snips->mutex);
  return snips->chat && snips->chat->bubbleWasShown;
}

void cancel_snip(App& app, std::uint64_t generation) {
  if (!still_current(app.state<Snips>(), generation)) return;
  snip_restore(app, snip_close(app));
}

void snip_destroy_windows(const std::vector<std::string>& labels) {
  if (labels.empty()) return;
  run_on_main([&] {
    for (const std::string& label : labels)
      if (window_exists(label)) destroy_window(label);
  });
}

json chat_snip_status(App& app) {
  const SnipSwitches switches = read_snip_switches(app);
  std::string state = "ready";
  if (!switches.enabled) {
    state = "off";
  } else if (!switches.vision) {
    state = "vision-off";
  } else {
    bool can_see = false;
    if (snip_ask_can_see(app, can_see) || !can_see) state = "no-vision-model";
  }
  return json{{"state", state}, {"shortcut", switches.shortcut}};
}

CommandResult cmd_start_snip(CommandCall& call) {
  snip_start(call.app);
  return CommandResult::success();
}

CommandResult cmd_start_chat_snip(CommandCall& call) {
  App& app = call.app;
  std::optional<std::string> draft = call.opt_str("draftText");
  auto failure = spawn_blocking([&app, draft]() mutable { return chat_snip_begin(app, std::move(draft)); }).get();
  if (failure) return CommandResult::failure(*failure);
  return CommandResult::success();
}

CommandResult cmd_chat_snip_status(CommandCall& call) {
  App& app = call.app;
  try {
    return CommandResult::success(spawn_blocking([&app] { return chat_snip_status(app); }).get());
  } catch (const std::exception&) {
    return CommandResult::success(json{{"state", "off"}, {"shortcut", ""}});
  }
}

CommandResult cmd_cancel_snip(CommandCall& call) {
  cancel_snip(call.app, call.u64("generation"));
  return CommandResult::success();
}

}  // namespace tovel
