// The one rule for names from elsewhere. Names are cut by characters, not
// bytes, so a cut never splits one.
#include "core/file_name.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace tovel {
namespace {

// Bytes outside A to Z pass unchanged, so the bytes of a multi-byte UTF-8 character are never
// altered.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Names that Windows keeps for devices, in any letter case: the four listed, and COM or LPT
// followed by one digit from 1 to 9.
bool is_reserved_device_name(std::string_view stem) {
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL"})
    if (equals_ignoring_ascii_case(stem, name)) return true;
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9')
    return equals_ignoring_ascii_case(stem.substr(0, 3), "COM") || equals_ignoring_ascii_case(stem.substr(0, 3), "LPT");
  return false;
}

// Characters that show nothing or turn the text around: in a file name they
// only hide what it is (photo, U+202E, gpj.exe shows as "photoexe.jpg").
bool is_invisible_or_bidi_control(char32_t c) {
  return c == 0x061c || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xfeff;
}

// Control and reserved characters become "_" so that their place stays visible, while invisible
// ones are dropped. The walk goes by whole characters, each copied with all its bytes.
std::string clean_characters(std::string_view name) {
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    std::size_t length = 0;
    const char32_t c = scalar_at(name, at, length);
    const bool control = c <= 0x1f || (c >= 0x7f && c <= 0x9f);
    const bool reserved = c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
    if (is_invisible_or_bidi_control(c)) {
      at += length;
      continue;
    }
    if (control || reserved)
      out += '_';
    else
      out.append(name.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace

std::string safe_file_name(std::string_view offered) {
  const std::size_t slash = offered.find_last_of("/\\");
  if (slash != std::string_view::npos) offered.remove_prefix(slash + 1);
  // Cleaning comes before trimming: dropping an invisible character can bring a dot or blank to
  // the end, which the loops below then remove.
  std::string name = clean_characters(offered);

  // Blanks and dots off both ends, character by character.
  std::size_t begin = 0;
  while (begin < name.size()) {
    std::size_t length = 0;
    const char32_t c = scalar_at(name, begin, length);
    if (c != '.' && !is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = name.size();
  while (end > begin) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(name[start]) & 0xc0) == 0x80) --start;
    std::size_t length = 0;
    const char32_t c = scalar_at(name, start, length);
    // If the character read at start does not finish exactly at end, the bytes are not one whole
    // character, and trimming stops.
    if (start + length != end || (c != '.' && !is_white_space(c))) break;
    end = start;
  }
  name = name.substr(begin, end - begin);
  if (name.empty()) name = "file";

  std::string stem = name, extension;
  const std::size_t dot = name.rfind('.');
  // A tail longer than 12 bytes, dot included, is not treated as an extension and stays in the
  // stem, where it can be cut.
  if (dot != std::string::npos && dot != 0 && name.size() - dot <= 12) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  // "con.txt" becomes "_con.txt".
  if (is_reserved_device_name(stem)) stem = "_" + stem;
  // The extension is kept whole and the stem gives way: ".jpeg" takes 5 characters and leaves 115
  // for the stem.
  const std::size_t room = 120 - std::min<std::size_t>(120, scalar_count(extension));
  return std::string(first_scalars(stem, room)) + extension;
}

std::pair<std::string, std::string> split_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // ".bashrc" is all stem, while "a.tar.gz" splits into "a.tar" and ".gz".
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string numbered_file_name(std::string_view name, std::uint64_t n) {
  // "photo.jpg" with 2 gives "photo (2).jpg".
  const auto [stem, extension] = split_file_name(name);
  return stem + " (" + std::to_string(n) + ")" + extension;
}

}  // namespace tovel
