// The addresses of this machine and of its local network, which the web
// reader reads only when the user named them: a page the model has read can
// ask for any address, and these reach what the internet cannot (routers,
// printers, services that trust whoever is on the machine).
#pragma once

#include "core/net_address.hpp"

#include <string>
#include <string_view>

namespace sidecar::tools {

using ::sidecar::is_local_network_address;

// The address of `url` as the user would write it: its host, with ":port"
// when the address gives a port; "" when it has no host.
std::string written_address(std::string_view url);

// Whether the user's `message` names the address of `url` (case ignored),
// as a whole: "10.0.0.1" is not named by "10.0.0.12", "nas:8080" not by
// "nas:80".
bool message_names_address(std::string_view message, std::string_view url);

// Whether `url`'s host is written as a number that is a local address
// (any of the forms an address parser reads: "127.1", "0x7f000001", "[::1]").
// Names are left to the check on the resolved address.
bool literal_local_address(std::string_view url);

// What the model hears when the address of `url` was refused as local: a
// sentence it can pass on to the user.
std::string local_address_refusal(std::string_view url);

}  // namespace sidecar::tools
