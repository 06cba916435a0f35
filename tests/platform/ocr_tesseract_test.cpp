// The recogniser with Tesseract and its installed language data: pictures
// of short lines drawn by Pango are read back.
#include "core/locale.hpp"
#include "platform/ocr.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tovel {
namespace {

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A PNG of `lines` in black on white, one below the other, at a screen's
// usual text size.
std::string picture(const std::string& lines, const char* font, int width = 640, int height = 120) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* description = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, description);
  pango_layout_set_text(layout, lines.c_str(), -1);
  cairo_move_to(cr, 16, 16);
  pango_cairo_show_layout(cr, layout);
  std::string png;
  cairo_surface_write_to_png_stream(surface, append, &png);
  pango_font_description_free(description);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return png;
}

// How many characters of `want` are missing from `got` or wrong, by edit
// distance over Unicode scalars.
std::size_t distance(const std::string& got, const std::string& want) {
  auto scalars = [](const std::string& text) {
    std::u32string out;
    glong n = 0;
    gunichar* chars = g_utf8_to_ucs4_fast(text.c_str(), -1, &n);
    out.assign(reinterpret_cast<char32_t*>(chars), static_cast<std::size_t>(n));
    g_free(chars);
    return out;
  };
  const std::u32string a = scalars(got), b = scalars(want);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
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

}  // namespace
}  // namespace tovel
