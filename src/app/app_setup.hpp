// Start-up of the host: the application configuration, the managed states and
// the setup hook that brings the subsystems up in their order.
#pragma once

#include "brain/companion.hpp"
#include "core/app_runtime.hpp"
#include "core/command.hpp"
#include "pets/inbox.hpp"
#include "shell/migrate.hpp"
#include "shell/shortcuts.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tovel {

inline constexpr const char* kIdentifier = "app.tovel.desktop";

// The configuration handed to the shell: identifier, windows, content policy.
AppConfig build_app_config();

// What each shortcut's press does, as start-up puts it in `Bindings`; the
// shell finds a press's action and runs its entry.
std::map<std::string, Bindings::Press, std::less<>> shortcut_presses();

// The conversion's steps for each folder whose files the migration to the
// shared layout converts, as the companion's load passes them to the shell.
MigrationSteps migration_steps();

// What the companion's load leaves to the folders above brain/: the
// migration's steps, the reminders' database and the host requests' context.
CompanionLoadSteps companion_load_steps();

// What the assistant's event pump and its start hand to the chat, the
// reminders and the snip; once, before the assistant starts.
void install_brain_hooks(App& app);

// What the chat's tips and turns ask of the focus timer and the snip;
// once, at start-up.
void install_chat_hooks(App& app);

// Where the inbox hands the tool cards and teaching packages, as
// housekeeping passes them on.
InboxReceivers inbox_receivers();

// Registers the twelve managed states of start-up, in their order.
void register_startup_states(App& app);

// The setup hook: runs once on the main thread when the loop is ready.
std::optional<std::string> app_setup(App& app);

// A later start of the program, handed over to this one: pages left empty
// after crashing too often are loaded again, and the pet is called back onto
// the screen (the hub opens when there is no pet), as the tray's item does.
// Main thread.
void show_for_later_start(App& app);

// At quit, once the event loop has ended: stops the long-lived threads and
// waits for each, before the states they use go with the application.
void stop_background_threads(App& app);

// quit_app: ends the event loop with status 0.
CommandResult cmd_quit_app(CommandCall& call);

}  // namespace tovel
