#include "memory/text.hpp"

namespace tovel {

namespace {

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

std::string render_user_book(const Books& books) {
  std::vector<std::string> lines;
  lines.reserve(books.user.size());
  for (const std::string& entry : books.user) {
    const char* label = books.authored.contains(entry) ? "用户写的" : "你记的";
    lines.push_back(std::string("- （") + label + "）" + entry);
  }
  return join_lines(lines);
}

std::string render_notes_book(const Books& books) {
  std::vector<std::string> lines;
  lines.reserve(books.notes.size());
  for (const std::string& entry : books.notes) lines.push_back("- " + entry);
  return join_lines(lines);
}

std::vector<std::string_view> format_snapshot_user_lines(std::string_view user_text) {
  std::vector<std::string_view> kept;
  bool inside_user_written = false;
  std::size_t start = 0;
  while (start < user_text.size()) {
    std::size_t end = user_text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = user_text.size();
    std::string_view line = user_text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("- （用户写的）")) {
      inside_user_written = true;
    } else if (line.starts_with("- （你记的）")) {
      inside_user_written = false;
      kept.push_back(line);
    } else if (!inside_user_written) {
      kept.push_back(line);
    }
    start = end + 1;
  }
  return kept;
}

}  // namespace tovel
