// The recognition worker: a process of the program's own (tovel-ocr, beside
// the program) that runs the engine for the program's readings. A reading
// loads the engine with its language data and leaves tens of megabytes of
// it, and of the libraries it brings, in the process that ran it; most runs
// take a snip now and then, so the engine runs in a process that ends when
// the snips do.
//
// The program writes a request, a line of JSON {"language": id, "bytes": N}
// followed by the N bytes of the encoded picture; the worker answers one line
// of JSON, {"lines": [{"text", "x", "y", "w", "h"}, ...]} or {"failure":
// code}, and reads the next request. It ends when its input ends.
#pragma once

#include "core/json_io.hpp"
#include "platform/ocr.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

inline constexpr const char* kOcrWorkerFile = "tovel-ocr";

// A request's line, and the largest picture a request may carry.
inline constexpr std::size_t kOcrMaxRequestLine = 4096;
inline constexpr std::size_t kOcrMaxPicture = std::size_t{512} << 20;
// An answer of a screen full of text is a few hundred kilobytes.
inline constexpr std::size_t kOcrMaxAnswer = std::size_t{64} << 20;

struct OcrRequest {
  std::string language;
  std::uint64_t bytes = 0;
};

// The request's line, without its line break.
std::string ocr_request_line(std::string_view language, std::size_t bytes);
ReadError ocr_read_request(std::string_view line, OcrRequest& out);

// The answer's line, without its line break, and the reading of one: the
// lines the worker read, or its failure.
std::string ocr_answer_line(const std::optional<std::string>& failure, const std::vector<OcrEngineLine>& lines);
ReadError ocr_read_answer(std::string_view line, std::optional<std::string>& failure,
                          std::vector<OcrEngineLine>& lines);

}  // namespace tovel
