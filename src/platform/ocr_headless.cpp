// The recognition engine of the tests: whatever the test scripts.
#include "platform/ocr.hpp"

#include <mutex>

namespace tovel {
namespace {

std::mutex engine_mutex;
headless::OcrEngine& engine() {
  static headless::OcrEngine* current = new headless::OcrEngine;
  return *current;
}

}  // namespace

std::optional<std::string> ocr_recognize(std::string_view image, std::string_view, std::vector<OcrEngineLine>& out) {
  out.clear();
  headless::OcrEngine run;
  {
    std::lock_guard hold(engine_mutex);
    run = engine();
  }
  if (!run) return std::string("ocrLanguage");
  return run(image, out);
}

// A scripted engine ends when its test lets it.
void ocr_cancel_running() {}

void headless::set_ocr_engine(OcrEngine next) {
  std::lock_guard hold(engine_mutex);
  engine() = std::move(next);
}

}  // namespace tovel
