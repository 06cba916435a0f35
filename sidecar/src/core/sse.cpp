#include "core/sse.hpp"

#include <algorithm>

namespace sidecar {

namespace {

// A day: far more than any wait a caller honours, small enough to add to a
// clock without overflow.
constexpr long long kMaxRetry = 24LL * 60 * 60 * 1000;

}  // namespace

bool SseParser::feed(std::string_view chunk) {
  if (too_large_) return false;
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
    if (pending_.size() + data_.size() + event_.size() > event_limit_) {
      too_large_ = true;
      return false;
    }
  }
  return true;
}

bool SseParser::finish() {
  if (too_large_) return false;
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
  } else if (field == "id") {
    // An id with a NUL in it could not be sent back in a header.
    if (value.find('\0') == std::string_view::npos) id_.emplace(value);
  } else if (field == "retry") {
    set_retry(value);
  }
  return true;
}

// Takes a retry field of ASCII digits only, as the event-stream format
// asks; anything else is ignored. A huge value is clamped, not wrapped.
void SseParser::set_retry(std::string_view value) {
  if (value.empty()) return;
  long long milliseconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return;
    milliseconds = std::min(milliseconds * 10 + (c - '0'), kMaxRetry);
  }
  retry_ = std::chrono::milliseconds(milliseconds);
}

bool SseParser::dispatch() {
  // The id counts even for an event without data: a server primes a
  // stream for resumption with exactly such an event.
  if (id_) last_event_id_ = *id_;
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
