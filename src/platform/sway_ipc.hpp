// Commands to sway through the socket it offers the programs of its session
// ($SWAYSOCK). sway places every X window it manages itself, centring each
// floating one as it maps and again at each size or place it asks for, and
// ignores where the window asks to be; only its own command moves one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// The socket of the session's sway; empty where sway does not run it.
std::string sway_socket();

// Runs `command` (sway's command language, criteria first) through the
// socket at `socket`, waiting at most `timeout_ms` for each step. Nothing
// when sway ran it; else why not, in sway's words where it answered.
std::optional<std::string> sway_run_command(const std::string& socket, std::string_view command, int timeout_ms = 250);

}  // namespace tovel
