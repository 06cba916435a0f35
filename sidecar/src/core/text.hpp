// Small helpers for UTF-8 text that comes from services, pages and tool
// programs, which may cut it anywhere or not write UTF-8 at all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sidecar {

// The text with every byte that does not belong to a valid UTF-8 sequence
// replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// At most `max_bytes` of `text`, cut before a character, never inside one.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The text with the ASCII letters in lower case, every other byte as it was:
// for names, types and sentences that services write in ASCII.
std::string ascii_lower(std::string_view text);

// The length of a UTF-8 text in UTF-16 code units, the unit in which the
// pages count positions in a text.
std::size_t utf16_length(std::string_view text);

}  // namespace sidecar
