// Text recognition through the recognition worker, the program's way: a
// worker started for a reading, kept for the next one, sent away once it
// has waited long enough, and replaced when it went meanwhile.
#include "platform/ocr.hpp"
#include "platform/shell_headless.hpp"

#include <cairo.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tovel {
namespace {

using namespace std::chrono_literals;

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A PNG of "Hello 42" in black on white.
std::string picture() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 360, 80);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 32);
  cairo_move_to(cr, 16, 52);
  cairo_show_text(cr, "Hello 42");
  std::string png;
  cairo_surface_write_to_png_stream(surface, append, &png);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return png;
}

// This process's children that are recognition workers, ended ones not yet
// waited for among them.
std::vector<pid_t> worker_children() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(tovel-ocr)") == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
      out.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return out;
}

std::string read_text(const std::string& png) {
  std::vector<OcrEngineLine> lines;
  if (auto failure = ocr_recognize(png, "en", lines)) return "failed: " + *failure;
  std::string text;
  for (const OcrEngineLine& line : lines) text += line.text + "\n";
  return text;
}

// Waits, in real time, for `done`: a worker takes a moment to end and to be
// waited for.
template <class Done>
bool in_time(Done done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line.find(") Z ") != std::string::npos;
}

class OcrWorker : public ::testing::Test {
 protected:
  void TearDown() override {
    headless::advance(1h);
    EXPECT_TRUE(in_time([] { return worker_children().empty(); })) << "a worker was left behind";
  }
  const std::string png = picture();
};

TEST_F(OcrWorker, IsKeptForTheNextReadingAndSentAwayWhenNoneCame) {
  EXPECT_NE(read_text(png).find("Hello"), std::string::npos);
  const std::vector<pid_t> first = worker_children();
  ASSERT_EQ(first.size(), 1u);

  headless::advance(29s);
  EXPECT_NE(read_text(png).find("42"), std::string::npos);
  EXPECT_EQ(worker_children(), first);

  // The wait counts from the last reading.
  headless::advance(29s);
  EXPECT_EQ(worker_children(), first);
  headless::advance(1s);
  EXPECT_TRUE(in_time([] { return worker_children().empty(); }));
}

TEST_F(OcrWorker, OneThatWentWhileItWaitedIsReplaced) {
  EXPECT_NE(read_text(png).find("Hello"), std::string::npos);
  const std::vector<pid_t> first = worker_children();
  ASSERT_EQ(first.size(), 1u);
  ::kill(first[0], SIGKILL);
  ASSERT_TRUE(in_time([&] { return ended(first[0]); }));

  EXPECT_NE(read_text(png).find("Hello"), std::string::npos);
  EXPECT_TRUE(in_time([&] { return worker_children().size() == 1 && worker_children()[0] != first[0]; }));
}

TEST_F(OcrWorker, APictureNoEngineCanReadFailsAndTheWorkerStays) {
  std::vector<OcrEngineLine> lines;
  EXPECT_EQ(ocr_recognize("not a picture", "en", lines), std::optional<std::string>("recognize"));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(worker_children().size(), 1u);
  EXPECT_NE(read_text(png).find("Hello"), std::string::npos);
  EXPECT_EQ(worker_children().size(), 1u);
}

}  // namespace
}  // namespace tovel
