// System-wide hotkeys: key combinations taken for the whole desktop, so that
// a press reaches this program whichever window has the keyboard.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovel {

// Modifier bits of a key combination.
enum KeyModifier : std::uint8_t {
  kModControl = 1,
  kModAlt = 2,
  kModShift = 4,
  kModSuper = 8,  // the logo key
};

// A set of modifiers and one key, the key named by its W3C KeyboardEvent
// code ("KeyA", "Digit1", "Space", "F5", "ArrowUp", "Numpad1" ...): a
// physical key, whatever the keyboard layout prints on it.
struct KeyCombo {
  std::uint8_t modifiers = 0;
  std::string code;

  auto operator<=>(const KeyCombo&) const = default;
};

// Called on the main thread when a registered combination goes down (true)
// or comes back up (false).
using HotkeyHandler = std::function<void(const KeyCombo& combo, bool pressed)>;

// Takes `combo` for the whole desktop. False when it cannot be had: another
// program holds it, this program holds it already, the keyboard has no such
// key, or there is no X display. Main thread only.
bool register_hotkey(const KeyCombo& combo, HotkeyHandler handler);

// Gives back a combination taken by register_hotkey. False when it was not
// taken here or the system refuses. Main thread only.
bool unregister_hotkey(const KeyCombo& combo);

// Whether the desktop itself delivers the registered `combo` (a Wayland
// desktop's GlobalShortcuts portal, once it named the key as bound), so
// that it works whichever program has the focus. Main thread only.
bool hotkey_from_desktop(const KeyCombo& combo);

// Called on the main thread each time the desktop answers which of the
// registered combinations it delivers, so that what hotkey_from_desktop
// says may have changed; the answer comes a while after a registration.
void set_hotkey_scope_listener(std::function<void()> listener);

namespace headless {
// Forgets every registration, taken mark, count and the scope listener.
void hotkeys_reset();
// While marked, registering `combo` fails as if another program held it.
void set_hotkey_taken(const KeyCombo& combo, bool taken);
// While marked, unregistering `combo` fails and it stays registered.
void set_hotkey_stuck(const KeyCombo& combo, bool stuck);
// Delivers a press (true) or release of `combo` to its handler; false when
// it is not registered.
bool press_hotkey(const KeyCombo& combo, bool pressed);
std::vector<KeyCombo> registered_hotkeys();
// Calls of register_hotkey and unregister_hotkey since the last reset.
int hotkey_calls();
// While marked, `combo` counts as delivered by the desktop; the scope
// listener hears of the change, as of a desktop's answer.
void set_hotkey_from_desktop(const KeyCombo& combo, bool from_desktop);
}  // namespace headless

}  // namespace tovel
