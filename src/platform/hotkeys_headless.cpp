/*
 * Keeps hotkeys in memory under one mutex instead of asking a system for them. Registering stores
 * a handler, which press_hotkey later finds and runs, while the taken, stuck and from_desktop sets
 * steer what the other calls answer. Handlers and the scope listener run with the mutex released,
 * so they may call back in here.
 */
#include "platform/hotkeys.hpp"

#include <map>
#include <mutex>
#include <set>

namespace tovel {
namespace {

struct FakeHotkeys {
  std::mutex mutex;
  std::map<KeyCombo, HotkeyHandler> registered;
  std::set<KeyCombo> taken;
  std::set<KeyCombo> stuck;
  std::set<KeyCombo> from_desktop;
  std::function<void()> scope_listener;
  int calls = 0;
};

// Never deleted, so a call made during static destruction still finds a live mutex.
FakeHotkeys& hotkeys_fake() {
  static FakeHotkeys* state = new FakeHotkeys;
  return *state;
}

}  // namespace

// A mark set before registration counts once the combination is registered.
bool hotkey_from_desktop(const KeyCombo& combo) {
  auto& f = hotkeys_fake();
  std::lock_guard lock(f.mutex);
  return f.registered.contains(combo) && f.from_desktop.contains(combo);
}

bool register_hotkey(const KeyCombo& combo, HotkeyHandler handler) {
  auto& f = hotkeys_fake();
  std::lock_guard lock(f.mutex);
  // Counted before the checks, so refused attempts show in hotkey_calls too.
  ++f.calls;
  if (f.taken.contains(combo)) return false;
  // A second registration yields false and leaves the first handler in place.
  return f.registered.emplace(combo, std::move(handler)).second;
}

bool unregister_hotkey(const KeyCombo& combo) {
  auto& f = hotkeys_fake();
  std::lock_guard lock(f.mutex);
  ++f.calls;
  // A stuck combination stays registered and can still be pressed.
  if (f.stuck.contains(combo)) return false;
  return f.registered.erase(combo) == 1;
}

void headless::hotkeys_reset() {
  auto& f = hotkeys_fake();
  std::lock_guard lock(f.mutex);
  f.registered.clear();
  f.taken.clear();
  f.stuck.clear();
  f.from_desktop.clear();
  f.scope_listener = nullptr;
  f.calls = 0;
}

// Bears on later registrations; one already held stays.
void headless::set_hotkey_taken(const KeyCombo& combo, bool taken) {
  auto& f = hotkeys_fake();
  std::lock_guard lock(f.mutex);
  if (taken) f.taken.insert(combo);
  else f.taken.erase(combo);
}

void headless::set_hotkey_stuck(const KeyCombo& combo, bool stuck) {
  auto& f = hotkeys_fake();
  std::lock_guard lock(f.mutex);
  if (stuck) f.stuck.insert(combo);
  else f.stuck.erase(combo);
}

bool headless::press_hotkey(const KeyCombo& combo, bool pressed) {
  HotkeyHandler handler;
  {
    auto& f = hotkeys_fake();
    std::lock_guard lock(f.mutex);
    auto found = f.registered.find(combo);
    if (found == f.registered.end()) return false;
    // A copy, since the handler may unregister its own combination while running.
    handler = found->second;
  }
  handler(combo, pressed);
  return true;
}

std::vector<KeyCombo> headless::registered_hotkeys() {
  auto& f = hotkeys_fake();
  std::lock_guard lock(f.mutex);
  std::vector<KeyCombo> combos;
  for (const auto& [combo, handler] : f.registered) combos.push_back(combo);
  return combos;
}

void set_hotkey_scope_listener(std::function<void()> listener) {
  auto& f = hotkeys_fake();
  std::lock_guard lock(f.mutex);
  f.scope_listener = std::move(listener);
}

void headless::set_hotkey_from_desktop(const KeyCombo& combo, bool from_desktop) {
  auto& f = hotkeys_fake();
  std::function<void()> listener;
  {
    std::lock_guard lock(f.mutex);
    if (from_desktop) f.from_desktop.insert(combo);
    else f.from_desktop.erase(combo);
    listener = f.scope_listener;
  }
  // Told even when the mark did not change.
  if (listener) listener();
}

int headless::hotkey_calls() {
  auto& f = hotkeys_fake();
  std::lock_guard lock(f.mutex);
  return f.calls;
}

}  // namespace tovel
