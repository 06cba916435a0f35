// Text recognition of a picture: the engine's lines with their boxes, put
// into rows and joined into one text. The engine is a platform layer
// (Tesseract for the program, a scripted one for tests); the rows, their
// order and the spacing between pieces are the program's own and the same
// for every engine.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// A line as the engine gives it: its text and its box as fractions of the
// picture.
struct OcrEngineLine {
  std::string text;
  double x = 0, y = 0, w = 0, h = 0;
};

struct OcrTextLine {
  std::string t;  // the line's text, untrimmed
  double x = 0, y = 0, w = 0, h = 0;
  std::uint32_t row = 0;
};

struct OcrResult {
  std::vector<OcrTextLine> lines;  // row by row from the top, left to right
  std::string text;                // the rows joined by "\n"
  std::optional<std::string> error;  // "ocrLanguage", "recognize", or a caller's text
};

// Runs the engine on an encoded picture in the recognition languages that
// fit `interface_language` (an id of the language registry) and the user's
// locale, and in the others when those read it without confidence. Lines in
// the engine's order, rebuilt from its words with ocr_join_pieces; nothing,
// or the failure code. Blocks; any thread.
std::optional<std::string> ocr_recognize(std::string_view image, std::string_view interface_language,
                                         std::vector<OcrEngineLine>& out);

// Makes the recognitions under way end at the engine's next look (they fail
// with "recognize"); those started later run as usual. At quit, so that no
// thread keeps the program waiting on a large picture.
void ocr_cancel_running();

// The entry point for every caller: recognition, rows and text. Never fails
// as a call; failures travel in `error`. Blocks; worker threads only.
OcrResult ocr_image_text(std::string_view image);

// Appends `piece` to `buffer`, with one blank between them when the spacing
// rule asks for it: between Latin letters, digits and Hangul, never next to
// East Asian text, brackets that open or close towards the piece, or
// punctuation.
void ocr_join_pieces(std::string& buffer, std::string_view piece);

nlohmann::json ocr_result_json(const OcrResult& result);

namespace headless {
// The engine of the test backend; without one every call fails with
// "ocrLanguage".
using OcrEngine = std::function<std::optional<std::string>(std::string_view image, std::vector<OcrEngineLine>& out)>;
void set_ocr_engine(OcrEngine engine);
}  // namespace headless

}  // namespace tovel
