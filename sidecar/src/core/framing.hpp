// Line framing of the protocol streams: one JSON message per line.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sidecar {

// Cuts a byte stream into lines at each line feed. A carriage return right
// before the line feed is part of the line ending, not of the line.
class LineSplitter {
 public:
  // Takes the next bytes of the stream and returns the lines they complete.
  std::vector<std::string> feed(std::string_view bytes);
  // The last piece of a stream that ended without a line feed, if any.
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

// Levels of arrays and objects a line of the host may nest, the outermost
// counting as one. Deeper values are refused before they are built:
// copying or printing one would recurse once per level. What comes from
// outside has a tighter limit of its own (core/json_reader.hpp).
constexpr std::size_t kMaxLineDepth = 128;

// The JSON value of one line of the host, or nothing for a line that is not
// JSON (the empty line and text that is not UTF-8 included) or nests deeper
// than kMaxLineDepth.
std::optional<nlohmann::json> parse_line(std::string_view line);

// The compact text of a message without the line feed. Object members come
// out in ascending key order; invalid UTF-8 in strings is replaced, so a
// message can always be written.
std::string to_line(const nlohmann::json& message);

}  // namespace sidecar
