#include "core/net_address.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace sidecar {

namespace {

struct Range4 {
  std::uint32_t base;
  int bits;
};

constexpr std::uint32_t ip4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// The IPv4 special-purpose ranges that are not globally reachable, with
// multicast and the reserved block, which ends in the broadcast address.
constexpr Range4 kLocal4[] = {
    {ip4(0, 0, 0, 0), 8},        // "this network"
    {ip4(10, 0, 0, 0), 8},       // private
    {ip4(100, 64, 0, 0), 10},    // shared address space (carrier-grade NAT, mesh VPNs)
    {ip4(127, 0, 0, 0), 8},      // loopback
    {ip4(169, 254, 0, 0), 16},   // link-local
    {ip4(172, 16, 0, 0), 12},    // private
    {ip4(192, 0, 0, 0), 24},     // IETF protocol assignments
    {ip4(192, 0, 2, 0), 24},     // documentation
    {ip4(192, 168, 0, 0), 16},   // private
    {ip4(198, 18, 0, 0), 15},    // benchmarking
    {ip4(198, 51, 100, 0), 24},  // documentation
    {ip4(203, 0, 113, 0), 24},   // documentation
    {ip4(224, 0, 0, 0), 4},      // multicast
    {ip4(240, 0, 0, 0), 4},      // reserved, and 255.255.255.255
};

bool local_ipv4(std::uint32_t address) {
  return std::any_of(std::begin(kLocal4), std::end(kLocal4), [address](const Range4& range) {
    return (address >> (32 - range.bits)) == (range.base >> (32 - range.bits));
  });
}

std::uint32_t ipv4_at(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

bool starts_with(const unsigned char* bytes, std::initializer_list<unsigned char> prefix) {
  return std::equal(prefix.begin(), prefix.end(), bytes);
}

bool local_ipv6(const unsigned char* bytes) {
  const bool zero_prefix = std::all_of(bytes, bytes + 10, [](unsigned char b) { return b == 0; });
  // Mapped (::ffff:a.b.c.d) and compatible (::a.b.c.d, which holds :: and
  // ::1) forms reach that IPv4 address through a dual-stack socket.
  if (zero_prefix && bytes[10] == 0xFF && bytes[11] == 0xFF) return local_ipv4(ipv4_at(bytes + 12));
  if (zero_prefix && bytes[10] == 0 && bytes[11] == 0) return local_ipv4(ipv4_at(bytes + 12));
  // NAT64 (64:ff9b::/96) and 6to4 (2002::/16) carry an IPv4 address that a
  // gateway connects to.
  if (starts_with(bytes, {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0})) return local_ipv4(ipv4_at(bytes + 12));
  if (starts_with(bytes, {0x20, 0x02})) return local_ipv4(ipv4_at(bytes + 2));
  if (starts_with(bytes, {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01})) return true;  // local-use NAT64, 64:ff9b:1::/48
  if (starts_with(bytes, {0x01, 0x00, 0, 0, 0, 0, 0, 0})) return true;      // discard-only, 100::/64
  if (starts_with(bytes, {0x20, 0x01, 0x0D, 0xB8})) return true;            // documentation, 2001:db8::/32
  if (bytes[0] == 0x3F && bytes[1] == 0xFF && (bytes[2] & 0xF0) == 0) return true;  // documentation, 3fff::/20
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return true;  // link-local, fe80::/10
  // Site-local, fec0::/10: deprecated, but still routed where it was set up.
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0) return true;
  if (bytes[0] == 0xFF) return true;                               // multicast, ff00::/8
  return (bytes[0] & 0xFE) == 0xFC;                                // unique-local, fc00::/7
}

}  // namespace

bool is_local_network_address(const sockaddr* address) {
  if (!address) return true;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    return local_ipv4(ntohl(v4.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    return local_ipv6(v6.sin6_addr.s6_addr);
  }
  return true;
}

bool is_local_network_text(std::string_view numeric_host) {
  std::string host(numeric_host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Read as the resolver reads a number, with no name service asked.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool local = false;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next)
    local = local || is_local_network_address(entry->ai_addr);
  freeaddrinfo(found);
  return local;
}

}  // namespace sidecar
