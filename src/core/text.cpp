/*
 * Walks UTF-8 text one character at a time to check, repair, trim, count, cut and split it, and
 * writes bytes as hexadecimal. Two decoders carry the work: sequence_at serves the check and the
 * repair and tells how many bytes of a broken sequence belong together, while scalar_at gives the
 * other walks a value and a length. The step they yield is at least one byte, even on malformed
 * input, which keeps the walks moving to the end.
 */
#include "core/text.hpp"

namespace tovel {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 with `bad` set
// to the length of the longest start of one (at least 1) that is there.
std::size_t sequence_at(std::string_view text, std::size_t at, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // The second byte's range is narrowed for four leads: E0 and F0 start later to shut out overlong
  // forms, ED stops at 9F to shut out surrogates, and F4 stops at 8F to end at U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return 0;
    const unsigned char next = byte(at + i);
    const bool fits = i == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    if (!fits) return 0;
    // For E2 82 followed by 'A', `bad` ends at 2, so lossy_utf8 writes one U+FFFD for both bytes
    // and keeps the 'A'.
    bad = i + 1;
  }
  return length;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (std::size_t at = 0, bad = 0; at < text.size();) {
    const std::size_t length = sequence_at(text, at, bad);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0, bad = 0; at < text.size();) {
    const std::size_t length = sequence_at(text, at, bad);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      at += bad;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

// Needs `at` below text.size(), since the first byte is read unchecked.
char32_t scalar_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t extra = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) extra = 1, value = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0) extra = 2, value = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0) extra = 3, value = lead & 0x07;
  else return 0xFFFD;
  if (at + extra >= text.size()) return 0xFFFD;
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  length = extra + 1;
  return value;
}

std::string trim_white_space(std::string_view text) {
  std::size_t length = 0;
  std::size_t begin = 0;
  while (begin < text.size() && is_white_space(scalar_at(text, begin, length))) begin += length;
  // The end is found by walking forward: white space inside the text leaves it behind, and the
  // next other character moves it on. Text of white space alone gives an empty string.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size(); at += length)
    if (!is_white_space(scalar_at(text, at, length))) end = at + length;
  return std::string(text.substr(begin, end - begin));
}

bool has_control_character(std::string_view text) {
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    const char32_t c = scalar_at(text, at, length);
    // The test needs the decoded value, because the bytes 80 to 9F also occur as continuation
    // bytes of ordinary characters.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    scalar_at(text, at, length);
    ++count;
  }
  return count;
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t length = 0; count > 0 && at < text.size(); --count) {
    scalar_at(text, at, length);
    at += length;
  }
  return text.substr(0, at);
}

std::string_view last_scalars(std::string_view text, std::size_t count) {
  const std::size_t total = scalar_count(text);
  // Also keeps the unsigned `total - count` below from wrapping.
  if (count >= total) return text;
  const std::size_t skipped = first_scalars(text, total - count).size();
  return text.substr(skipped);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t length = 0;
  for (std::size_t at = 0; at < text.size(); at += length) {
    if (!is_white_space(scalar_at(text, at, length))) continue;
    // In a run of white space `at` equals `start` from the second character on, so no empty piece
    // is added.
    if (at > start) pieces.push_back(text.substr(start, at - start));
    start = at + length;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // The cast keeps bytes from 80 up from becoming negative indexes where char is signed.
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

}  // namespace tovel
