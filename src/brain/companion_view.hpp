// How the pages see the assistant's settings: the record in force as one
// JSON object, the event that follows each change, and the one field that
// the translation panel changes without a full save.
#pragma once

#include "core/command.hpp"
#include "brain/companion.hpp"
#include "brain/companion_settings.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// A copy of the record in force, taken under the settings mutex only, so it
// never waits for a running save.
CompanionSettings companion_settings_view(Companion& companion);

// Tells every window the record now in force (companion-settings). Every
// writer of the record calls it after the change.
void companion_settings_announce(const CompanionSettings& record);

// Runs `listener` after every announcement, on the announcing thread, for
// the host's own followers of the settings.
void companion_settings_listen(std::function<void()> listener);

// Stores `target` (trimmed, 1 to 60 characters) as the translation target,
// under change_lock, so it waits for a running save and then works on the
// saved record. Nothing is written and nothing sent when it is unchanged.
// Blocks: never on the main thread.
std::optional<std::string> companion_settings_write(App& app, std::string_view target);

// companion_settings: the record in force.
CommandResult cmd_companion_settings(CommandCall& call);
// set_translation_partner {target}: null. Waits for change_lock, so the
// dispatch must run it as an async command.
CommandResult cmd_set_translation_partner(CommandCall& call);

}  // namespace tovel
