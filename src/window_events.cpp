#include "window_events.hpp"

#include "library.hpp"
#include "nesto_window.hpp"
#include "page_drops.hpp"
#include "settings.hpp"
#include "shortcuts.hpp"
#include "window_release.hpp"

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
  // Closing a snip window ends the whole snip, the chat window starts its
  // own release check and the snip card forgets its card; those come with
  // their subsystems, and until then such windows are only hidden.
  hide_window(label);
  if (label == kNestoLabel) start_nesto_release_check(app);
}

}  // namespace

// Not handled yet, because their subsystems do not exist: file drags and
// the layout of held files on the pet (file drop), the copy-twice hook on
// hub focus (clipboard history), the bubble's and the clock's placement
// against the pet (bubble, focus timer), the chat window's saved place
// (chat window) and the end of a snip (screen snips).
void handle_window_event(App& app, const std::string& label, const WindowEvent& event) {
  const bool close = event.kind == WindowEventKind::CloseRequested;
  // A shortcut recording left by closing the hub or switching away must not
  // leave the shortcuts switched off. Failures are not reported here.
  if (label == kNestoLabel && (close || (event.kind == WindowEventKind::Focused && !event.focused)))
    (void)refresh_shortcuts(app);
  forward_drag_to_page(label, event);
  if (close) on_close_requested(app, label);
}

}  // namespace tovel
