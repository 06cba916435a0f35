// The computer's address on the local network that a phone on the same
// Wi-Fi can most likely reach: the one shown in the QR code. The server
// itself listens on every IPv4 interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// One IPv4 address of one network interface.
struct AdapterEntry {
  std::string name;       // the interface's name (eth0, wlp2s0, docker0)
  std::uint32_t address;  // host byte order
};

// Interfaces of containers, virtual machines, VPNs and loopback.
bool phone_is_virtual_adapter(std::string_view name);
// How likely the entry is the phone's network; higher is better.
int phone_score_adapter(const AdapterEntry& entry, std::optional<std::uint32_t> routed);
// The best private address of a real interface (the last of equal scores),
// or none.
std::optional<std::uint32_t> phone_pick_lan_address(const std::vector<AdapterEntry>& entries,
                                                    std::optional<std::uint32_t> routed);

std::string phone_dotted(std::uint32_t address);

// The address of this computer now, by the interface list and the route to
// the internet; none without one. Touches no shared state.
std::optional<std::string> phone_lan_address();

}  // namespace tovel
