// The small rules of the phone transfer that several of its parts share:
// which peers may connect, content types and download names, free paths,
// links in a text, and the random tokens that name offers, outbox entries
// and the pairing code.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// Private, link-local and loopback peers only (an IPv4-mapped IPv6 address by
// its IPv4 rule). Anything else, no address included, is refused.
bool phone_peer_is_local(const sockaddr* address, socklen_t length);
// The same for an address in text form, as the HTTP server reports it.
bool phone_peer_is_local(std::string_view address);

// The content type of a file name, by its extension.
std::string_view phone_mime_type(std::string_view name);

// Appends `bytes` percent-encoded: letters, digits and -._~ stay.
void phone_percent_encode(std::string_view bytes, std::string& out);
// attachment; filename*=UTF-8''<the name percent-encoded>
std::string phone_content_disposition(std::string_view name);

// `name` in `folder`, or the first numbered copy of it that does not exist.
std::filesystem::path phone_unique_path(const std::filesystem::path& folder, std::string_view name);

// The text as a link when it is one http or https address and nothing else.
std::optional<std::string> phone_text_link(std::string_view text);

// True when `path` lies strictly inside `folder`, both resolved; false when
// either does not exist.
bool phone_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// 24 lower-case hexadecimal characters from the system's random source.
std::string phone_random_token();

// Writes all of `bytes` to the file descriptor; false on a failure.
bool phone_write_all(int fd, std::string_view bytes);

// Milliseconds since the Unix epoch; 0 before 1970.
std::uint64_t phone_now_ms();

}  // namespace tovel
