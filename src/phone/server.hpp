// Switching the phone server on and off: the local-network permission, the
// port, the pairing code kept in phone.json, the record of the running
// server, the status the pages show with the QR code of the address a phone
// opens, a new code on request, and the pet picture of the phone page.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

inline constexpr std::uint16_t kPhoneFirstPort = 53318;
inline constexpr int kPhonePorts = 10;

// The QR code of `text` as a standalone SVG document drawn in currentColor,
// at least 180 pixels wide; empty when no code can be made.
std::string phone_qr_svg(std::string_view text);

// "http://<address>:<port>/t/<code>/"
std::string phone_address_url(std::string_view address, std::uint16_t port, std::string_view code);

// Starts the server unless it runs, shows the pairing bubble and gives the
// status with "firstTime"; {"running": false, "permissionOff": true} when the
// local-network permission is off.
std::optional<std::string> phone_open_server(App& app, json& status);
void phone_close_server(App& app);
// At exit: every server is stopped, its connections cut (a long poll answers
// at once) and its threads waited for, since they use the program's objects;
// nothing is announced. False when some thread was still running after 3 s.
bool phone_stop_at_exit(App& app);
json phone_new_code(App& app);
json phone_status_value(App& app);
void phone_set_avatar(App& app, std::string bytes);
std::optional<std::string> phone_avatar_png(App& app);
// Looks up the address again and tells the pages when it changed.
void phone_refresh_address(App& app);

CommandResult cmd_phone_start(CommandCall& call);
CommandResult cmd_phone_stop(CommandCall& call);
CommandResult cmd_phone_renew(CommandCall& call);
CommandResult cmd_phone_status(CommandCall& call);
CommandResult cmd_phone_avatar(CommandCall& call);

}  // namespace tovel
