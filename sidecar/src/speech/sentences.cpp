#include "speech/sentences.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

namespace sidecar::speech {

namespace {

// A sentence longer than this many characters is cut at its last pause, so
// that its sound starts before the model has written the whole paragraph.
constexpr std::size_t kLongSentence = 120;

constexpr std::array<std::string_view, 6> kFullStops = {"。", "！", "？", "；", "…", "．"};
constexpr std::array<std::string_view, 8> kClosers = {"”", "’", "」", "』", "）", "》", "\"", ")"};
constexpr std::array<std::string_view, 5> kPauses = {"，", "、", "：", ",", " "};
constexpr std::array<std::string_view, 8> kOpeners = {"“", "‘", "「", "『", "（", "《", "—", "·"};

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// The length of the full stop at `at`, or 0.
std::size_t stop_at(std::string_view text, std::size_t at, bool& needs_space) {
  needs_space = false;
  for (std::string_view stop : kFullStops)
    if (text.substr(at, stop.size()) == stop) return stop.size();
  const char c = text[at];
  if (c == '!' || c == '?' || c == ';') return 1;
  if (c == '.') {
    needs_space = true;
    return 1;
  }
  return 0;
}

std::size_t closer_at(std::string_view text, std::size_t at) {
  for (std::string_view closer : kClosers)
    if (text.substr(at, closer.size()) == closer) return closer.size();
  return 0;
}

bool is_fence(std::string_view line) {
  std::size_t at = line.find_first_not_of(' ');
  if (at == std::string_view::npos || at > 3) return false;
  line.remove_prefix(at);
  return line.substr(0, 3) == "```" || line.substr(0, 3) == "~~~";
}

// Whether `line` (what has arrived of a line so far) may still turn out to
// open or close a code block.
bool may_become_fence(std::string_view line) {
  const std::size_t at = line.find_first_not_of(' ');
  if (at == std::string_view::npos) return line.size() <= 3;
  if (at > 3) return false;
  line.remove_prefix(at);
  const char mark = line[0];
  if (mark != '`' && mark != '~') return false;
  return line.substr(0, 3).find_first_not_of(mark) == std::string_view::npos;
}

// Cuts an overlong sentence after its last pause, keeping the rest as the
// start of the next; without a pause it goes whole.
std::string cut_long(std::string& sentence) {
  std::size_t best = sentence.size();
  std::size_t found = 0;
  for (std::string_view pause : kPauses) {
    const std::size_t at = sentence.rfind(pause);
    if (at != std::string::npos && at > sentence.size() / 3 && at + pause.size() > found) found = at + pause.size();
  }
  if (found > 0) best = found;
  std::string head = sentence.substr(0, best);
  sentence.erase(0, best);
  return head;
}

// Whether a line so far is only the number of a list item ("1", "  12").
bool list_mark(std::string_view line) {
  const std::size_t digits = line.find_last_not_of("0123456789");
  if (digits == line.size() - 1) return false;
  return digits == std::string_view::npos || line.substr(0, digits + 1).find_first_not_of(" \t") == std::string_view::npos;
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view character) {
  for (std::string_view mark : list)
    if (mark == character) return true;
  return false;
}

}  // namespace

std::vector<std::string> SentenceSplitter::feed(std::string_view piece) {
  pending_.append(piece);
  std::vector<std::string> out;
  take_lines(out, false);
  return out;
}

std::vector<std::string> SentenceSplitter::finish() {
  std::vector<std::string> out;
  take_lines(out, true);
  if (!current_.empty()) out.push_back(std::move(current_));
  current_.clear();
  pending_.clear();
  line_start_ = true;
  in_code_ = false;
  return out;
}

void SentenceSplitter::drop_unfinished() {
  pending_.clear();
  current_.clear();
  line_start_ = true;
  in_code_ = false;
}

void SentenceSplitter::take_lines(std::vector<std::string>& out, bool at_end) {
  while (!pending_.empty()) {
    const std::size_t newline = pending_.find('\n');
    if (line_start_) {
      const std::string_view line = std::string_view(pending_).substr(0, newline);
      if (newline == std::string::npos && !at_end && may_become_fence(line)) return;
      if (is_fence(line)) {
        in_code_ = !in_code_;
        pending_.erase(0, newline == std::string::npos ? std::string::npos : newline + 1);
        continue;
      }
      line_start_ = false;
    }
    if (in_code_) {
      // Code is shown, not read aloud.
      pending_.erase(0, newline == std::string::npos ? std::string::npos : newline + 1);
      line_start_ = newline != std::string::npos;
      continue;
    }
    cut_sentences(out, at_end);
    if (!line_start_) return;  // waiting for more of this line
  }
}

// Moves the current line's text into sentences up to its end or up to what
// cannot be decided yet.
void SentenceSplitter::cut_sentences(std::vector<std::string>& out, bool at_end) {
  std::size_t at = 0;
  while (at < pending_.size()) {
    if (pending_[at] == '\n') {
      current_.append(pending_, 0, at);
      pending_.erase(0, at + 1);
      if (!current_.empty()) out.push_back(std::move(current_));
      current_.clear();
      line_start_ = true;
      return;
    }
    bool needs_space = false;
    std::size_t stop = stop_at(pending_, at, needs_space);
    if (stop == 0) {
      ++at;
      continue;
    }
    std::size_t end = at + stop;
    if (needs_space) {
      if (end == pending_.size() && !at_end) break;  // "3." or "3.14": wait for the next byte
      if (end < pending_.size() &&
          (!std::isspace(static_cast<unsigned char>(pending_[end])) || list_mark(current_ + pending_.substr(0, at)))) {
        at = end;
        continue;
      }
    }
    while (std::size_t closer = closer_at(pending_, end)) end += closer;
    current_.append(pending_, 0, end);
    pending_.erase(0, end);
    at = 0;
    out.push_back(std::move(current_));
    current_.clear();
  }
  // No boundary in what has arrived: keep it, and cut it if it grew long.
  const std::size_t keep = at < pending_.size() ? at : pending_.size();
  current_.append(pending_, 0, keep);
  pending_.erase(0, keep);
  while (utf8_length(current_) > kLongSentence) out.push_back(cut_long(current_));
}

std::string spoken(std::string_view sentence) {
  static const std::regex image(R"(!\[([^\]]*)\]\([^)]*\))");
  static const std::regex link(R"(\[([^\]]*)\]\([^)]*\))");
  static const std::regex address(R"(https?://\S+)");
  static const std::regex leading(R"(^\s*(#{1,6}\s+|>\s*|[-*+]\s+|\d+[.)]\s+)+)");
  static const std::regex marks(R"(\*\*|__|~~|[*`])");
  std::string text(sentence);
  text = std::regex_replace(text, image, "$1");
  text = std::regex_replace(text, link, "$1");
  text = std::regex_replace(text, address, "");
  text = std::regex_replace(text, leading, "");
  text = std::regex_replace(text, marks, "");
  std::replace(text.begin(), text.end(), '|', ' ');
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  // Something to say: a letter or digit, or any character beyond ASCII
  // that is not one of the punctuation marks above.
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (std::isalnum(c)) return text;
      ++i;
      continue;
    }
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    const std::string_view character = std::string_view(text).substr(i, length);
    const bool punctuation = one_of(kFullStops, character) || one_of(kClosers, character) ||
                             one_of(kPauses, character) || one_of(kOpeners, character);
    if (!punctuation) return text;
    i += length;
  }
  return "";
}

}  // namespace sidecar::speech
