// The recognition engine: Tesseract 5 with the language data of the
// program's five interface languages, reading a picture prepared for it
// (platform/ocr_picture.hpp). A short snip is read as one line or one
// block, since the engine's page layout splits a terminal's spaced-out
// Chinese into columns; only a picture the size of a page or a window gets
// the layout analysis.
//
// The languages follow the interface language and then the user's locale,
// each with English, since Latin text turns up in every language's
// pictures. When those read the picture without confidence, the other
// languages are tried side by side and the surest reading is kept.
#include "platform/ocr.hpp"

#include "core/heap.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "platform/ocr_picture.hpp"
#include "platform/ocr_pool.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

// Tesseract runs its inner loops on OpenMP threads, which spin while they
// wait; on a busy machine a recognition then takes many times its CPU time.
// Dynamic adjustment lets the OpenMP runtime (when Tesseract brought one in)
// use no more threads than there are idle cores.
extern "C" void omp_set_dynamic(int) __attribute__((weak));
// Languages tried side by side each read on one thread: they fill the cores
// between them, and teams of their own would only wait for each other.
extern "C" void omp_set_num_threads(int) __attribute__((weak));

namespace tovel {
namespace {

// A reading in a preferred language whose words average this confidence
// (0 to 100) is kept without trying the others; one in the wrong language
// rarely passes 75, and only Chinese read as Japanese reaches the 80s.
constexpr int kSure = 85;
// Another language replaces the reading in a preferred one only when it is
// surer by more than this: Simplified and Traditional Chinese read each
// other's characters almost as surely, and a caret or a cut letter costs
// the right one a few points.
constexpr int kPreferredMargin = 8;
// Among languages of the same standing, a later one in their order must be
// surer by more than this: Simplified Chinese comes before Traditional as
// more pictures hold it, and the two read each other within a point or two.
constexpr int kOrderMargin = 3;

// Moves on with every cancel; a recognition ends when it differs from the
// value it started with.
std::atomic<std::uint64_t> ocr_cancel_generation{0};

bool ocr_cancelled_since(void* started, int) {
  return ocr_cancel_generation.load() != *static_cast<const std::uint64_t*>(started);
}

bool is_hangul(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7A3);
}

bool is_han_or_kana(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

// Characters whose neighbours the engine may cut off as a word of their own
// although no space stands between them.
bool east_asian(char32_t c) {
  return is_hangul(c) || is_han_or_kana(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

char32_t first_scalar(std::string_view text) {
  std::size_t length = 0;
  return text.empty() ? 0 : scalar_at(text, 0, length);
}

char32_t last_scalar(std::string_view text) { return first_scalar(last_scalars(text, 1)); }

// ---------------------------------------------------------------------------
// Languages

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

// The language sets to read in, among those installed: first the preferred
// ones, the interface language's and the locale's, each with English after
// it, then the others alone (they are tried side by side, and each carries
// enough Latin for a word or two).
struct Languages {
  std::vector<std::string> sets;
  std::size_t preferred = 0;  // how many of `sets` are the preferred ones
};

Languages choose_languages(std::string_view interface_language) {
  std::vector<std::string> wanted;
  const auto add = [&](std::string_view code) {
    if (!code.empty() && std::find(wanted.begin(), wanted.end(), code) == wanted.end()) wanted.emplace_back(code);
  };
  add(tesseract_language(interface_language));
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string_view list = value;
    add(tesseract_language(list.substr(0, list.find(':'))));
    break;
  }
  const std::size_t preferred = wanted.size();
  // A reader of one Chinese reads Chinese characters in it: the other is
  // close enough to read them almost as surely, and wrongly.
  const bool reads_chinese = std::find_if(wanted.begin(), wanted.end(), [](const std::string& code) {
                               return code.starts_with("chi_");
                             }) != wanted.end();
  // The scripts most pictures hold first: Chinese characters, which Japanese
  // shares, then kana, Hangul, and the other Chinese.
  for (const char* code : {"chi_sim", "jpn", "kor", "chi_tra", "eng"})
    if (!reads_chinese || !std::string_view(code).starts_with("chi_")) add(code);

  // What is installed does not change while the program runs.
  static const std::vector<std::string> installed = [] {
    std::vector<std::string> found;
    tesseract::TessBaseAPI probe;
    if (probe.Init(nullptr, nullptr) == 0) probe.GetAvailableLanguagesAsVector(&found);
    std::erase(found, "osd");
    return found;
  }();
  const auto has = [&](const std::string& code) {
    return std::find(installed.begin(), installed.end(), code) != installed.end();
  };
  Languages out;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!has(wanted[i])) continue;
    const bool with_english = i < preferred && wanted[i] != "eng" && has("eng");
    out.sets.push_back(with_english ? wanted[i] + "+eng" : wanted[i]);
    if (i < preferred) ++out.preferred;
  }
  if (out.sets.empty() && !installed.empty()) out.sets.push_back(installed.front());
  return out;
}

// An engine lives on after its reading for this long, in case the user
// snips again at once (a second look at the same text, a snip put right):
// half a minute, as long as a closed snip card's window waits to be
// released, so that both have given their memory back a minute after the
// card closed.
constexpr std::chrono::seconds kEngineIdle{30};

// Ends the engines the pool gives up, off the main thread: ending one frees
// tens of megabytes. The library keeps the dictionaries of the sets it
// loaded in a cache of its own after their engines have ended; those no
// engine uses any more go with them, and the freed heap goes back to the
// system, which would otherwise keep it for the rest of the run.
void end_engines(OcrEnginePool<tesseract::TessBaseAPI>::Engines engines) {
  auto ending = std::make_shared<OcrEnginePool<tesseract::TessBaseAPI>::Engines>(std::move(engines));
  spawn_blocking_raw([ending] {
    ending->clear();
    tesseract::TessBaseAPI::ClearPersistentCache();
    give_back_free_heap();
  });
}

// The snip card and the clipboard history read on threads of their own, so
// engines are lent from one pool: each reading has its engine to itself.
OcrEnginePool<tesseract::TessBaseAPI>& engine_pool() {
  static auto* pool = new OcrEnginePool<tesseract::TessBaseAPI>(kEngineIdle, end_engines);
  return *pool;
}

struct EngineLease {
  std::string languages;
  std::unique_ptr<tesseract::TessBaseAPI> engine;

  ~EngineLease() {
    if (!engine) return;
    engine->Clear();
    engine_pool().give_back(languages, std::move(engine));
  }
};

// An engine for `languages`, or none when the data cannot be loaded.
bool engine_lend(const std::string& languages, EngineLease& lease) {
  lease.languages = languages;
  lease.engine = engine_pool().take(languages);
  if (lease.engine) return true;
  auto engine = std::make_unique<tesseract::TessBaseAPI>();
  if (engine->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return false;
  engine->SetVariable("debug_file", "/dev/null");
  lease.engine = std::move(engine);
  return true;
}

// ---------------------------------------------------------------------------
// Reading

struct Glyph {
  std::string text;
  int middle = 0;  // x of the box's centre
};

struct Word {
  std::vector<Glyph> glyphs;
  int left = 0, top = 0, right = 0, bottom = 0;
  float confidence = 0;
};

struct Line {
  std::vector<Word> words;
  int left = 0, top = 0, right = 0, bottom = 0;
  float confidence = 0;
  bool preferred = false;  // read in a preferred language
};

// The script a language set reads first: Latin, Hangul, or Chinese
// characters (with Japanese, which shares them).
enum class Script { Latin, Hangul, Han };

Script script_of(std::string_view languages) {
  if (languages.starts_with("eng")) return Script::Latin;
  if (languages.starts_with("kor")) return Script::Hangul;
  return Script::Han;
}

struct Reading {
  Script script = Script::Latin;
  std::vector<Line> lines;
  double confidence = -1;  // the mean of its letters' words, 0 to 100; -1 before a reading
};

// The widest run of columns without ink between x = from and x = to, over
// the rows of a line.
int widest_gap(const std::vector<std::uint8_t>& inked, int from, int to) {
  int widest = 0, run = 0;
  for (int x = std::max(0, from); x <= std::min(static_cast<int>(inked.size()) - 1, to); ++x) {
    run = inked[x] ? 0 : run + 1;
    widest = std::max(widest, run);
  }
  return widest;
}

// The line's text from its words. The engine cuts Korean, and Chinese or
// Japanese next to digits, into words where no space stands; two such words
// are one when the gap between them is no wider than the gaps between
// letters inside words.
std::string line_text(const Line& line, Pix* pix) {
  const int width = pixGetWidth(pix);
  std::vector<std::uint8_t> inked(width);
  const l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = std::max(0, line.top); y < std::min(pixGetHeight(pix), line.bottom); ++y)
    for (int x = 0; x < width; ++x) inked[x] |= GET_DATA_BYTE(data + y * wpl, x) < 128;

  std::vector<int> inside;
  for (const Word& word : line.words)
    for (std::size_t i = 1; i < word.glyphs.size(); ++i)
      if (east_asian(last_scalar(word.glyphs[i - 1].text)) && east_asian(first_scalar(word.glyphs[i].text)))
        inside.push_back(widest_gap(inked, word.glyphs[i - 1].middle, word.glyphs[i].middle));
  const int line_height = line.bottom - line.top;
  int limit = line_height / 4;
  if (!inside.empty()) {
    std::nth_element(inside.begin(), inside.begin() + inside.size() / 2, inside.end());
    limit = std::min(static_cast<int>(inside[inside.size() / 2] * 1.7), line_height * 3 / 5);
  }

  std::string text, piece;
  const Glyph* before = nullptr;
  for (const Word& word : line.words) {
    if (word.glyphs.empty()) continue;
    const Glyph& next = word.glyphs.front();
    const bool together = before && !piece.empty() &&
                          (east_asian(last_scalar(piece)) || east_asian(first_scalar(next.text))) &&
                          widest_gap(inked, before->middle, next.middle) <= limit;
    if (!together) {
      ocr_join_pieces(text, piece);
      piece.clear();
    }
    for (const Glyph& glyph : word.glyphs) piece += glyph.text;
    before = &word.glyphs.back();
  }
  ocr_join_pieces(text, piece);

  // The engine gives Chinese and Japanese the Latin comma and its kin; the
  // screen shows the full-width ones.
  static constexpr std::pair<char, const char*> kFullWidth[] = {
      {',', "\uFF0C"}, {':', "\uFF1A"}, {';', "\uFF1B"}, {'!', "\uFF01"}, {'?', "\uFF1F"}};
  std::string out;
  for (char c : text) {
    const auto found =
        std::find_if(std::begin(kFullWidth), std::end(kFullWidth), [&](const auto& pair) { return pair.first == c; });
    if (found != std::end(kFullWidth) && is_han_or_kana(last_scalar(out)))
      out += found->second;
    else
      out += c;
  }
  return out;
}

// A line the snip's top or bottom edge cuts through, shorter than the
// others and read without confidence: a reader skips it, and the engine
// makes it up.
bool cut_by_edge(const Reading& reading, const Line& line, int height) {
  if (reading.lines.size() < 2 || line.confidence >= 75) return false;
  if (line.top > 1 && line.bottom < height - 2) return false;
  std::vector<int> others;
  for (const Line& other : reading.lines)
    if (&other != &line) others.push_back(other.bottom - other.top);
  std::nth_element(others.begin(), others.begin() + others.size() / 2, others.end());
  return line.bottom - line.top < 0.7 * others[others.size() / 2];
}

// One reading of the prepared picture in `languages`; nothing, or the
// failure code.
std::optional<std::string> read_in(const std::string& languages, const OcrPicture& picture, Reading& out) {
  EngineLease lease;
  if (!engine_lend(languages, lease)) return std::string("ocrLanguage");
  tesseract::TessBaseAPI& api = *lease.engine;
  switch (picture.shape) {
    case OcrShape::Line: api.SetPageSegMode(tesseract::PSM_SINGLE_LINE); break;
    case OcrShape::Block: api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK); break;
    case OcrShape::Page: api.SetPageSegMode(tesseract::PSM_AUTO); break;
  }
  if (omp_set_dynamic) omp_set_dynamic(1);
  // Each reading gets a copy: the engine takes a reference to the picture,
  // and Leptonica's reference counts are not for several threads at once.
  OcrPix own(pixCopy(nullptr, picture.pix.get()));
  if (!own) return std::string("recognize");
  api.SetImage(own.get());
  // The prepared text has the size of print scanned at 300 dpi.
  api.SetSourceResolution(300);
  std::uint64_t started = ocr_cancel_generation.load();
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = ocr_cancelled_since;
  monitor.cancel_this = &started;
  if (api.Recognize(&monitor) != 0 || ocr_cancelled_since(&started, 0)) return std::string("recognize");

  out = {};
  out.script = script_of(languages);
  out.confidence = 0;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it || it->Empty(tesseract::RIL_SYMBOL)) return std::nullopt;
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      Line line;
      it->BoundingBox(tesseract::RIL_TEXTLINE, &line.left, &line.top, &line.right, &line.bottom);
      line.confidence = it->Confidence(tesseract::RIL_TEXTLINE);
      out.lines.push_back(std::move(line));
    }
    Line& line = out.lines.back();
    if (it->IsAtBeginningOf(tesseract::RIL_WORD) || line.words.empty()) {
      Word word;
      if (!it->BoundingBox(tesseract::RIL_WORD, &word.left, &word.top, &word.right, &word.bottom)) continue;
      word.confidence = it->Confidence(tesseract::RIL_WORD);
      line.words.push_back(std::move(word));
    }
    std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!symbol || !*symbol.get() || !it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) continue;
    line.words.back().glyphs.push_back({symbol.get(), (left + right) / 2});
  } while (it->Next(tesseract::RIL_SYMBOL));

  const int height = pixGetHeight(picture.pix.get());
  std::vector<bool> cut;
  for (const Line& line : out.lines) cut.push_back(cut_by_edge(out, line, height));
  std::vector<Line> kept;
  for (std::size_t i = 0; i < out.lines.size(); ++i)
    if (!cut[i]) kept.push_back(std::move(out.lines[i]));
  out.lines = std::move(kept);
  double sum = 0, letters = 0;
  for (const Line& line : out.lines)
    for (const Word& word : line.words) {
      sum += word.confidence * word.glyphs.size();
      letters += word.glyphs.size();
    }
  if (letters > 0) out.confidence = sum / letters;
  return std::nullopt;
}

}  // namespace

void ocr_cancel_running() { ++ocr_cancel_generation; }

std::optional<std::string> ocr_recognize(std::string_view image, std::string_view interface_language,
                                         std::vector<OcrEngineLine>& out) {
  out.clear();
  const Languages languages = choose_languages(interface_language);
  const std::vector<std::string>& sets = languages.sets;
  if (sets.empty()) return std::string("ocrLanguage");
  OcrPicture picture;
  if (!ocr_prepare_picture(image, picture)) return std::string("recognize");

  // The preferred languages in turn, until one reads surely (or finds
  // nothing to read, which is nothing in every language).
  std::vector<Reading> readings;
  bool failed_to_load = false;
  const auto surest = [&](std::size_t from) {
    std::size_t found = readings.size();
    for (std::size_t i = from; i < readings.size(); ++i)
      if (found == readings.size() || readings[i].confidence > readings[found].confidence + kOrderMargin) found = i;
    return found;
  };
  for (std::size_t i = 0; i < languages.preferred; ++i) {
    Reading reading;
    if (auto failure = read_in(sets[i], picture, reading)) {
      if (*failure != "ocrLanguage") return failure;
      failed_to_load = true;
      continue;
    }
    for (Line& line : reading.lines) line.preferred = true;
    readings.push_back(std::move(reading));
    if (readings.back().confidence >= kSure || readings.back().lines.empty()) break;
  }
  std::size_t best = surest(0);

  // Then the others side by side; the surest replaces the preferred reading
  // only when it is clearly surer.
  if (best == readings.size() || (readings[best].confidence < kSure && !readings[best].lines.empty())) {
    struct Trial {
      std::optional<std::string> failure;
      Reading reading;
    };
    std::vector<Trial> trials(sets.size() - languages.preferred);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < trials.size(); ++i) {
      const auto run = [&, i] {
        trials[i].failure = read_in(sets[languages.preferred + i], picture, trials[i].reading);
      };
      try {
        threads.emplace_back([run] {
          if (omp_set_num_threads) omp_set_num_threads(1);
          run();
        });
      } catch (const std::system_error&) {
        run();  // no thread to be had: in turn, then
      }
    }
    for (std::thread& thread : threads) thread.join();
    const std::size_t first_trial = readings.size();
    for (Trial& trial : trials) {
      if (trial.failure && *trial.failure != "ocrLanguage") return trial.failure;
      failed_to_load = failed_to_load || trial.failure;
      if (!trial.failure) readings.push_back(std::move(trial.reading));
    }
    const std::size_t trial = surest(first_trial);
    if (trial < readings.size() &&
        (best == readings.size() || readings[trial].confidence > readings[best].confidence + kPreferredMargin))
      best = trial;
  }
  if (best == readings.size()) return std::string(failed_to_load ? "ocrLanguage" : "recognize");

  // A snip of two scripts, an English line over a Chinese one: each line is
  // taken from the reading in the script that reads it most surely. Within
  // one script the chosen reading stays, so that a Chinese text is not read
  // half Simplified and half Traditional.
  std::vector<Line> lines = readings[best].lines;
  for (Line& line : lines)
    for (std::size_t i = 0; i < readings.size(); ++i) {
      if (readings[i].script == readings[best].script) continue;
      for (const Line& other : readings[i].lines) {
        const int shared = std::min(line.bottom, other.bottom) - std::max(line.top, other.top);
        const bool same = shared > 0.5 * std::min(line.bottom - line.top, other.bottom - other.top) &&
                          std::min(line.right, other.right) > std::max(line.left, other.left);
        if (same && other.confidence > line.confidence + (line.preferred ? kPreferredMargin : 0)) line = other;
      }
    }

  const double width = pixGetWidth(picture.pix.get()), height = pixGetHeight(picture.pix.get());
  for (const Line& line : lines) {
    float left = static_cast<float>(width), top = static_cast<float>(height), right = 0, bottom = 0;
    for (const Word& word : line.words) {
      if (word.glyphs.empty()) continue;
      left = std::min(left, static_cast<float>(word.left));
      top = std::min(top, static_cast<float>(word.top));
      right = std::max(right, static_cast<float>(word.right));
      bottom = std::max(bottom, static_cast<float>(word.bottom));
    }
    if (right > left && bottom > top)
      out.push_back({line_text(line, picture.pix.get()), left / width, top / height, (right - left) / width,
                     (bottom - top) / height});
  }
  return std::nullopt;
}

}  // namespace tovel
