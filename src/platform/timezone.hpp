// The computer's own time zone, asked of the system on every call.
#pragma once

#include <optional>
#include <string>

namespace tovel {

// The IANA name of the computer's time zone, or nothing when the system
// names none. The name is not checked against the zone database here.
std::optional<std::string> system_zone_name();

namespace headless {
// What system_zone_name answers in tests; "UTC" until set.
void set_system_zone(std::optional<std::string> name);
}  // namespace headless

}  // namespace tovel
