/*
 * Turns stream bytes into lines and lines into JSON and back, keeping an unfinished line until
 * later bytes complete it.
 */
#include "core/framing.hpp"

#include "core/json_reader.hpp"

namespace sidecar {

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  // Only the new bytes can hold a line feed: a long line is scanned once.
  std::size_t scan_from = pending_.size();
  pending_.append(bytes);
  std::size_t start = 0;
  for (std::size_t at = pending_.find('\n', scan_from); at != std::string::npos;
       at = pending_.find('\n', at + 1)) {
    std::size_t end = at;
    // Works across chunks too: "ab\r" followed by "\n" gives "ab", because the carriage return
    // waited in pending_.
    if (end > start && pending_[end - 1] == '\r') --end;
    lines.emplace_back(pending_, start, end - start);
    start = at + 1;
  }
  pending_.erase(0, start);
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string last = std::move(pending_);
  // A moved-from string has no specified content, so it is emptied explicitly.
  pending_.clear();
  return last;
}

std::optional<nlohmann::json> parse_line(std::string_view line) {
  JsonRead read = read_json(line, kMaxLineDepth);
  if (!read.ok) return std::nullopt;
  return std::move(read.value);
}

std::string to_line(const nlohmann::json& message) {
  // Indent -1 keeps the text on one line; line feeds inside strings are escaped.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sidecar
