// The assistant settings' side of the global shortcuts: the part of the
// record that the shell registers, and the old default texts that a load
// replaces.
#pragma once

#include "brain/companion_settings.hpp"
#include "core/app_runtime.hpp"
#include "shell/shortcuts.hpp"

namespace tovel {

// The switches and the six accelerator texts of `settings`.
ShortcutSettings shortcut_settings(const CompanionSettings& settings);

// The same for the settings in force; fatal when the companion's state is
// not registered. What Bindings::settings answers in the program.
ShortcutSettings shortcut_settings_in_force(App& app);

// Replaces, in memory, the default combinations of earlier versions.
void migrate_legacy_shortcuts(CompanionSettings& settings);

}  // namespace tovel
