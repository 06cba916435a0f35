#include "chat/bubble.hpp"

#include "brain/start.hpp"
#include "pets/bubble_position.hpp"
#include "chat/state.hpp"
#include "core/locale.hpp"
#include "platform/display.hpp"
#include "platform/shell_open.hpp"
#include "platform/window_focus.hpp"
#include "platform/window_style.hpp"
#include "core/url.hpp"
#include "shell/window_release.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace tovel {
namespace {

constexpr std::string_view kBubble = "bubble";

constexpr double kMinWidth = 240, kMaxWidth = 460;
constexpr double kMinHeight = 40, kMaxHeight = 650;
// Sizes between the limits and this are clamped, as a page measures its
// content and may overshoot; past it a size is no measurement at all.
constexpr double kBubbleSizeCeiling = 100000;

void set_intent(App& app, std::optional<BubbleIntent> intent) {
  Chat& chat = app.state<Chat>();
  std::lock_guard<std::mutex> hold(chat.intent_mutex);
  chat.bubble_intent = std::move(intent);
}

// Puts the bubble next to the pet and shows it. The window may take the
// focus only when it is to get it, so that a bubble that merely tells
// something never takes the user's typing away. Main thread.
std::optional<std::string> present_bubble(App& app, bool focus) {
  if (auto failure = place_bubble(app)) return failure;
  set_window_focusable(kBubble, focus);
  show_window(kBubble);
  cancel_hidden_release(kBubble);
  set_webview_memory_normal(kBubble);
  if (focus) focus_window(kBubble);
  return std::nullopt;
}

// Whether a hidden bubble stays for now: its borrower has it, a turn streams
// into its page (which alone follows the turn's token), or a snip that hid it
// may bring it back as it was.
bool bubble_kept(App& app) {
  if (bubble_borrowed(app)) return true;
  if (app.try_state<Chat>() && chat_busy(app)) return true;
  const BubbleSnipHooks* snip = app.try_state<BubbleSnipHooks>();
  return snip && snip->may_restore && snip->may_restore(app);
}

// Main thread.
void release_on_main(App& app) {
  App* bound = &app;
  release_when_left_hidden(kBubble, [bound] { return bubble_kept(*bound); });
}

// Makes the bubble from the window table's entry unless it exists; a
// hidden one's half minute starts again. Main thread.
std::optional<std::string> make_on_main(App& app) {
  if (window_exists(kBubble)) {
    if (!window_visible(kBubble)) release_on_main(app);
    return std::nullopt;
  }
  const WindowConfig* entry = nullptr;
  for (const WindowConfig& window : app.config().windows)
    if (window.label == kBubble) entry = &window;
  if (!entry) return std::nullopt;
  WindowConfig config = *entry;
  config.title = host_message("host.titleChat");
  if (auto failure = create_window(config)) return failure;
  set_window_shadow(kBubble, false);
  release_on_main(app);
  return std::nullopt;
}

}  // namespace

WindowConfig bubble_window_config() {
  WindowConfig bubble;
  bubble.label = std::string(kBubble);
  bubble.url = "index.html?bubble";
  bubble.width = 320;
  bubble.height = 140;
  bubble.resizable = false;
  bubble.transparent = true;
  bubble.composited = true;
  bubble.decorations = false;
  bubble.always_on_top = true;
  bubble.in_taskbar = false;
  bubble.visible = false;
  bubble.focused = false;
  bubble.accepts_drops = false;
  bubble.create_at_start = false;
  return bubble;
}

std::optional<std::string> create_bubble_window(App& app) {
  // Checked and created in one main-thread step, so that two callers cannot
  // both find it missing.
  std::optional<std::string> result;
  run_on_main([&] { result = make_on_main(app); });
  return result;
}

void release_bubble_when_left_hidden(App& app) {
  if (on_main_thread()) return release_on_main(app);
  App* bound = &app;
  post_main([bound] { release_on_main(*bound); });
}

void set_bubble_snip_hooks(App& app, BubbleSnipHooks hooks) { app.manage<BubbleSnipHooks>(std::move(hooks)); }

std::optional<std::string> show_bubble(App& app, const BubbleIntent& intent, bool focus) {
  if (auto failure = create_bubble_window(app)) return failure;
  if (!window_exists(kBubble)) return std::string("disabled");
  set_intent(app, intent);

  if (const BubbleBorrower* borrower = bubble_borrower(app); borrower && borrower->holds && borrower->holds(app)) {
    // The clipboard panel borrows the window: it stays as it is, and the
    // new content shows when the panel closes.
    if (borrower->keep_bubble) borrower->keep_bubble(app, focus);
    emit_to(kBubble, "bubble-open", intent);
    return std::nullopt;
  }

  std::optional<std::string> failure;
  run_on_main([&] {
    // A hidden bubble may have gone since it was made above; made again,
    // its page takes up the intent stored meanwhile.
    if (!(failure = make_on_main(app))) failure = present_bubble(app, focus);
  });
  if (failure) return failure;
  emit_to(kBubble, "bubble-open", intent);
  return std::nullopt;
}

std::optional<std::string> hide_bubble(App& app) {
  if (bubble_borrowed(app)) return std::nullopt;
  selection_generation.fetch_add(1);
  set_intent(app, std::nullopt);
  if (!window_exists(kBubble)) return std::nullopt;
  hide_window(kBubble);
  start_webview_memory_timer(kBubble);
  release_bubble_when_left_hidden(app);
  return std::nullopt;
}

void close_bubble_for_assistant_off(App& app) {
  hide_window(kBubble);
  release_bubble_when_left_hidden(app);
  if (Chat* chat = app.try_state<Chat>()) {
    std::lock_guard<std::mutex> hold(chat->intent_mutex);
    chat->bubble_intent.reset();
  }
}

std::optional<std::string> focus_bubble(App&) {
  if (!window_exists(kBubble)) return std::string("disabled");
  set_window_focusable(kBubble, true);
  focus_window(kBubble);
  return std::nullopt;
}

std::optional<std::string> size_bubble(App& app, double width, double height) {
  const auto measured = [](double size) { return std::isfinite(size) && size >= 0 && size <= kBubbleSizeCeiling; };
  if (!measured(width) || !measured(height)) return host_message("host.bubbleSizeBad");
  std::optional<std::string> failure;
  run_on_main([&] {
    if (bubble_borrowed(app) || !window_exists(kBubble)) return;
    double scale = 1.0;
    if ((failure = display_window_scale(kBubble, scale))) return;
    // The bubble has no frame, so its outer size is its inner size.
    const auto physical = [scale](double logical, double low, double high) {
      return static_cast<std::uint32_t>(std::lround(std::clamp(logical, low, high) * scale));
    };
    if ((failure = display_resize_window(kBubble, physical(width, kMinWidth, kMaxWidth),
                                         physical(height, kMinHeight, kMaxHeight))))
      return;
    failure = place_bubble(app);
  });
  return failure;
}

std::optional<BubbleIntent> bubble_intent(App& app) {
  Chat& chat = app.state<Chat>();
  std::lock_guard<std::mutex> hold(chat.intent_mutex);
  return chat.bubble_intent;
}

std::optional<std::string> open_chat(App& app, bool from_pet) {
  // While the bubble shows something, its page decides what a pet click means.
  if (from_pet && window_exists(kBubble) && window_visible(kBubble)) {
    emit_to(kBubble, "bubble-pet-click", nullptr);
    return std::nullopt;
  }
  selection_generation.fetch_add(1);
  if (window_exists("chat") && window_visible("chat")) {
    focus_window("chat");
    return std::nullopt;
  }
  return show_bubble(app, BubbleIntent{{"mode", "input"}, {"at", chat_now_ms()}}, true);
}

std::optional<std::string> open_bubble_link(std::string_view url) {
  const std::optional<Url> link = url_parse(url);
  if (!link) return host_message("host.badLink");
  if ((link->scheme != "http" && link->scheme != "https") || !link->host || link->host->empty())
    return host_message("host.webOnly");
  // "https://bank.example@elsewhere.example" reads as one site and opens
  // another; a link from a reply has no business carrying a login.
  if (!link->username.empty() || !link->password.empty()) return host_message("host.badLink");
  if (!shell_open_url(link->href())) return host_message("host.noBrowser");
  return std::nullopt;
}

bool hide_bubble_for_snip(App& app) {
  bool hidden = false;
  run_on_main([&] {
    if (!window_exists(kBubble) || !window_visible(kBubble)) return;
    hide_window(kBubble);
    hidden = !window_visible(kBubble);
    release_on_main(app);
  });
  return hidden;
}

void restore_bubble_after_snip(App& app) {
  run_on_main([&app] {
    if (window_exists(kBubble)) {
      cancel_hidden_release(kBubble);
      show_window(kBubble);
      focus_window(kBubble);
      return;
    }
    // It went after the snip that hid it had ended: made again beside the
    // pet, its page shows the intent the snip kept.
    if (make_on_main(app) || !window_exists(kBubble)) return;
    (void)present_bubble(app, true);
  });
}

CommandResult cmd_hide_bubble(CommandCall& call) { return CommandResult::outcome(hide_bubble(call.app)); }

CommandResult cmd_size_bubble(CommandCall& call) {
  return CommandResult::outcome(size_bubble(call.app, call.number("width"), call.number("height")));
}

CommandResult cmd_focus_bubble(CommandCall& call) { return CommandResult::outcome(focus_bubble(call.app)); }

CommandResult cmd_bubble_intent(CommandCall& call) {
  std::optional<BubbleIntent> intent = bubble_intent(call.app);
  return CommandResult::success(intent ? std::move(*intent) : json(nullptr));
}

CommandResult cmd_open_chat(CommandCall& call) {
  return CommandResult::outcome(open_chat(call.app, call.opt_bool("fromPet").value_or(false)));
}

CommandResult cmd_open_bubble_link(CommandCall& call) {
  return CommandResult::outcome(open_bubble_link(call.str("url")));
}

}  // namespace tovel
