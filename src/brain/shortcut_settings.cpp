// The old defaults are matched exactly, and only the default texts of
// earlier versions: a combination the user chose stays.
#include "brain/shortcut_settings.hpp"

#include "brain/companion.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tovel {
namespace {

// A legacy default: the old texts of one field and what replaces them.
struct LegacyDefault {
  std::string CompanionSettings::*field;
  std::string_view pattern_key;  // empty: no Control+Alt patterns
  std::vector<std::string_view> old_texts;
  std::string_view replacement;
};

const std::vector<LegacyDefault>& legacy_defaults() {
  static const std::vector<LegacyDefault> rows = {
      {&CompanionSettings::chatShortcut, "Space", {"Alt+Space"}, ""},
      {&CompanionSettings::panelShortcut, "C", {"Alt+Shift+Space"}, "Control+Shift+1"},
      {&CompanionSettings::visionShortcut, "S", {"Shift+Super+2", "Alt+Shift+S"}, "Control+Shift+4"},
      {&CompanionSettings::translationShortcut, "T", {"", "Alt+Shift+T"}, "Control+Shift+3"},
      {&CompanionSettings::clipboardShortcut, "", {"", "Alt+Shift+V"}, "Control+Shift+2"},
  };
  return rows;
}

bool is_legacy(const LegacyDefault& row, const std::string& value) {
  for (std::string_view old : row.old_texts)
    if (value == old) return true;
  if (row.pattern_key.empty()) return false;
  for (std::string_view prefix : {"Control+Alt+", "Control+Alt+Shift+", "Control+Alt+Shift+Super+"})
    if (value == std::string(prefix) + std::string(row.pattern_key)) return true;
  return false;
}

}  // namespace

ShortcutSettings shortcut_settings(const CompanionSettings& settings) {
  ShortcutSettings out;
  out.enabled = settings.enabled;
  out.vision = settings.vision;
  out.translation = settings.translation;
  out.chat = settings.chatShortcut;
  out.panel = settings.panelShortcut;
  out.vision_key = settings.visionShortcut;
  out.chat_snip = settings.chatSnipShortcut;
  out.translation_key = settings.translationShortcut;
  out.clipboard = settings.clipboardShortcut;
  return out;
}

ShortcutSettings shortcut_settings_in_force(App& app) { return shortcut_settings(companion_settings_snapshot(app)); }

void migrate_legacy_shortcuts(CompanionSettings& settings) {
  for (const LegacyDefault& row : legacy_defaults()) {
    std::string& value = settings.*row.field;
    if (value == row.replacement) continue;
    if (is_legacy(row, value)) value = std::string(row.replacement);
  }
}

}  // namespace tovel
