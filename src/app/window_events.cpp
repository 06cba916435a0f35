#include "app/window_events.hpp"

#include "pets/bubble_position.hpp"
#include "chat/window.hpp"
#include "clipboard/copy_twice.hpp"
#include "drop/commands.hpp"
#include "focus/clock.hpp"
#include "pets/library.hpp"
#include "shell/nesto_window.hpp"
#include "shell/page_drops.hpp"
#include "core/settings.hpp"
#include "shell/shortcuts.hpp"
#include "shell/tray.hpp"
#include "shell/window_release.hpp"
#include "snip/card.hpp"
#include "snip/session.hpp"

namespace tovel {
namespace {

// The pet's close button takes the pet off the desktop for good: the
// setting is saved first, and a failed save leaves the pet where it is.
void close_pet(App& app) {
  State& state = app.state<State>();
  if (auto failure = update_settings(state, [](Settings& s) { s.visible = false; })) {
    emit_settings_error(app, *failure);
    return;
  }
  refresh_pet_window(app);  // hides the pet and tells every page
}

void on_close_requested(App& app, const std::string& label) {
  if (label == "pet") {
    close_pet(app);
    return;
  }
  // Closing one overlay ends the snip on every display.
  if (label.size() >= 5 && label.starts_with("snip-")) {
    (void)snip_close(app);
    return;
  }
  if (label == kNestoLabel) {
    close_nesto_window(app);
    return;
  }
  hide_window(label);
  if (label == kSnipCardWindow) snip_card_closed(app);
  if (label == "chat") start_chat_release_check(app);
}

}  // namespace

void handle_window_event(App& app, const std::string& label, const WindowEvent& event) {
  lab_on_drag_drop(app, label, event);
  const bool close = event.kind == WindowEventKind::CloseRequested;
  const bool resized = event.kind == WindowEventKind::Resized || event.kind == WindowEventKind::ScaleChanged;
  const bool moved = event.kind == WindowEventKind::Moved;
  // The settings may have changed in the hub since the hook was switched.
  if (label == kNestoLabel && event.kind == WindowEventKind::Focused && event.focused) copy_twice_sync(app);
  // The bubble follows the pet, and keeps clear of the clock that the pet
  // window's layout placed above it just now. The bubble is anchored again
  // when its page sizes it.
  if ((label == "bubble" && resized) || (label == "pet" && (resized || moved))) (void)place_bubble(app);
  if (label == "chat" && window_exists("chat")) {
    if (resized) chat_window_resized(app);
    if (moved) schedule_chat_window_save(app);
  }
  // A shortcut recording left by closing the hub or switching away must not
  // leave the shortcuts switched off. Failures are not reported here.
  if (label == kNestoLabel && (close || (event.kind == WindowEventKind::Focused && !event.focused)))
    (void)refresh_shortcuts(app);
  forward_drag_to_page(app, label, event);
  // The tray tells of pages that crashed too often, for as long as one is.
  if (event.kind == WindowEventKind::PageLost || event.kind == WindowEventKind::Destroyed) follow_lost_pages(app);
  if (close) on_close_requested(app, label);
}

}  // namespace tovel
