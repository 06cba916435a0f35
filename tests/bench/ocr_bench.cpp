// The recognition of the snips of real windows (tests/platform/screen_text):
// for every picture, the time of one recognition (the median of five, after
// one that may load the engines) and the share of characters right, read
// once in its reader's interface language and once in English; then the
// means by language, scale and theme. Asserts nothing. Built as its own
// program (the shared bench program has its own main).
//
//   tovel_ocr_bench [FOLDER]
#ifdef TOVEL_OCR_BENCH
#include "core/locale.hpp"
#include "platform/ocr.hpp"

#include "platform/screen_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace tovel;

namespace {

struct Run {
  double seconds = 0;
  double right = 0;
  std::string text;
};

Run measure(const screen_text::Picture& picture, const std::string& interface_language) {
  locale_apply(interface_language);
  Run run;
  std::vector<double> times;
  for (int i = 0; i < 6; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const OcrResult result = ocr_image_text(picture.png);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (i > 0) times.push_back(seconds);
    run.text = result.error ? "(" + *result.error + ")" : result.text;
  }
  std::sort(times.begin(), times.end());
  run.seconds = times[times.size() / 2];
  run.right = screen_text::characters_right(run.text, picture.text);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : TOVEL_SOURCE_DIR "/tests/platform/screen_text";
  const std::vector<screen_text::Picture> pictures = screen_text::load(folder);
  // All pictures in their readers' languages first, then all in English, as
  // a reader keeps one interface language.
  std::vector<Run> own, english;
  for (const screen_text::Picture& picture : pictures)
    own.push_back(measure(picture, screen_text::interface_of(picture.language)));
  for (const screen_text::Picture& picture : pictures) english.push_back(measure(picture, "en"));

  struct Sum {
    double own = 0, english = 0, seconds = 0, english_seconds = 0;
    int count = 0;
  };
  std::map<std::string, Sum> sums;
  double slowest = 0;
  std::printf("%-30s %10s %6s %10s %6s  %s\n", "picture", "own ms", "right", "en ms", "right", "first line");
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const screen_text::Picture& picture = pictures[i];
    slowest = std::max({slowest, own[i].seconds, english[i].seconds});
    std::printf("%-30s %10.0f %6.3f %10.0f %6.3f  %s\n", picture.file.c_str(), own[i].seconds * 1000, own[i].right,
                english[i].seconds * 1000, english[i].right, own[i].text.substr(0, own[i].text.find('\n')).c_str());
    const std::string scale = std::to_string(picture.scale) + "x";
    for (const std::string& cell :
         {picture.language + " " + scale, picture.language + " " + scale + " " + picture.theme, std::string("all")}) {
      Sum& sum = sums[cell];
      sum.own += own[i].right;
      sum.english += english[i].right;
      sum.seconds += own[i].seconds;
      sum.english_seconds += english[i].seconds;
      ++sum.count;
    }
  }
  std::printf("\n%-20s %8s %8s %10s %10s %4s\n", "cell", "own", "en", "own ms", "en ms", "n");
  for (const auto& [cell, sum] : sums)
    std::printf("%-20s %8.3f %8.3f %10.0f %10.0f %4d\n", cell.c_str(), sum.own / sum.count, sum.english / sum.count,
                sum.seconds / sum.count * 1000, sum.english_seconds / sum.count * 1000, sum.count);
  std::printf("slowest recognition: %.0f ms\n", slowest * 1000);
}
#endif
