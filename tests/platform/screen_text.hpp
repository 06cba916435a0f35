// The snips of real windows that the recognition is measured on
// (tests/platform/screen_text, made by its capture.py), and how a reading
// of one is scored: the share of the characters a reader sees that came out
// right.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tovel::screen_text {

struct Picture {
  std::string file;
  std::string language;  // en, zh-Hans, zh-Hant, ja, ko, or en+zh-Hans for both
  std::string theme;     // day, night
  std::string source;    // terminal, editor, web, note
  int scale = 1;
  std::string text;  // what a reader sees, lines joined by "\n"
  std::string png;
};

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<Picture> load(const std::filesystem::path& folder) {
  std::vector<Picture> pictures;
  for (const nlohmann::json& entry : nlohmann::json::parse(file_bytes(folder / "pictures.json"))) {
    Picture& picture = pictures.emplace_back();
    picture.file = entry.at("file");
    picture.language = entry.at("language");
    picture.theme = entry.at("theme");
    picture.source = entry.at("source");
    picture.scale = entry.at("scale");
    picture.text = entry.at("text");
    picture.png = file_bytes(folder / picture.file);
  }
  return pictures;
}

// The interface language (a registry id) of a reader of `language`; the
// English line over a Chinese one is an English reader's.
inline std::string interface_of(const std::string& language) {
  if (language == "zh-Hans") return "zh";
  if (language == "zh-Hant") return "zh-TW";
  if (language == "en+zh-Hans") return "en";
  return language;
}

inline std::u32string scalars(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    out += c;
    i += length;
  }
  return out;
}

// Edit distance over Unicode scalars.
inline std::size_t distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Chinese and Japanese, whose words run together, and their full-width marks.
inline bool runs_together(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFF60);
}

// The text as a reader compares it: the blank that the spacing rule puts
// between Chinese or Japanese and a Latin letter or digit is not seen.
inline std::u32string as_read(const std::string& text) {
  const std::u32string in = scalars(text);
  std::u32string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const bool beside = (!out.empty() && runs_together(out.back())) || (i + 1 < in.size() && runs_together(in[i + 1]));
    if (in[i] == U' ' && beside) continue;
    out += in[i];
  }
  return out;
}

// 1 - edit distance / length, at least 0.
inline double characters_right(const std::string& got, const std::string& want) {
  const std::u32string expected = as_read(want);
  const double wrong = static_cast<double>(distance(as_read(got), expected)) / expected.size();
  return std::max(0.0, 1.0 - wrong);
}

}  // namespace tovel::screen_text
