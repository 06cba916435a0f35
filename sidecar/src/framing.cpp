#include "framing.hpp"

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
  pending_.clear();
  return last;
}

namespace {

// Whether brackets outside strings nest deeper than `limit` somewhere in
// `text`. Unbalanced or otherwise broken text is left to the parser.
bool nests_deeper(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<nlohmann::json> parse_line(std::string_view line) {
  if (nests_deeper(line, kMaxLineDepth)) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string to_line(const nlohmann::json& message) {
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sidecar
