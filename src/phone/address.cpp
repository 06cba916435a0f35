#include "phone/address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovel {
namespace {

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_private(std::uint32_t a) {
  const std::uint32_t first = a >> 24, second = (a >> 16) & 0xff;
  return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

// The address the system would send from to reach the internet: connecting
// a UDP socket only chooses the route, nothing is sent.
std::optional<std::uint32_t> routed_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::uint32_t> out;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  target.sin_addr.s_addr = htonl(0x08080808);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) == 0 && own.sin_family == AF_INET)
      out = ntohl(own.sin_addr.s_addr);
  }
  ::close(fd);
  return out;
}

std::vector<AdapterEntry> adapter_entries() {
  std::vector<AdapterEntry> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* at = list; at; at = at->ifa_next) {
    if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET || !at->ifa_name) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
    out.push_back({at->ifa_name, ntohl(in->sin_addr.s_addr)});
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

bool phone_is_virtual_adapter(std::string_view name) {
  const std::string lowered = ascii_lowered(name);
  if (lowered.size() >= 2) {
    // Windows, macOS and Linux names alike: br- bridges and virbr0 of
    // libvirt are Linux's own.
    for (std::string_view prefix : {"lo", "utun", "tun", "tap", "wg", "zt", "ppp", "ipsec", "gif", "stf", "anpi",
                                    "awdl", "llw", "bridge", "ap1", "vnic", "br-", "virbr"})
      if (lowered.starts_with(prefix)) return true;
  }
  for (std::string_view word : {"docker", "veth", "vbox", "virtualbox", "vmnet", "vmware", "vethernet", "hyper-v",
                                "wsl", "tailscale", "zerotier", "wireguard", "loopback", "bluetooth"})
    if (lowered.find(word) != std::string::npos) return true;
  return false;
}

int phone_score_adapter(const AdapterEntry& entry, std::optional<std::uint32_t> routed) {
  const std::string lowered = ascii_lowered(entry.name);
  int score = 0;
  bool named = (lowered.size() >= 2 && (lowered.starts_with("en") || lowered.starts_with("wl"))) ||
               (lowered.size() >= 3 && lowered.starts_with("eth"));
  for (std::string_view word : {"wi-fi", "wlan", "ethernet", "以太网", "乙太網路", "イーサネット", "이더넷"})
    if (lowered.find(word) != std::string::npos) named = true;
  if (named) score += 5;
  if (routed && *routed == entry.address) score += 100;
  const std::uint32_t first = entry.address >> 24;
  score += first == 192 ? 30 : first == 10 ? 20 : 10;
  return score;
}

std::optional<std::uint32_t> phone_pick_lan_address(const std::vector<AdapterEntry>& entries,
                                                    std::optional<std::uint32_t> routed) {
  std::optional<std::uint32_t> best;
  int best_score = 0;
  for (const AdapterEntry& entry : entries) {
    if (!is_private(entry.address) || phone_is_virtual_adapter(entry.name)) continue;
    const int score = phone_score_adapter(entry, routed);
    if (!best || score >= best_score) {
      best = entry.address;
      best_score = score;
    }
  }
  return best;
}

std::string phone_dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." + std::to_string((a >> 8) & 0xff) +
         "." + std::to_string(a & 0xff);
}

std::optional<std::string> phone_lan_address() {
  const auto picked = phone_pick_lan_address(adapter_entries(), routed_address());
  if (!picked) return std::nullopt;
  return phone_dotted(*picked);
}

}  // namespace tovel
