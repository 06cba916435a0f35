// Starting at login. The system's record is the only one: an XDG autostart
// entry named after the application identifier in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart). The entry runs
// the program with --autostart; a desktop's own switch for it (Hidden=true,
// or X-GNOME-Autostart-enabled=false) turns it off without removing it.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tovel {

// The autostart folder; absent when neither XDG_CONFIG_HOME nor HOME helps.
std::optional<std::filesystem::path> autostart_dir();

// The entry that starts `exe` at login under the name `name`, with the path
// quoted by the Desktop Entry rules. Fails (nothing) for a path that an
// entry cannot hold: one that is not UTF-8 or has control characters.
std::optional<std::string> autostart_entry(const std::string& name, const std::filesystem::path& exe);

// Writes the entry for the running program (clearing a desktop's "off"
// switch), or removes it. Removing what is not there succeeds. Blocking;
// returns the system's failure text.
std::optional<std::string> set_login_item(App& app, bool enabled);
// Whether the entry exists and is not switched off. A missing folder or
// entry reads as false; an entry that cannot be read as a desktop entry is
// a failure. The command it runs is not compared with this program's path.
std::optional<std::string> login_item_enabled(App& app, bool& enabled);
// login_item_enabled with every failure turned into host.loginRead.
std::optional<std::string> read_login_start(App& app, bool& enabled);

// set_login_start {enabled}: the state read back after the change.
CommandResult cmd_set_login_start(CommandCall& call);
// login_start_enabled: the state the system holds.
CommandResult cmd_login_start_enabled(CommandCall& call);

}  // namespace tovel
