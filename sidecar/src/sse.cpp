#include "sse.hpp"

namespace sidecar {

bool SseParser::feed(std::string_view chunk) {
  for (char c : chunk) {
    // A CR LF pair ends one line, not two.
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      after_cr_ = c == '\r';
      std::string text;
      text.swap(pending_);
      if (!line(text)) return false;
      continue;
    }
    pending_.push_back(c);
  }
  return true;
}

bool SseParser::finish() {
  if (!pending_.empty()) {
    std::string text;
    text.swap(pending_);
    if (!line(text)) return false;
  }
  return dispatch();
}

bool SseParser::line(std::string_view text) {
  if (text.empty()) return dispatch();
  if (text.front() == ':') return true;  // a comment, often a keep-alive
  const std::size_t colon = text.find(':');
  std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "data") {
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_.assign(value);
  }
  return true;
}

bool SseParser::dispatch() {
  if (!has_data_) {
    event_.clear();
    return true;
  }
  std::string event, data;
  event.swap(event_);
  data.swap(data_);
  has_data_ = false;
  return on_event_(event, data);
}

}  // namespace sidecar
