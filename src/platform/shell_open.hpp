// Handing a web link to the desktop's own handler, which opens it in the
// user's browser. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// Starts the handler for `url` without waiting for it. False when the
// handler could not be started. The caller has checked the link.
bool shell_open_url(std::string_view url);

namespace headless {
// Every link handed over since the last reset, in order.
std::vector<std::string> opened_urls();
// Makes the handler fail to start until the reset.
void fail_shell_open(bool fail);
void reset_shell_open();
}  // namespace headless

}  // namespace tovel
