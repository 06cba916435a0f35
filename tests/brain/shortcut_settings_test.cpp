#include "brain/shortcut_settings.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

TEST(ShortcutsMigrate, OldDefaultsAreReplacedExactly) {
  struct Case {
    std::string CompanionSettings::*field;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {&CompanionSettings::chatShortcut, "Alt+Space", ""},
      {&CompanionSettings::chatShortcut, "Control+Alt+Shift+Super+Space", ""},
      {&CompanionSettings::chatShortcut, "Alt+Shift+Space", "Alt+Shift+Space"},
      {&CompanionSettings::panelShortcut, "Alt+Shift+Space", "Control+Shift+1"},
      {&CompanionSettings::panelShortcut, "Control+Alt+Shift+C", "Control+Shift+1"},
      {&CompanionSettings::panelShortcut, "Control+Alt+c", "Control+Alt+c"},
      {&CompanionSettings::panelShortcut, "", ""},
      {&CompanionSettings::visionShortcut, "Shift+Super+2", "Control+Shift+4"},
      {&CompanionSettings::visionShortcut, "Alt+Shift+S", "Control+Shift+4"},
      {&CompanionSettings::visionShortcut, "Control+Alt+S", "Control+Shift+4"},
      {&CompanionSettings::translationShortcut, "", "Control+Shift+3"},
      {&CompanionSettings::translationShortcut, "Alt+Shift+T", "Control+Shift+3"},
      {&CompanionSettings::translationShortcut, "Control+Alt+Shift+T", "Control+Shift+3"},
      {&CompanionSettings::clipboardShortcut, "", "Control+Shift+2"},
      {&CompanionSettings::clipboardShortcut, "Alt+Shift+V", "Control+Shift+2"},
      {&CompanionSettings::clipboardShortcut, "Control+Alt+V", "Control+Alt+V"},
      {&CompanionSettings::chatSnipShortcut, "Control+Alt+S", "Control+Alt+S"},
      {&CompanionSettings::chatSnipShortcut, "", ""},
  };
  for (const Case& c : cases) {
    CompanionSettings settings = companion_settings_default();
    settings.*c.field = c.before;
    CompanionSettings expected = settings;
    expected.*c.field = c.after;
    migrate_legacy_shortcuts(settings);
    EXPECT_EQ(settings, expected) << c.before;
  }
}

}  // namespace
}  // namespace tovel
