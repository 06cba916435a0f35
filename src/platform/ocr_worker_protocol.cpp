// What the program and its recognition worker say to each other
// (ocr_worker.hpp), in the program's JSON.
#include "platform/ocr_worker.hpp"

namespace tovel {

// Found by the readers of lists through the line's namespace.
ReadError read_value(const json& value, OcrEngineLine& out);
ReadError read_value(const json& value, OcrEngineLine& out) {
  return RecordReader(value, "OcrEngineLine")
      .required("text", out.text)
      .required("x", out.x)
      .required("y", out.y)
      .required("w", out.w)
      .required("h", out.h)
      .finish();
}

std::string ocr_request_line(std::string_view language, std::size_t bytes) {
  return json{{"language", language}, {"bytes", bytes}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

ReadError ocr_read_request(std::string_view line, OcrRequest& out) {
  json value;
  ParseOptions flat;
  flat.max_depth = 1;
  if (auto error = parse_json(line, value, flat)) return error;
  if (auto error = RecordReader(value, "OcrRequest", RecordReader::Unknown::Refuse)
                       .required("language", out.language)
                       .required("bytes", out.bytes)
                       .finish())
    return error;
  if (out.bytes > kOcrMaxPicture) return std::string("the picture is too large");
  return std::nullopt;
}

std::string ocr_answer_line(const std::optional<std::string>& failure, const std::vector<OcrEngineLine>& lines) {
  json answer = json::object();
  if (failure) {
    answer["failure"] = *failure;
  } else {
    json& out = answer["lines"] = json::array();
    for (const OcrEngineLine& line : lines)
      out.push_back({{"text", line.text}, {"x", line.x}, {"y", line.y}, {"w", line.w}, {"h", line.h}});
  }
  // The engine's text is UTF-8; a stray byte of it becomes U+FFFD rather
  // than losing the whole reading.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

ReadError ocr_read_answer(std::string_view line, std::optional<std::string>& failure,
                          std::vector<OcrEngineLine>& lines) {
  json value;
  ParseOptions lines_deep;
  lines_deep.max_depth = 3;
  if (auto error = parse_json(line, value, lines_deep)) return error;
  failure.reset();
  lines.clear();
  if (auto error = RecordReader(value, "OcrAnswer", RecordReader::Unknown::Refuse)
                       .field("failure", failure)
                       .field("lines", lines)
                       .finish())
    return error;
  if (failure ? value.contains("lines") : !value.contains("lines"))
    return std::string("an answer has either its lines or its failure");
  return std::nullopt;
}

}  // namespace tovel
