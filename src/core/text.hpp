// UTF-8 text as characters: Unicode scalar values and the White_Space
// property. Malformed bytes count as one character each, never as space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

bool is_white_space(char32_t c);
// '0' to '9' only, whatever the locale.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// The bytes in lower-case hexadecimal, two digits a byte.
std::string hex_of(std::string_view bytes);

// The scalar value that starts at byte `at` and its length in bytes; a
// malformed sequence is U+FFFD of one byte.
char32_t scalar_at(std::string_view text, std::size_t at, std::size_t& length);

// Whether `text` is well-formed UTF-8: no overlong form, no surrogate,
// nothing above U+10FFFF, no sequence cut short.
bool valid_utf8(std::string_view text);
// The text with each maximal ill-formed part (the longest start of a
// sequence that is there, else one byte) replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// Whether `text` holds a NUL byte anywhere. Texts that become names, notes
// or search terms refuse it: C interfaces would cut the text short there.
bool contains_nul(std::string_view text);

// `text` without leading and trailing Unicode White_Space characters.
std::string trim_white_space(std::string_view text);
// Unicode scalar values in UTF-8 text.
std::size_t scalar_count(std::string_view text);
// Whether UTF-8 text holds a C0 or C1 control character (or DEL), which
// would break a line or a header where the text is written on.
bool has_control_character(std::string_view text);
// The first / last `count` characters (all of them when there are fewer).
std::string_view first_scalars(std::string_view text, std::size_t count);
std::string_view last_scalars(std::string_view text, std::size_t count);
// The pieces between runs of White_Space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace tovel
