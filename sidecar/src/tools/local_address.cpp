#include "tools/local_address.hpp"

#include "core/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace sidecar::tools {

namespace {

bool local_ipv4(std::uint32_t address) {
  const unsigned first = address >> 24;
  const unsigned second = (address >> 16) & 0xFF;
  return first == 0 ||                            // unspecified, "this network"
         first == 10 || first == 127 ||           // private, loopback
         (first == 169 && second == 254) ||       // link-local
         (first == 172 && (second & 0xF0) == 16) ||  // private 172.16/12
         (first == 192 && second == 168);         // private
}

bool local_ipv6(const unsigned char* bytes) {
  const bool zero_prefix = std::all_of(bytes, bytes + 10, [](unsigned char b) { return b == 0; });
  // A mapped IPv4 address reaches that IPv4 address through a dual-stack socket.
  if (zero_prefix && bytes[10] == 0xFF && bytes[11] == 0xFF)
    return local_ipv4(std::uint32_t{bytes[12]} << 24 | std::uint32_t{bytes[13]} << 16 |
                      std::uint32_t{bytes[14]} << 8 | bytes[15]);
  if (zero_prefix && bytes[10] == 0 && bytes[11] == 0 && bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 &&
      bytes[15] <= 1)
    return true;                                        // :: and ::1
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return true;  // fe80::/10
  return (bytes[0] & 0xFE) == 0xFC;                                // fc00::/7
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool address_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// Whether `message` holds `needle` with nothing of an address glued to it
// on either side. `bare_ipv6` also keeps colons off both sides, so that
// "::1" is not found inside "fe80::1:2".
bool holds_whole(std::string_view message, std::string_view needle, bool bare_ipv6) {
  if (needle.empty()) return false;
  for (std::size_t at = message.find(needle); at != std::string_view::npos; at = message.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    if (at > 0) {
      const char before = message[at - 1];
      if (address_char(before) || before == '.' || (bare_ipv6 && before == ':')) continue;
    }
    if (end < message.size()) {
      const char after = message[end];
      if (address_char(after) || (bare_ipv6 && after == ':')) continue;
      // A full stop may end the sentence, not continue the name.
      if (after == '.' && end + 1 < message.size() && address_char(message[end + 1])) continue;
    }
    return true;
  }
  return false;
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

std::string written_address(std::string_view url) {
  std::string host = http::address_host(url);
  if (host.empty()) return {};
  CURLU* parsed = curl_url();
  if (!parsed) return host;
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(parsed, curl_url_cleanup);
  char* port = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, 0) == CURLUE_OK) {
    host += ':';
    host += port;
    curl_free(port);
  }
  return host;
}

bool message_names_address(std::string_view message, std::string_view url) {
  const std::string written = written_address(url);
  if (written.empty()) return false;
  const std::string text = ascii_lower(message);
  if (holds_whole(text, written, false)) return true;
  // "[::1]" may also be written without its brackets where no port follows.
  if (written.front() == '[' && written.back() == ']')
    return holds_whole(text, std::string_view(written).substr(1, written.size() - 2), true);
  return false;
}

bool literal_local_address(std::string_view url) {
  std::string host = http::address_host(url);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool local = false;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next)
    local = local || is_local_network_address(entry->ai_addr);
  freeaddrinfo(found);
  return local;
}

std::string local_address_refusal(std::string_view url) {
  return written_address(url) +
         " is an address on this computer or its local network, which is read only when the user's own message "
         "names it, so it was not read. Tell the user so: they can ask again with the address in their message";
}

}  // namespace sidecar::tools
