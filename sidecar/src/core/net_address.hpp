// Which IP addresses lie outside the public internet: this machine, its
// local network, and the ranges set aside for special purposes. The web
// reader keeps away from them unless the user named them, and the HTTP
// client tells a refused connection to one of them from an offline machine.
#pragma once

#include <string_view>

struct sockaddr;

namespace sidecar {

// Whether `address` (IPv4 or IPv6) is one that the public internet does not
// reach: loopback, unspecified, private, shared (carrier-grade NAT),
// link-local, site-local, unique-local, documentation, benchmarking, multicast, reserved
// and broadcast, or an IPv6 form that embeds such an IPv4 address (mapped,
// compatible, NAT64, 6to4). Other families count as local: nothing but IP
// goes to a web page.
bool is_local_network_address(const sockaddr* address);

// The same for an address written as a number ("127.1", "::1"); false for
// anything that is not one.
bool is_local_network_text(std::string_view numeric_host);

}  // namespace sidecar
