/*
 * Checks how shortcut texts become key combinations, and how those are claimed from and given back
 * to the desktop, with the headless platform standing in for the system. A registration passes
 * through stages: the texts of the switched-on actions are read, clashes are refused, then the
 * system is asked for the new combinations and the old ones are let go. Most tests compare two
 * records, the table in Bindings that maps a combination to its action and the headless list of
 * held hotkeys, because a press finds its action only through the first but arrives only through
 * the second. The platform's state outlives a single test, so the fixture resets it before each
 * one.
 */
#include "shell/shortcuts.hpp"

#include "brain/companion.hpp"
#include "brain/shortcut_settings.hpp"
#include "core/locale.hpp"
#include "platform/hotkeys.hpp"
#include "platform/shell_headless.hpp"
#include "shell/nesto_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

namespace tovel {
namespace {

using namespace std::chrono_literals;

// The four combinations below are what the default texts give once the assistant is enabled, so
// tests that register unchanged defaults compare against them.
constexpr std::uint8_t kCS = kModControl | kModShift;
const KeyCombo kPanel{kCS, "Digit1"};
const KeyCombo kClipboard{kCS, "Digit2"};
const KeyCombo kTranslate{kCS, "Digit3"};
const KeyCombo kVision{kCS, "Digit4"};

// ---- Reading accelerator texts ----

TEST(ShortcutsParse, WellFormedTexts) {
  // Names are matched without regard to case, and blanks around a part are dropped. Modifiers are
  // bits in a mask, so their order is lost and a repeated one counts once: "Control+Control+B"
  // gives just the Control bit and KeyB. "Cmd" alone means Super, while "cmdorctrl" gives Control.
  // A key may also stand without a modifier, as F5 does.
  const std::pair<const char*, KeyCombo> cases[] = {
      {"Control+Shift+1", kPanel},
      {"Ctrl+shift+a", {kCS, "KeyA"}},
      {"Control+Shift+A", {kCS, "KeyA"}},
      {" Alt + Space ", {kModAlt, "Space"}},
      {"CommandOrControl+Option+KeyZ", {kModControl | kModAlt, "KeyZ"}},
      {"cmdorctrl+digit7", {kModControl, "Digit7"}},
      {"Cmd+NUM1", {kModSuper, "Numpad1"}},
      {"Super+up", {kModSuper, "ArrowUp"}},
      {"Shift+Super+2", {kModShift | kModSuper, "Digit2"}},
      {"Control+BracketLeft", {kModControl, "BracketLeft"}},
      {"Control+Alt+Shift+Super+F24", {kModControl | kModAlt | kModShift | kModSuper, "F24"}},
      {"Alt+NumpadAdd", {kModAlt, "NumpadAdd"}},
      {"Control+Control+B", {kModControl, "KeyB"}},
      {"F5", {0, "F5"}},
      {"PrintScreen", {0, "PrintScreen"}},
  };
  // The assertion has to stop the test on a failed read, since the next line dereferences the
  // optional.
  for (const auto& [text, combo] : cases) {
    const std::optional<KeyCombo> read = parse_accelerator(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, combo) << text;
  }
}

TEST(ShortcutsParse, MalformedTexts) {
  // Modifiers must come first and exactly one key last. "A+Control" fails on the order, "A+B" on a
  // second key, "Control+Shift" for want of a key and "Control++A" on an empty part. Function keys
  // stop at F24, so F0 and F25 both fall outside the range.
  for (const char* text : {"", " ", "+", "Control+", "+A", "Control+Shift", "A+Control", "A+B", "Control++A",
                           "Control+ +A", "Control+Foo", "Control+F25", "Control+F0", "Control+Key", "Control+AB",
                           "Control+Shift+1+"})
    EXPECT_EQ(parse_accelerator(text), std::nullopt) << '"' << text << '"';
}

// ---- Registration ----

class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::hotkeys_reset();
    // The language is shared by the whole process and the tests compare English messages, so the
    // current one is kept here for TearDown to put back.
    saved_lang_ = locale_current_id();
    locale_apply("en");
    // The rules of registration hold for every action, whether its press is
    // built yet or not.
    Bindings& bindings = app_.manage<Bindings>();
    bindings.live_actions = {"chat", "panel", "vision", "chat-snip", "translate", "clipboard"};
    // A resume reads the settings in force, as in the program.
    bindings.settings = shortcut_settings_in_force;
  }
  void TearDown() override { locale_apply(saved_lang_); }

  // The defaults leave the assistant off, in which case only the clipboard shortcut is registered.
  // Tests that need the other actions start from here.
  static CompanionSettings enabled() {
    CompanionSettings settings = companion_settings_default();
    settings.enabled = true;
    return settings;
  }
  Bindings& bindings() { return app_.state<Bindings>(); }
  // Collected into a set so that comparisons don't depend on the order in which combinations were
  // registered.
  std::set<KeyCombo> registered() {
    auto list = headless::registered_hotkeys();
    return {list.begin(), list.end()};
  }
  std::set<KeyCombo> table_keys() {
    std::set<KeyCombo> keys;
    for (const auto& [combo, action] : bindings().table) keys.insert(combo);
    return keys;
  }
  // The table must name exactly what the system holds.
  void expect_in_step() { EXPECT_EQ(table_keys(), registered()); }
  // Goes through the same lookup as a real press, which gives up when the table's mutex is taken.
  // Calling this with that mutex held would therefore yield nullopt even for a registered
  // combination.
  std::optional<std::string> action_of(const KeyCombo& combo) { return pressed_action(bindings(), combo, true); }

  App app_{AppConfig{}};
  std::string saved_lang_;
};

TEST_F(Shortcuts, TheSwitchesDecideWhichTextsAreReadAndRegistered) {
  CompanionSettings off = companion_settings_default();
  // "+" is malformed, so reading even one of these texts would turn the expected success into an
  // error message.
  off.chatShortcut = off.panelShortcut = off.visionShortcut = off.chatSnipShortcut = off.translationShortcut = "+";
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(off)), std::nullopt)
      << "disabled: only the clipboard text is read";
  EXPECT_EQ(registered(), std::set<KeyCombo>{kClipboard});
  EXPECT_EQ(action_of(kClipboard), "clipboard");

  CompanionSettings on = enabled();
  // A blank chat text is accepted and means no key for that action, whereas a blank panel, vision
  // or clipboard text is an error. The result is five combinations: the four defaults and Alt+S.
  on.chatShortcut = "  ";
  on.chatSnipShortcut = "Alt+S";
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(on)), std::nullopt);
  EXPECT_EQ(registered(), (std::set<KeyCombo>{kPanel, kClipboard, kTranslate, kVision, {kModAlt, "KeyS"}}));
  EXPECT_EQ(action_of(kPanel), "panel");
  EXPECT_EQ(action_of(kVision), "vision");
  EXPECT_EQ(action_of({kModAlt, "KeyS"}), "chat-snip");
  EXPECT_EQ(action_of(kTranslate), "translate");

  CompanionSettings blind = enabled();
  // Switching vision off also silences the chat snip, and switching translation off silences its
  // own key. All three texts are then malformed without any complaint, because they are not read.
  blind.vision = false;
  blind.translation = false;
  blind.visionShortcut = blind.chatSnipShortcut = blind.translationShortcut = "Control+";
  blind.chatShortcut = "Alt+Space";
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(blind)), std::nullopt);
  EXPECT_EQ(registered(), (std::set<KeyCombo>{{kModAlt, "Space"}, kPanel, kClipboard}));
  EXPECT_EQ(action_of({kModAlt, "Space"}), "chat");
  expect_in_step();
}

// Only the actions whose press does something take their combination from
// the desktop; the texts of the others are still checked.
TEST_F(Shortcuts, OnlyLiveActionsAreTakenFromTheDesktop) {
  // Leaves out "vision" and "chat-snip". Their texts are well formed and their switches are on,
  // yet neither Control+Shift+4 nor Alt+S may reach the system or the table.
  bindings().live_actions = {"chat", "panel", "translate", "clipboard"};
  CompanionSettings on = enabled();
  on.chatShortcut = "Alt+Space";
  on.chatSnipShortcut = "Alt+S";
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(on)), std::nullopt);
  EXPECT_EQ(registered(), (std::set<KeyCombo>{{kModAlt, "Space"}, kPanel, kClipboard, kTranslate}));
  EXPECT_EQ(action_of({kModAlt, "KeyS"}), std::nullopt);
  EXPECT_EQ(action_of(kVision), std::nullopt);
  expect_in_step();

  on.translationShortcut = "Control+";
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(on)), "The translation shortcut is malformed");
  // Both texts now read as Control+Shift+1. The call is refused as a whole, so the four
  // combinations from the first registration stay held.
  on.translationShortcut = on.panelShortcut;
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(on)), "Two shortcuts are the same");
  EXPECT_EQ(registered(), (std::set<KeyCombo>{{kModAlt, "Space"}, kPanel, kClipboard, kTranslate}));
}

TEST_F(Shortcuts, TheFirstBadTextIsReportedAndNothingChanges) {
  ASSERT_EQ(register_shortcuts(app_, shortcut_settings(enabled())), std::nullopt);
  const std::set<KeyCombo> before = registered();
  // Counted after the first registration, so any later difference would come from the refused
  // calls alone.
  const int calls = headless::hotkey_calls();

  struct Case {
    void (*change)(CompanionSettings&);
    const char* message;
  };
  // Cases with two bad texts fix the order of checking: chat is reported before the panel, vision
  // before translation, and the chat snip before the clipboard. The last two cases show that
  // clashes are found on the parsed combination and not on the spelling: "ctrl+SHIFT+2" equals the
  // clipboard's default, and "Control+Shift+4" the one for vision.
  const Case cases[] = {
      {[](CompanionSettings& s) { s.panelShortcut = ""; }, "The sidebar shortcut is malformed"},
      {[](CompanionSettings& s) { s.chatShortcut = "Control+"; s.panelShortcut = "x"; },
       "The chat shortcut is malformed"},
      {[](CompanionSettings& s) { s.visionShortcut = " "; s.translationShortcut = ""; },
       "The screenshot shortcut is malformed"},
      {[](CompanionSettings& s) { s.chatSnipShortcut = "Shift+"; s.clipboardShortcut = ""; },
       "The screenshot shortcut is malformed"},
      {[](CompanionSettings& s) { s.translationShortcut = "T+Control"; }, "The translation shortcut is malformed"},
      {[](CompanionSettings& s) { s.clipboardShortcut = ""; }, "Invalid clipboard shortcut"},
      {[](CompanionSettings& s) { s.panelShortcut = "ctrl+SHIFT+2"; }, "Two shortcuts are the same"},
      {[](CompanionSettings& s) { s.chatShortcut = "Control+Shift+4"; }, "Two shortcuts are the same"},
  };
  for (const Case& c : cases) {
    // Every case starts from fresh settings, so that one case's bad text can't produce the next
    // one's message.
    CompanionSettings settings = enabled();
    c.change(settings);
    EXPECT_EQ(register_shortcuts(app_, shortcut_settings(settings)), c.message);
  }
  EXPECT_EQ(registered(), before);
  EXPECT_EQ(headless::hotkey_calls(), calls) << "checking happens before any registration";
  expect_in_step();

  // The message is worded in the language in force at the time of the call.
  locale_apply("zh");
  CompanionSettings same = enabled();
  same.panelShortcut = "Control+Shift+2";
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(same)), "快捷键重复");
}

TEST_F(Shortcuts, OnlyTheDefaultClipboardCombinationMayBeTakenAlone) {
  // With the default clipboard text, a combination held elsewhere is skipped and the call still
  // succeeds. It must then be missing from the table too, or the table would claim a key the
  // system never gave.
  headless::set_hotkey_taken(kClipboard, true);
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(enabled())), std::nullopt);
  EXPECT_EQ(registered(), (std::set<KeyCombo>{kPanel, kTranslate, kVision}));
  EXPECT_EQ(action_of(kPanel), "panel");
  EXPECT_EQ(action_of(kClipboard), std::nullopt);
  expect_in_step();

  const std::set<KeyCombo> before = registered();
  CompanionSettings spelled = enabled();
  spelled.clipboardShortcut = "Ctrl+Shift+2";  // the same combination, but not the default text
  // Control+Shift+0 is free and gets registered before the clipboard fails, so this exercises the
  // way back: the new combination has to be released and the old panel key must still work.
  spelled.panelShortcut = "Control+Shift+0";  // tried before the clipboard
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(spelled)), "That shortcut is taken. Please choose another");
  EXPECT_EQ(registered(), before) << "the new panel combination went back";
  EXPECT_EQ(action_of(kPanel), "panel");

  // The clipboard key is free again, but the failing panel key must keep this call from gaining
  // anything, so the held set still equals the one without the clipboard.
  headless::set_hotkey_taken(kClipboard, false);
  const KeyCombo held{kModAlt, "KeyP"};
  headless::set_hotkey_taken(held, true);
  CompanionSettings taken = enabled();
  taken.panelShortcut = "Alt+P";
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(taken)), "That shortcut is taken. Please choose another");
  EXPECT_EQ(registered(), before);
  expect_in_step();

  // The abandoned combination is tried again by the next registration.
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(enabled())), std::nullopt);
  EXPECT_EQ(action_of(kClipboard), "clipboard");
  expect_in_step();
}

TEST_F(Shortcuts, CombinationsKeptAcrossACallAreNotTouched) {
  ASSERT_EQ(register_shortcuts(app_, shortcut_settings(enabled())), std::nullopt);
  const int calls = headless::hotkey_calls();

  // Panel and clipboard trade combinations. The set of keys is the same before and after, so only
  // the actions in the table change and the system is not called at all.
  CompanionSettings swapped = enabled();
  swapped.panelShortcut = "Control+Shift+2";
  swapped.clipboardShortcut = "Control+Shift+1";
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(swapped)), std::nullopt);
  EXPECT_EQ(headless::hotkey_calls(), calls);
  EXPECT_EQ(action_of(kPanel), "clipboard");
  EXPECT_EQ(action_of(kClipboard), "panel");

  CompanionSettings moved = swapped;
  moved.translationShortcut = "Alt+T";
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(moved)), std::nullopt);
  // Alt+T is taken and Control+Shift+3 given back. The other combinations cost no call, which
  // leaves no moment in which they are unregistered.
  EXPECT_EQ(headless::hotkey_calls(), calls + 2) << "one registered, one released";
  EXPECT_EQ(action_of(kTranslate), std::nullopt);
  EXPECT_EQ(action_of({kModAlt, "KeyT"}), "translate");
  expect_in_step();
}

TEST_F(Shortcuts, AReleaseTheSystemRefusesFailsAndKeepsTheTableTrue) {
  ASSERT_EQ(register_shortcuts(app_, shortcut_settings(enabled())), std::nullopt);
  // From here the system refuses to let Control+Shift+4 go, although the settings below move
  // vision to Alt+V.
  headless::set_hotkey_stuck(kVision, true);

  CompanionSettings next = enabled();
  next.translationShortcut = "Alt+T";
  next.visionShortcut = "Alt+V";
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(next)), "Couldn't release the shortcut");
  EXPECT_EQ(action_of(kVision), "vision") << "still held, still in the table";
  EXPECT_EQ(action_of({kModAlt, "KeyV"}), std::nullopt);
  // Nothing is asserted about where the translation key ended up after the failure, only that
  // table and system agree on it.
  expect_in_step();

  headless::set_hotkey_stuck(kVision, false);
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(next)), std::nullopt);
  EXPECT_EQ(action_of({kModAlt, "KeyV"}), "vision");
  EXPECT_EQ(action_of({kModAlt, "KeyT"}), "translate");
  expect_in_step();
}

TEST_F(Shortcuts, APauseEmptiesEverythingAndTheResumeReadsTheSettingsAgain) {
  const std::string folder = ::testing::TempDir();
  CompanionSettings stored = enabled();
  // The resume takes its settings from the managed Companion and not from the caller, so one has
  // to exist before the shortcuts are resumed.
  app_.manage<Companion>(CompanionLoaded{folder, stored});
  ASSERT_EQ(register_shortcuts(app_, shortcut_settings(stored)), std::nullopt);

  EXPECT_EQ(set_shortcuts_paused(app_, true), std::nullopt);
  EXPECT_EQ(set_shortcuts_paused(app_, true), std::nullopt) << "twice is harmless";
  EXPECT_TRUE(registered().empty());
  EXPECT_TRUE(bindings().table.empty());
  EXPECT_TRUE(bindings().paused);

  // A save while recording: checked, not registered.
  CompanionSettings saved = stored;
  // A pause doesn't suspend the checks: a malformed text is still reported, while a good one
  // succeeds without taking any key.
  saved.panelShortcut = "Alt+";
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(saved)), "The sidebar shortcut is malformed");
  saved.panelShortcut = "Alt+1";
  EXPECT_EQ(register_shortcuts(app_, shortcut_settings(saved)), std::nullopt);
  EXPECT_TRUE(registered().empty());
  {
    // The settings are shared state guarded by this mutex. The block ends the lock before the
    // resume below needs to read them.
    std::lock_guard hold(app_.state<Companion>().settings_mutex);
    app_.state<Companion>().settings = saved;
  }

  // The hub losing the focus resumes; the page's own resume then does nothing.
  EXPECT_EQ(refresh_shortcuts(app_), std::nullopt);
  EXPECT_FALSE(bindings().paused);
  EXPECT_EQ(action_of({kModAlt, "Digit1"}), "panel");
  // The pause is already over at this point, so a second resume must not reach the system.
  const int calls = headless::hotkey_calls();
  EXPECT_EQ(set_shortcuts_paused(app_, false), std::nullopt);
  EXPECT_EQ(headless::hotkey_calls(), calls);
  expect_in_step();
}

TEST_F(Shortcuts, TheCommandReportsAFailedResumeAndLeavesTheShortcutsOff) {
  CompanionSettings stored = enabled();
  stored.panelShortcut = "Alt+P";
  app_.manage<Companion>(CompanionLoaded{::testing::TempDir(), stored});
  // Nothing has been registered yet, so Alt+P is first requested by the resume, which is where the
  // failure has to surface.
  headless::set_hotkey_taken({kModAlt, "KeyP"}, true);

  auto pause = [&](bool paused) {
    const json args = {{"paused", paused}};
    CommandCall call{app_, "pause_shortcuts", "nesto", args};
    return cmd_pause_shortcuts(call);
  };
  const CommandResult paused = pause(true);
  EXPECT_TRUE(paused.ok);
  // A successful command carries a JSON null; a failed one carries the message for the user in the
  // same field.
  EXPECT_EQ(paused.value, nullptr);
  const CommandResult resumed = pause(false);
  EXPECT_FALSE(resumed.ok);
  EXPECT_EQ(resumed.value, "That shortcut is taken. Please choose another");
  // As the pause counts as over, another resume would do nothing, as the previous test shows. A
  // new registration is what brings the keys back.
  EXPECT_FALSE(bindings().paused) << "active, with no hotkey until the next registration";
  EXPECT_TRUE(registered().empty());
}

// What the hub is told: the actions whose keys are taken now, those the
// desktop delivers, and whether some key needs an X window's focus.
TEST_F(Shortcuts, TheScopeNamesTheTakenKeysAndWhereTheyWork) {
  const auto scope = [&] {
    const json args = json::object();
    CommandCall call{app_, "shortcut_scope", "nesto", args};
    const CommandResult result = cmd_shortcut_scope(call);
    // An EXPECT is needed here because the ASSERT macros return without a value, which a lambda
    // returning JSON doesn't allow.
    EXPECT_TRUE(result.ok);
    return result.value;
  };
  const auto names = [](const json& list) { return list.get<std::set<std::string>>(); };
  // The session's kind comes from the environment, put back at the end.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
    const char* value = std::getenv(name);
    // The value is copied into a string because the pointer from getenv may not survive the
    // changes to the environment that follow. An absent variable is kept apart from an empty one.
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }

  ASSERT_EQ(register_shortcuts(app_, shortcut_settings(companion_settings_default())), std::nullopt);
  json answer = scope();
  EXPECT_EQ(names(answer["registered"]), std::set<std::string>{"clipboard"}) << "the assistant's keys wait for it";
  EXPECT_EQ(answer["focusOnly"], false) << "an X11 desktop";

  CompanionSettings on = enabled();
  on.vision = false;
  ASSERT_EQ(register_shortcuts(app_, shortcut_settings(on)), std::nullopt);
  // Set after the registration and after a first answer, so the kind of session must be looked up
  // afresh when the scope is asked for.
  setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  // Only one of the three held keys is delivered by the desktop, and the two left over are enough
  // to make focusOnly true.
  headless::set_hotkey_from_desktop(kClipboard, true);
  answer = scope();
  EXPECT_EQ(names(answer["registered"]), (std::set<std::string>{"panel", "translate", "clipboard"}));
  EXPECT_EQ(names(answer["fromDesktop"]), std::set<std::string>{"clipboard"});
  EXPECT_EQ(answer["focusOnly"], true) << "the panel's and the translation's keys hear only X windows";

  for (const KeyCombo& combo : {kPanel, kTranslate}) headless::set_hotkey_from_desktop(combo, true);
  EXPECT_EQ(scope()["focusOnly"], false) << "the desktop delivers every key";

  // A variable that was absent is removed again instead of being set to an empty text.
  for (const auto& [name, value] : saved) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
}

// The desktop answers which keys it delivers a while after they were set;
// the hub hears of each answer, so that its note need not wait for the
// next opening of the tab.
TEST_F(Shortcuts, TheHubHearsWhenTheDesktopAnswersForTheKeys) {
  app_.manage<Nesto>();
  WindowConfig hub;
  hub.label = kNestoLabel;
  ASSERT_EQ(create_window(hub), std::nullopt);
  ASSERT_EQ(register_shortcuts(app_, shortcut_settings(companion_settings_default())), std::nullopt);
  // Drops what the window and the registration may have sent, so that only the desktop's answer is
  // counted below.
  headless::clear_events();
  headless::set_hotkey_from_desktop(kClipboard, true);
  std::vector<std::string> heard;
  for (const auto& sent : headless::events())
    if (sent.target == kNestoLabel) heard.push_back(sent.event);
  // Comparing the whole list also proves that the hub is told once and hears nothing else.
  EXPECT_EQ(heard, std::vector<std::string>{"shortcut-scope"});
}

TEST_F(Shortcuts, PressesStartOnlyTheirActionAndNeverWaitForTheTable) {
  ASSERT_EQ(register_shortcuts(app_, shortcut_settings(enabled())), std::nullopt);
  EXPECT_EQ(pressed_action(bindings(), kPanel, true), "panel");
  EXPECT_EQ(pressed_action(bindings(), kPanel, false), std::nullopt) << "a release does nothing";
  EXPECT_EQ(pressed_action(bindings(), {kCS, "Digit9"}, true), std::nullopt);
  {
    // The lookup runs on the very thread that holds the mutex, so it may only try the lock;
    // waiting for it would hang here.
    std::lock_guard busy(bindings().mutex);
    EXPECT_EQ(pressed_action(bindings(), kPanel, true), std::nullopt) << "dropped, not delayed";
  }
  // The layer's handler is the one that looks presses up; the table is
  // held busy meanwhile, so that the press is dropped and no snip outlives
  // this test.
  std::promise<void> held, release;
  // Two promises set the order: the press comes only after the holder has the lock, and the lock
  // is kept until the press is over. The release must be signalled before the join, or both
  // threads would wait for each other.
  std::thread holder([&] {
    std::lock_guard busy(bindings().mutex);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_TRUE(headless::press_hotkey(kVision, true));
  release.set_value();
  holder.join();
}

TEST_F(Shortcuts, RegistrationFromAnotherThreadRunsOnTheMainThreadWithoutHoldingTheTable) {
  auto done = std::async(std::launch::async, [&] { return register_shortcuts(app_, shortcut_settings(enabled())); });
  // Gives the worker time to reach its wait. This thread runs no queued work meanwhile, so the
  // registration can't go ahead.
  std::this_thread::sleep_for(50ms);
  // The worker now waits for the main thread; it must not hold the lock.
  ASSERT_TRUE(bindings().mutex.try_lock());
  // Given back at once, because the registration that the loop below lets run on this thread needs
  // the table.
  bindings().mutex.unlock();
  EXPECT_TRUE(registered().empty()) << "nothing registered off the main thread";
  while (done.wait_for(1ms) != std::future_status::ready) headless::drain();
  EXPECT_EQ(done.get(), std::nullopt);
  // The four default combinations; by default, chat and the chat snip have no key of their own.
  EXPECT_EQ(registered().size(), 4u);
}

}  // namespace
}  // namespace tovel
