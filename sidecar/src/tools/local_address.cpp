#include "tools/local_address.hpp"

#include "core/http.hpp"
#include "core/net_address.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace sidecar::tools {

namespace {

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

bool literal_local_address(std::string_view url) { return is_local_network_text(http::address_host(url)); }

std::string local_address_refusal(std::string_view url) {
  return written_address(url) +
         " is an address on this computer or its local network, which is read only when the user's own message "
         "names it, so it was not read. Tell the user so: they can ask again with the address in their message";
}

}  // namespace sidecar::tools
