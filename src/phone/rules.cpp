/*
 * Small rules the phone code shares: which addresses count as local, how file names are typed,
 * encoded and kept unique, what counts as a link, and when a path lies inside a folder, with
 * helpers for tokens, writing and time. They keep no state between calls, so they need no lock and
 * no order. Free names and folder checks depend on the disk and hold only for the moment of the
 * call.
 */
#include "phone/rules.hpp"

#include "core/app_runtime.hpp"
#include "core/file_name.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// The four bytes are in network order, first octet first. The second range runs from 172.16 to
// 172.31, so 172.32 is already outside.
bool ipv4_is_local(const std::uint8_t* a) {
  return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) || a[0] == 127 ||
         (a[0] == 169 && a[1] == 254);
}

bool ipv6_is_local(const std::uint8_t* a) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // An IPv4 peer on an IPv6 socket appears in mapped form and is judged by its last four bytes.
  if (std::memcmp(a, kMapped, 12) == 0) return ipv4_is_local(a + 12);
  if (std::memcmp(a, kLoopback, 16) == 0) return true;
  // The masks test prefixes of 7 and 10 bits: fc and fd both pass the first, and fe80 to febf the
  // second.
  return (a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool exists_at_all(const fs::path& path) {
  std::error_code error;
  // The link itself is examined, not its target, so a dangling symlink also counts as a taken
  // name.
  return fs::symlink_status(path, error).type() != fs::file_type::not_found || (error && error != std::errc::no_such_file_or_directory);
}

}  // namespace

bool phone_peer_is_local(const sockaddr* address, socklen_t length) {
  if (!address) return false;
  // The length is checked before the cast, so no field is read past the end of a short address.
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return ipv4_is_local(reinterpret_cast<const std::uint8_t*>(&in->sin_addr));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return ipv6_is_local(in6->sin6_addr.s6_addr);
  }
  return false;
}

// Takes numeric addresses only; a host name parses as neither family and is not local.
bool phone_peer_is_local(std::string_view address) {
  const std::string text(address);
  std::uint8_t bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return ipv4_is_local(bytes);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return ipv6_is_local(bytes);
  return false;
}

std::string_view phone_mime_type(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Without a dot the whole name is the extension, so a bare "png" works too. Only the last dot
  // counts: "a.tar.ZIP" gives "zip".
  std::string extension(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (char& c : extension) c = ascii_lower(c);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"js", "text/javascript; charset=utf-8"},  {"md", "text/plain; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},      {"css", "text/css; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},      {"json", "application/json; charset=utf-8"},
      {"webmanifest", "application/json; charset=utf-8"},
      {"png", "image/png"},                      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},                    {"gif", "image/gif"},
      {"webp", "image/webp"},                    {"heic", "image/heic"},
      {"svg", "image/svg+xml"},                  {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},                      {"mov", "video/quicktime"},
      {"mp3", "audio/mpeg"},                     {"m4a", "audio/mp4"},
      {"pdf", "application/pdf"},                {"zip", "application/zip"},
  };
  for (const auto& [known, type] : kTypes)
    if (extension == known) return type;
  return "application/octet-stream";
}

void phone_percent_encode(std::string_view bytes, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    // As a signed char, a byte above 127 would be negative and the shift below would index outside
    // kHex. The two bytes of é, C3 and A9, become %C3%A9.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
}

std::string phone_content_disposition(std::string_view name) {
  std::string out = "attachment; filename*=UTF-8''";
  phone_percent_encode(name, out);
  return out;
}

// Numbering starts at 2, for the second file of that name. Another program may take the name right
// after the check, so callers must create or rename without replacing and search again on a clash,
// as the receiving code does.
fs::path phone_unique_path(const fs::path& folder, std::string_view name) {
  fs::path candidate = folder / std::string(name);
  for (std::uint64_t n = 2; exists_at_all(candidate); ++n) candidate = folder / numbered_file_name(name, n);
  return candidate;
}

std::optional<std::string> phone_text_link(std::string_view text) {
  const std::string rest = trim_white_space(text);
  if (rest.empty()) return std::nullopt;
  if (split_white_space(rest).size() != 1) return std::nullopt;
  if (!rest.starts_with("https://") && !rest.starts_with("http://")) return std::nullopt;
  return rest;
}

// Both paths must exist, since symlinks and ".." are resolved first. Comparing whole components
// keeps /d/inbox/x out of /d/in, which a plain prefix test would let through. The folder is not
// inside itself.
bool phone_inside_folder(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  const fs::path inner = fs::canonical(path, error);
  if (error) return false;
  const fs::path outer = fs::canonical(folder, error);
  if (error || inner == outer) return false;
  auto part = inner.begin();
  for (const fs::path& component : outer) {
    if (part == inner.end() || *part != component) return false;
    ++part;
  }
  return true;
}

std::string phone_random_token() {
  std::array<unsigned char, 12> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // fatal must not return: the line after the block would add -1 to the fill count.
      fatal("no random source for the phone pairing code");
    }
    filled += static_cast<std::size_t>(got);
  }
  return hex_of({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// A write may take only part of the bytes, so the loop goes on with the rest. On failure the bytes
// already written remain, and removing the file is left to the caller.
bool phone_write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Wall-clock time, which can jump when the clock is set; a time before 1970 gives 0.
std::uint64_t phone_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace tovel
