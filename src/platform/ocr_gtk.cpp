// The recognition engine: Tesseract 5 with the language data of the
// program's five interface languages. The languages follow the interface
// language and then the user's locale, with English always last, since
// Latin text turns up in every language's pictures.
#include "platform/ocr.hpp"

#include "core/image.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>

// Tesseract runs its inner loops on OpenMP threads, which spin while they
// wait; on a busy machine a recognition then takes many times its CPU time.
// Dynamic adjustment lets the OpenMP runtime (when Tesseract brought one in)
// use no more threads than there are idle cores.
extern "C" void omp_set_dynamic(int) __attribute__((weak));

namespace tovel {
namespace {

// Larger pictures are shrunk to fit this square first: recognition time
// grows with the area, and screens rarely pass it.
constexpr std::uint32_t kMaxDimension = 4096;

// Tesseract reads small screen text poorly; pictures whose longer side is
// below this are read at twice their size. Boxes are fractions, so they are
// the same either way.
constexpr std::uint32_t kSmallSide = 1600;

// Moves on with every cancel; a recognition ends when it differs from the
// value it started with.
std::atomic<std::uint64_t> ocr_cancel_generation{0};

bool ocr_cancelled_since(void* started, int) {
  return ocr_cancel_generation.load() != *static_cast<const std::uint64_t*>(started);
}

std::string_view tesseract_language(std::string_view tag) {
  if (tag.starts_with("zh")) {
    const bool traditional = tag.find("TW") != std::string_view::npos || tag.find("HK") != std::string_view::npos ||
                             tag.find("Hant") != std::string_view::npos || tag.find("MO") != std::string_view::npos;
    return traditional ? "chi_tra" : "chi_sim";
  }
  if (tag.starts_with("ja")) return "jpn";
  if (tag.starts_with("ko")) return "kor";
  if (tag.starts_with("en")) return "eng";
  return {};
}

// The languages to read in, in order of preference, among those installed.
std::vector<std::string> choose_languages(std::string_view interface_language) {
  std::vector<std::string> wanted;
  const auto add = [&](std::string_view tag) {
    const std::string_view code = tesseract_language(tag);
    if (!code.empty() && std::find(wanted.begin(), wanted.end(), code) == wanted.end()) wanted.emplace_back(code);
  };
  add(interface_language);
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string_view list = value;
    add(list.substr(0, list.find(':')));
    break;
  }
  add("en");

  // What is installed does not change while the program runs.
  static const std::vector<std::string> installed = [] {
    std::vector<std::string> found;
    tesseract::TessBaseAPI probe;
    if (probe.Init(nullptr, nullptr) == 0) probe.GetAvailableLanguagesAsVector(&found);
    std::erase(found, "osd");
    return found;
  }();
  std::vector<std::string> chosen;
  for (const std::string& code : wanted)
    if (std::find(installed.begin(), installed.end(), code) != installed.end()) chosen.push_back(code);
  if (chosen.empty() && !installed.empty()) chosen.push_back(installed.front());
  return chosen;
}

std::string joined(const std::vector<std::string>& codes) {
  std::string out;
  for (const std::string& code : codes) out += (out.empty() ? "" : "+") + code;
  return out;
}

// One engine per thread and language set: loading the language data takes
// longer than most recognitions.
tesseract::TessBaseAPI* engine_for(const std::string& languages) {
  thread_local std::string loaded;
  thread_local std::unique_ptr<tesseract::TessBaseAPI> engine;
  if (engine && loaded == languages) return engine.get();
  engine = std::make_unique<tesseract::TessBaseAPI>();
  if (engine->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    engine.reset();
    loaded.clear();
    return nullptr;
  }
  engine->SetVariable("debug_file", "/dev/null");
  engine->SetPageSegMode(tesseract::PSM_AUTO);
  loaded = languages;
  return engine.get();
}

// The picture in one grey channel, shrunk to fit kMaxDimension or doubled
// when small.
bool prepare(std::string_view image, std::vector<std::uint8_t>& grey, std::uint32_t& width,
             std::uint32_t& height) {
  RgbaImage rgba;
  if (decode_image(image, rgba)) return false;
  const std::uint32_t longest = std::max(rgba.width, rgba.height);
  std::uint32_t target_w = rgba.width, target_h = rgba.height;
  if (longest > kMaxDimension) {
    const double r = std::min(double(kMaxDimension) / rgba.width, double(kMaxDimension) / rgba.height);
    target_w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(rgba.width * r)));
    target_h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(rgba.height * r)));
  } else if (longest < kSmallSide) {
    target_w = rgba.width * 2;
    target_h = rgba.height * 2;
  }
  if (target_w != rgba.width || target_h != rgba.height) {
    RgbaImage scaled;
    const ResizeFilter filter = longest > kMaxDimension ? ResizeFilter::Box : ResizeFilter::Triangle;
    if (resize_image(rgba, target_w, target_h, filter, scaled)) return false;
    rgba = std::move(scaled);
  }
  width = rgba.width;
  height = rgba.height;
  grey.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t* p = &rgba.pixels[i * 4];
    // Transparent pixels count as white paper, as pictures are shown.
    const double a = p[3] / 255.0;
    const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    grey[i] = static_cast<std::uint8_t>(std::lround(luma * a + 255.0 * (1 - a)));
  }
  return true;
}

}  // namespace

void ocr_cancel_running() { ++ocr_cancel_generation; }

std::optional<std::string> ocr_recognize(std::string_view image, std::string_view interface_language,
                                         std::vector<OcrEngineLine>& out) {
  out.clear();
  const std::vector<std::string> languages = choose_languages(interface_language);
  if (languages.empty()) return std::string("ocrLanguage");
  tesseract::TessBaseAPI* api = engine_for(joined(languages));
  if (!api) return std::string("ocrLanguage");

  std::vector<std::uint8_t> grey;
  std::uint32_t width = 0, height = 0;
  if (!prepare(image, grey, width, height)) return std::string("recognize");
  if (omp_set_dynamic) omp_set_dynamic(1);
  api->SetImage(grey.data(), static_cast<int>(width), static_cast<int>(height), 1, static_cast<int>(width));
  api->SetSourceResolution(96);
  std::uint64_t started = ocr_cancel_generation.load();
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = ocr_cancelled_since;
  monitor.cancel_this = &started;
  if (api->Recognize(&monitor) != 0 || ocr_cancelled_since(&started, 0)) {
    api->Clear();
    return std::string("recognize");
  }

  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
  if (it && !it->Empty(tesseract::RIL_BLOCK)) {
    do {
      std::string text;
      float left = static_cast<float>(width), top = static_cast<float>(height), right = 0, bottom = 0;
      do {
        std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
        int l = 0, t = 0, r = 0, b = 0;
        if (!word || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
        ocr_join_pieces(text, word.get());
        left = std::min(left, static_cast<float>(l));
        top = std::min(top, static_cast<float>(t));
        right = std::max(right, static_cast<float>(r));
        bottom = std::max(bottom, static_cast<float>(b));
      } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) && it->Next(tesseract::RIL_WORD));
      if (right > left && bottom > top)
        out.push_back({text, left / double(width), top / double(height), (right - left) / double(width),
                       (bottom - top) / double(height)});
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api->Clear();
  return std::nullopt;
}

}  // namespace tovel
