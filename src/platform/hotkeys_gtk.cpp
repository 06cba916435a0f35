// Hotkeys as passive key grabs on the X root window. A key is found by its
// physical position: the W3C code names the same evdev key that WebKitGTK
// read when the page recorded the combination, and X key codes are evdev
// codes plus 8. A grab that another client holds is refused by the server
// with BadAccess; the error trap turns that into a failed registration.
//
// On a Wayland session the grabs hear keys only while an X window has the
// focus, so the set is also bound through the desktop's GlobalShortcuts
// portal where the desktop has one; for each key the desktop names as bound,
// the portal's signals stand for it and its grab only keeps it from
// reaching X windows twice. Every other key keeps its grab's events.
#include "platform/hotkeys.hpp"

#include "platform/desktop_session.hpp"
#include "platform/hotkeys_gtk.hpp"
#include "platform/hotkeys_portal.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <linux/input-event-codes.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <string_view>
#include <utility>

namespace tovel {
namespace {

struct CodeKey {
  std::string_view code;
  int evdev;
};

constexpr CodeKey kKeys[] = {
    {"KeyA", KEY_A}, {"KeyB", KEY_B}, {"KeyC", KEY_C}, {"KeyD", KEY_D}, {"KeyE", KEY_E}, {"KeyF", KEY_F},
    {"KeyG", KEY_G}, {"KeyH", KEY_H}, {"KeyI", KEY_I}, {"KeyJ", KEY_J}, {"KeyK", KEY_K}, {"KeyL", KEY_L},
    {"KeyM", KEY_M}, {"KeyN", KEY_N}, {"KeyO", KEY_O}, {"KeyP", KEY_P}, {"KeyQ", KEY_Q}, {"KeyR", KEY_R},
    {"KeyS", KEY_S}, {"KeyT", KEY_T}, {"KeyU", KEY_U}, {"KeyV", KEY_V}, {"KeyW", KEY_W}, {"KeyX", KEY_X},
    {"KeyY", KEY_Y}, {"KeyZ", KEY_Z},
    {"Digit0", KEY_0}, {"Digit1", KEY_1}, {"Digit2", KEY_2}, {"Digit3", KEY_3}, {"Digit4", KEY_4},
    {"Digit5", KEY_5}, {"Digit6", KEY_6}, {"Digit7", KEY_7}, {"Digit8", KEY_8}, {"Digit9", KEY_9},
    {"F1", KEY_F1}, {"F2", KEY_F2}, {"F3", KEY_F3}, {"F4", KEY_F4}, {"F5", KEY_F5}, {"F6", KEY_F6},
    {"F7", KEY_F7}, {"F8", KEY_F8}, {"F9", KEY_F9}, {"F10", KEY_F10}, {"F11", KEY_F11}, {"F12", KEY_F12},
    {"F13", KEY_F13}, {"F14", KEY_F14}, {"F15", KEY_F15}, {"F16", KEY_F16}, {"F17", KEY_F17},
    {"F18", KEY_F18}, {"F19", KEY_F19}, {"F20", KEY_F20}, {"F21", KEY_F21}, {"F22", KEY_F22},
    {"F23", KEY_F23}, {"F24", KEY_F24},
    {"Numpad0", KEY_KP0}, {"Numpad1", KEY_KP1}, {"Numpad2", KEY_KP2}, {"Numpad3", KEY_KP3},
    {"Numpad4", KEY_KP4}, {"Numpad5", KEY_KP5}, {"Numpad6", KEY_KP6}, {"Numpad7", KEY_KP7},
    {"Numpad8", KEY_KP8}, {"Numpad9", KEY_KP9}, {"NumpadAdd", KEY_KPPLUS}, {"NumpadSubtract", KEY_KPMINUS},
    {"NumpadMultiply", KEY_KPASTERISK}, {"NumpadDivide", KEY_KPSLASH}, {"NumpadDecimal", KEY_KPDOT},
    {"NumpadEnter", KEY_KPENTER}, {"NumpadEqual", KEY_KPEQUAL}, {"NumpadComma", KEY_KPCOMMA},
    {"ArrowUp", KEY_UP}, {"ArrowDown", KEY_DOWN}, {"ArrowLeft", KEY_LEFT}, {"ArrowRight", KEY_RIGHT},
    {"Space", KEY_SPACE}, {"Enter", KEY_ENTER}, {"Tab", KEY_TAB}, {"Backspace", KEY_BACKSPACE},
    {"Delete", KEY_DELETE}, {"Insert", KEY_INSERT}, {"Home", KEY_HOME}, {"End", KEY_END},
    {"PageUp", KEY_PAGEUP}, {"PageDown", KEY_PAGEDOWN}, {"Escape", KEY_ESC}, {"PrintScreen", KEY_SYSRQ},
    {"ScrollLock", KEY_SCROLLLOCK}, {"Pause", KEY_PAUSE}, {"CapsLock", KEY_CAPSLOCK},
    {"NumLock", KEY_NUMLOCK}, {"ContextMenu", KEY_COMPOSE},
    {"Backquote", KEY_GRAVE}, {"Minus", KEY_MINUS}, {"Equal", KEY_EQUAL}, {"BracketLeft", KEY_LEFTBRACE},
    {"BracketRight", KEY_RIGHTBRACE}, {"Backslash", KEY_BACKSLASH}, {"Semicolon", KEY_SEMICOLON},
    {"Quote", KEY_APOSTROPHE}, {"Comma", KEY_COMMA}, {"Period", KEY_DOT}, {"Slash", KEY_SLASH},
    {"IntlBackslash", KEY_102ND}, {"IntlRo", KEY_RO}, {"IntlYen", KEY_YEN},
    {"MediaPlayPause", KEY_PLAYPAUSE}, {"MediaStop", KEY_STOPCD}, {"MediaTrackNext", KEY_NEXTSONG},
    {"MediaTrackPrevious", KEY_PREVIOUSSONG}, {"AudioVolumeUp", KEY_VOLUMEUP},
    {"AudioVolumeDown", KEY_VOLUMEDOWN}, {"AudioVolumeMute", KEY_MUTE},
};

constexpr int kEvdevToX = 8;

// The modifiers a combination is matched on; Caps Lock and Num Lock are not
// among them, so a hotkey works whatever the lock keys say.
constexpr unsigned kComboMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

struct Grab {
  KeyCombo combo;
  unsigned keycode = 0;
  unsigned mask = 0;
  HotkeyHandler handler;
};

// The grabs of this process. Main thread only, like every X call here.
std::vector<Grab>& grabs() {
  static std::vector<Grab>* list = new std::vector<Grab>;
  return *list;
}

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// The X key code of a W3C code, or 0 when this keyboard has no such key.
unsigned keycode_for(Display* display, std::string_view code) {
  for (const CodeKey& key : kKeys) {
    if (key.code != code) continue;
    int low = 0, high = 0;
    XDisplayKeycodes(display, &low, &high);
    const int keycode = key.evdev + kEvdevToX;
    return keycode >= low && keycode <= high ? static_cast<unsigned>(keycode) : 0;
  }
  return 0;
}

unsigned mask_for(std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kModControl) mask |= ControlMask;
  if (modifiers & kModAlt) mask |= Mod1Mask;
  if (modifiers & kModShift) mask |= ShiftMask;
  if (modifiers & kModSuper) mask |= Mod4Mask;
  return mask;
}

// The `modifiers` in the order Control, Alt, Shift, Super, by the names
// given in that order, each followed by "+".
std::string modifier_words(std::uint8_t modifiers, const std::array<std::string_view, 4>& names) {
  constexpr std::uint8_t kOrder[] = {kModControl, kModAlt, kModShift, kModSuper};
  std::string words;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (modifiers & kOrder[i]) (words += names[i]) += '+';
  return words;
}

std::string portal_id(const KeyCombo& combo) {
  return modifier_words(combo.modifiers, {"ctrl", "alt", "shift", "super"}) + combo.code;
}

// The X server time of the latest press, 0 before the first.
Time& press_time() {
  static Time time = 0;
  return time;
}

// The X server's clock now, read from the notice of an empty change to a
// property of a window of our own.
Time server_time_now(Display* display) {
  static Window clock = None;
  if (clock == None) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    clock = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                          CWEventMask, &attributes);
  }
  const Atom atom = XInternAtom(display, "TOVEL_CLOCK", False);
  XChangeProperty(display, clock, atom, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
  XEvent event;
  XWindowEvent(display, clock, PropertyChangeMask, &event);
  return event.xproperty.time;
}

// Key events of the grabs arrive on the root window; they are ours alone.
GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const XEvent* event = static_cast<const XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const unsigned mask = event->xkey.state & kComboMask;
  for (const Grab& grab : grabs()) {
    if (grab.keycode != event->xkey.keycode || grab.mask != mask) continue;
    if (portal_shortcut_bound(portal_id(grab.combo))) return GDK_FILTER_REMOVE;
    if (event->type == KeyPress) press_time() = event->xkey.time;
    // Copies: the handler may change the list of grabs.
    const KeyCombo combo = grab.combo;
    const HotkeyHandler handler = grab.handler;
    handler(combo, event->type == KeyPress);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

// Grabs or releases every lock-key variant of one combination; false when
// the server reported an error for any of them.
bool change_grab(Display* display, unsigned keycode, unsigned mask, bool grab) {
  GdkDisplay* gdk = gdk_display_get_default();
  const Window root = DefaultRootWindow(display);
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned lock : kLockVariants) {
    if (grab) XGrabKey(display, static_cast<int>(keycode), mask | lock, root, False, GrabModeAsync, GrabModeAsync);
    else XUngrabKey(display, static_cast<int>(keycode), mask | lock, root);
  }
  return gdk_x11_display_error_trap_pop(gdk) == 0;
}

void install_filter_once() {
  static bool installed = false;
  if (installed) return;
  gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, nullptr);
  installed = true;
}

// Whether Shift on this key types another character that is not a letter:
// a digit or a punctuation key, as Shift+2 types "@" on a US layout.
bool shift_types_symbol(KeySym plain, KeySym shifted) {
  if (plain < 0x20 || plain > 0x7e || shifted == NoSymbol || shifted == plain) return false;
  KeySym lower = 0, upper = 0;
  XConvertCase(plain, &lower, &upper);
  return lower == upper;
}

// The keys in the desktop's notation: modifiers, then the symbol the key
// types on the current layout. Where Shift turns a digit or punctuation key
// into another symbol, the combination is named by that symbol without
// Shift, as a desktop that matches what the keys type sees it (Ctrl+Shift+2
// is "CTRL+at" there; letters keep their Shift).
std::string portal_trigger(Display* display, const Grab& grab) {
  const KeyCode keycode = static_cast<KeyCode>(grab.keycode);
  KeySym sym = XkbKeycodeToKeysym(display, keycode, 0, 0);
  std::uint8_t modifiers = grab.combo.modifiers;
  if (modifiers & kModShift) {
    const KeySym shifted = XkbKeycodeToKeysym(display, keycode, 0, 1);
    if (shift_types_symbol(sym, shifted)) {
      sym = shifted;
      modifiers = static_cast<std::uint8_t>(modifiers & ~kModShift);
    }
  }
  const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
  return modifier_words(modifiers, {"CTRL", "ALT", "SHIFT", "LOGO"}) + (name ? name : grab.combo.code);
}

// The combination as the settings show it: "Ctrl+Shift+2", "Alt+K".
std::string shown_keys(const KeyCombo& combo) {
  std::string_view code = combo.code;
  for (std::string_view prefix : {"Key", "Digit"})
    if (code.starts_with(prefix) && code.size() == prefix.size() + 1) code.remove_prefix(prefix.size());
  return modifier_words(combo.modifiers, {"Ctrl", "Alt", "Shift", "Super"}) + std::string(code);
}

void on_portal_key(const std::string& id, bool pressed) {
  for (const Grab& grab : grabs()) {
    if (portal_id(grab.combo) != id) continue;
    // The desktop reports the press as it happens, in a clock of its own.
    if (Display* display = x_display(); display && pressed) press_time() = server_time_now(display);
    const KeyCombo combo = grab.combo;
    const HotkeyHandler handler = grab.handler;
    handler(combo, pressed);
    return;
  }
}

// Binds the whole set again once the registrations of one change are done.
void rebind_through_portal() {
  static bool queued = false;
  if (queued || !wayland_session()) return;
  queued = true;
  g_idle_add(
      [](gpointer) -> gboolean {
        queued = false;
        Display* display = x_display();
        std::vector<PortalShortcut> set;
        if (display)
          for (const Grab& grab : grabs())
            set.push_back({portal_id(grab.combo), portal_trigger(display, grab), shown_keys(grab.combo)});
        portal_shortcuts_bind(std::move(set), on_portal_key);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

bool hotkey_from_desktop(const KeyCombo& combo) { return portal_shortcut_bound(portal_id(combo)); }

void set_hotkey_scope_listener(std::function<void()> listener) { portal_shortcuts_on_answer(std::move(listener)); }

std::uint32_t hotkey_press_time() { return static_cast<std::uint32_t>(press_time()); }

bool register_hotkey(const KeyCombo& combo, HotkeyHandler handler) {
  Display* display = x_display();
  if (!display) return false;
  for (const Grab& grab : grabs())
    if (grab.combo == combo) return false;
  const unsigned keycode = keycode_for(display, combo.code);
  if (keycode == 0) return false;
  const unsigned mask = mask_for(combo.modifiers);
  if (!change_grab(display, keycode, mask, true)) {
    // Some variants may have been granted before one was refused; releasing
    // them touches only this client's grabs.
    change_grab(display, keycode, mask, false);
    return false;
  }
  install_filter_once();
  grabs().push_back(Grab{combo, keycode, mask, std::move(handler)});
  rebind_through_portal();
  return true;
}

bool unregister_hotkey(const KeyCombo& combo) {
  Display* display = x_display();
  if (!display) return false;
  auto& list = grabs();
  for (auto grab = list.begin(); grab != list.end(); ++grab) {
    if (grab->combo != combo) continue;
    if (!change_grab(display, grab->keycode, grab->mask, false)) return false;
    list.erase(grab);
    rebind_through_portal();
    return true;
  }
  return false;
}

}  // namespace tovel
