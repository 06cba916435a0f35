// The recogniser with Tesseract and its installed language data: pictures
// of short lines drawn by Pango are read back, and snips of real windows
// are read as their reader sees them.
#include "core/locale.hpp"
#include "platform/ocr.hpp"

#include "platform/printed_picture.hpp"
#include "platform/screen_text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace tovel {
namespace {

using printed::picture;

// How many characters of `want` are missing from `got` or wrong.
std::size_t distance(const std::string& got, const std::string& want) {
  return screen_text::distance(screen_text::scalars(got), screen_text::scalars(want));
}

TEST(TesseractOcr, AnEnglishAndAChineseLineAreReadBack) {
  const std::string saved = locale_current_id();
  locale_apply("zh");
  const std::string english = "The quick brown fox jumps over the lazy dog";
  const std::string chinese = "今天天气很好我们去公园散步";
  const OcrResult result = ocr_image_text(picture(english + "\n" + chinese, "Sans 18"));
  locale_apply(saved);

  ASSERT_FALSE(result.error) << *result.error;
  ASSERT_EQ(result.lines.size(), 2u) << result.text;
  const std::string first = result.text.substr(0, result.text.find('\n'));
  const std::string second = result.text.substr(result.text.find('\n') + 1);
  EXPECT_LE(distance(first, english), 5u) << first;
  EXPECT_LE(distance(second, chinese), 3u) << second;
  EXPECT_EQ(result.lines[1].row, 1u);
  EXPECT_GT(result.lines[0].w, 0.3);
  EXPECT_LT(result.lines[0].y, result.lines[1].y);
}

TEST(TesseractOcr, APictureWithoutTextGivesNoLinesAndNoError) {
  const OcrResult blank = ocr_image_text(picture("", "Sans 18"));
  EXPECT_FALSE(blank.error);
  EXPECT_TRUE(blank.lines.empty());
  EXPECT_EQ(blank.text, "");
  EXPECT_EQ(ocr_image_text("not a picture").error, "recognize");
}

// At quit a recognition of a whole page is cut short: cancelling again and
// again while it runs, it must end with the failure instead of its text.
// One started afterwards reads as usual.
TEST(TesseractOcr, ARecognitionUnderWayEndsWhenCancelled) {
  std::string page;
  for (int i = 1; i <= 40; ++i) page += "Line " + std::to_string(i) + " of the quarterly report lists parcels\n";
  const std::string png = picture(page, "Sans 14", 1400, 1000);
  std::atomic<bool> ended{false};
  OcrResult cut;
  std::thread reading([&] {
    cut = ocr_image_text(png);
    ended = true;
  });
  while (!ended) {
    ocr_cancel_running();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reading.join();
  EXPECT_EQ(cut.error, "recognize") << cut.text;

  const OcrResult later = ocr_image_text(picture("After the cancel", "Sans 18"));
  ASSERT_FALSE(later.error) << *later.error;
  EXPECT_LE(distance(later.text, "After the cancel"), 2u) << later.text;
}

// The user's locale adds its language to the interface language's; here it
// says none, so that the figures hold whatever LANG the tests run under.
struct LocaleWithoutLanguage {
  std::optional<std::string> language;
  LocaleWithoutLanguage() {
    if (const char* value = std::getenv("LANGUAGE")) language = value;
    setenv("LANGUAGE", "C", 1);
  }
  ~LocaleWithoutLanguage() {
    if (language)
      setenv("LANGUAGE", language->c_str(), 1);
    else
      unsetenv("LANGUAGE");
  }
};

const std::vector<screen_text::Picture>& screen_pictures() {
  static const std::vector<screen_text::Picture> pictures =
      screen_text::load(std::filesystem::path(TOVEL_SOURCE_DIR) / "tests/platform/screen_text");
  return pictures;
}

// Snips of a terminal, an editor and a web page showing known sentences in
// the five languages, at 1x and 2x, in the day and the night look, each read
// in its reader's interface language; and an English line over a Chinese
// one, read with the English interface. The floors sit a little under what
// the recognition reaches, so that a change that reads worse fails here.
TEST(TesseractOcr, SnipsOfRealWindowsReadAsTheirReaderSeesThem) {
  const std::map<std::string, double> floors = {
      {"en 1x", 0.98},      {"en 2x", 0.98},      {"zh-Hans 1x", 0.97},    {"zh-Hans 2x", 0.96},
      {"zh-Hant 1x", 0.96}, {"zh-Hant 2x", 0.95}, {"ja 1x", 0.96},         {"ja 2x", 0.96},
      {"ko 1x", 0.97},      {"ko 2x", 0.97},      {"en+zh-Hans 1x", 0.99},
  };
  ASSERT_FALSE(screen_pictures().empty());
  const LocaleWithoutLanguage no_locale;
  const std::string saved = locale_current_id();
  struct Sum {
    double right = 0;
    int pictures = 0;
  };
  std::map<std::string, Sum> by_cell;  // "language scale", and with the theme
  std::ostringstream table;
  for (const screen_text::Picture& picture : screen_pictures()) {
    locale_apply(screen_text::interface_of(picture.language));
    const OcrResult result = ocr_image_text(picture.png);
    ASSERT_FALSE(result.error) << picture.file << ": " << *result.error;
    const double right = screen_text::characters_right(result.text, picture.text);
    const std::string cell = picture.language + " " + std::to_string(picture.scale) + "x";
    for (const std::string& key : {cell, cell + " " + picture.theme}) {
      by_cell[key].right += right;
      ++by_cell[key].pictures;
    }
    char line[96];
    std::snprintf(line, sizeof line, "%-30s %5.3f  ", picture.file.c_str(), right);
    table << line << result.text.substr(0, result.text.find('\n')) << "\n";
  }
  locale_apply(saved);
  for (const auto& [cell, sum] : by_cell) {
    char line[64];
    std::snprintf(line, sizeof line, "%-18s %5.3f  (%d)\n", cell.c_str(), sum.right / sum.pictures, sum.pictures);
    table << line;
  }
  std::printf("%s", table.str().c_str());

  for (const auto& [cell, least] : floors) {
    const Sum& sum = by_cell[cell];
    ASSERT_GT(sum.pictures, 0) << cell;
    EXPECT_GE(sum.right / sum.pictures, least) << cell;
  }
}

// A reader with the English interface who snips Chinese, Japanese or Korean
// gets it read in its own script, not as Latin letters: the languages are
// tried by what the picture holds. The day snips at 1x of each source.
// Traditional Chinese sits lower: for a reader of neither Chinese, Simplified
// is kept unless Traditional reads clearly surer, and the two read each
// other's characters almost as surely.
TEST(TesseractOcr, SnipsInAnotherLanguageThanTheInterfaceReadInTheirScript) {
  const std::map<std::string, double> floors = {{"zh-Hans", 0.97}, {"zh-Hant", 0.85}, {"ja", 0.95}, {"ko", 0.97}};
  const LocaleWithoutLanguage no_locale;
  const std::string saved = locale_current_id();
  locale_apply("en");
  std::map<std::string, std::pair<double, int>> by_language;
  for (const screen_text::Picture& picture : screen_pictures()) {
    if (!floors.contains(picture.language) || picture.scale != 1 || picture.theme != "day") continue;
    const OcrResult result = ocr_image_text(picture.png);
    ASSERT_FALSE(result.error) << picture.file << ": " << *result.error;
    const double right = screen_text::characters_right(result.text, picture.text);
    std::printf("%-30s %5.3f  %s\n", picture.file.c_str(), right,
                result.text.substr(0, result.text.find('\n')).c_str());
    by_language[picture.language].first += right;
    ++by_language[picture.language].second;
  }
  locale_apply(saved);
  for (const auto& [language, least] : floors) {
    const auto [right, pictures] = by_language[language];
    ASSERT_GT(pictures, 0) << language;
    EXPECT_GE(right / pictures, least) << language;
    std::printf("%-8s %5.3f  (%d)\n", language.c_str(), right / pictures, pictures);
  }
}

}  // namespace
}  // namespace tovel
