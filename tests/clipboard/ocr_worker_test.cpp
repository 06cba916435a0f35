#include "clipboard/ocr_worker.hpp"

#include "clip_fixture.hpp"
#include "history_fixture.hpp"
#include "platform/ocr.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

namespace tovel::clip_test {
namespace {

TEST(OcrJoinPieces, TheSpacingRule) {
  struct Case {
    std::string buffer, piece, joined;
  };
  const Case cases[] = {
      {"Hello", "world", "Hello world"},  {"你好", "世界", "你好世界"},   {"안녕", "하세요", "안녕 하세요"},
      {"中文", "abc", "中文 abc"},        {"(", "word", "(word"},        {"word", ",", "word,"},
      {"é", "é", "éé"},                   {"a", " b", "a b"},            {"", "first", "first"},
      {"x", "", "x"},                     {"价格", "：", "价格："},     {"「", "A", "「A"},
  };
  for (const Case& c : cases) {
    std::string buffer = c.buffer;
    ocr_join_pieces(buffer, c.piece);
    EXPECT_EQ(buffer, c.joined) << c.buffer << " + " << c.piece;
  }
}

TEST(OcrImageText, LinesSideBySideShareARow) {
  headless::set_ocr_engine([](std::string_view, std::vector<OcrEngineLine>& out) -> std::optional<std::string> {
    out = {{"right column ", 0.6, 0.11, 0.3, 0.1},
           {" left", 0.1, 0.1, 0.3, 0.1},
           {"next", 0.1, 0.3, 0.3, 0.1},
           {"flat", 0.1, 0.31, 0.3, 0.0},
           {"  ", 0.1, 0.6, 0.3, 0.1}};
    return std::nullopt;
  });
  const OcrResult result = ocr_image_text("png");
  headless::set_ocr_engine(nullptr);
  EXPECT_EQ(result.text, "left right column\nnext\nflat\n");
  ASSERT_EQ(result.lines.size(), 5u);
  EXPECT_EQ(result.lines[0].t, " left");
  EXPECT_EQ(result.lines[1].row, 0u);
  EXPECT_EQ(result.lines[3].row, 2u) << "a line of no height never joins the row before";
  EXPECT_FALSE(result.error);
  EXPECT_EQ(ocr_result_json(ocr_image_text("png")).dump(), R"({"error":"ocrLanguage","lines":[],"text":""})");
}

// A frame the snip caught at its side is no text; the text's own bars are.
TEST(OcrImageText, AFrameBarAtThePicturesSideIsNoText) {
  struct Case {
    OcrEngineLine line;
    std::string text;
  };
  const Case cases[] = {
      {{"|Meeting moved to Thursday.", 0.01, 0.1, 0.9, 0.1}, "Meeting moved to Thursday."},
      {{"│ Meeting moved", 0.02, 0.1, 0.5, 0.1}, "Meeting moved"},
      {{"l Meeting moved", 0.0, 0.1, 0.5, 0.1}, "Meeting moved"},
      {{"Room 204 |", 0.5, 0.1, 0.49, 0.1}, "Room 204"},
      {{"｜", 0.4, 0.1, 0.01, 0.5}, ""},
      // Inside the picture, a bar at a line's start is the text's.
      {{"| quoted", 0.4, 0.1, 0.3, 0.1}, "| quoted"},
      {{"cat notes | grep 3", 0.0, 0.1, 0.9, 0.1}, "cat notes | grep 3"},
      {{"| a | b |", 0.0, 0.1, 0.99, 0.1}, "| a | b |"},
      {{"|x| = 3", 0.0, 0.1, 0.3, 0.1}, "|x| = 3"},
      {{"I think so", 0.0, 0.1, 0.3, 0.1}, "I think so"},
      {{"label", 0.0, 0.1, 0.3, 0.1}, "label"},
  };
  for (const Case& c : cases) {
    headless::set_ocr_engine([&](std::string_view, std::vector<OcrEngineLine>& out) -> std::optional<std::string> {
      out = {c.line};
      return std::nullopt;
    });
    const OcrResult result = ocr_image_text("png");
    EXPECT_EQ(result.text, c.text) << c.line.text;
    EXPECT_EQ(result.lines.size(), c.text.empty() ? 0u : 1u) << c.line.text;
  }
  headless::set_ocr_engine(nullptr);
}

TEST(OcrImageText, ALineLosesTheWidthOfTheFrameBarItLost) {
  headless::set_ocr_engine([](std::string_view, std::vector<OcrEngineLine>& out) -> std::optional<std::string> {
    out = {{"|abcd", 0.0, 0.1, 0.5, 0.1}, {"wxyz |", 0.5, 0.4, 0.5, 0.1}};
    return std::nullopt;
  });
  const OcrResult result = ocr_image_text("png");
  headless::set_ocr_engine(nullptr);
  ASSERT_EQ(result.lines.size(), 2u);
  EXPECT_EQ(result.lines[0].t, "abcd");
  EXPECT_DOUBLE_EQ(result.lines[0].x, 0.1);
  EXPECT_DOUBLE_EQ(result.lines[0].w, 0.4);
  EXPECT_EQ(result.lines[1].t, "wxyz");
  EXPECT_DOUBLE_EQ(result.lines[1].x, 0.5);
  EXPECT_NEAR(result.lines[1].w, 0.5 * 4 / 6, 1e-12);
  EXPECT_EQ(result.text, "abcd\nwxyz");
}

TEST(OcrCut, TrimsAndCutsAtACharacterBoundary) {
  EXPECT_EQ(clip_ocr_cut("  words \n"), "words");
  EXPECT_EQ(clip_ocr_cut(std::string(20000, 'a')).size(), 16384u);
  std::string chinese;
  for (int i = 0; i < 6000; ++i) chinese += "字";
  EXPECT_EQ(clip_ocr_cut(chinese).size(), 16383u) << "5,461 characters of 3 bytes";
}

// An engine that holds every recognition until the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
};

void hold_recognitions_at(const std::shared_ptr<Gate>& gate) {
  headless::set_ocr_engine([gate](std::string_view image, std::vector<OcrEngineLine>& out) -> std::optional<std::string> {
    std::unique_lock hold(gate->mutex);
    ++gate->entered;
    gate->cv.notify_all();
    gate->cv.wait(hold, [&] { return gate->open; });
    out.push_back({"text of " + std::string(image), 0, 0, 1, 1});
    return std::nullopt;
  });
}

TEST_F(ClipHistory, TheQueueHoldsEightJobsAndDropsTheRest) {
  start_history();
  auto gate = std::make_shared<Gate>();
  hold_recognitions_at(gate);
  {
    Database db;
    ASSERT_EQ(clip_db_open(path(), db), std::nullopt);
    ASSERT_EQ(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<11) "
                      "INSERT INTO clips(digest, body, bytes, source, at, kind) "
                      "SELECT randomblob(32), 'img', 1, 'x', i, 'image' FROM n"),
              std::nullopt);
  }
  ASSERT_TRUE(clip_ocr_enqueue(app_, path(), "busy", 1));
  {
    std::unique_lock hold(gate->mutex);
    gate->cv.wait(hold, [&] { return gate->entered == 1; });
  }
  std::vector<bool> accepted;
  for (int id = 2; id <= 11; ++id) accepted.push_back(clip_ocr_enqueue(app_, path(), std::to_string(id), id));
  EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, true, true, true, true, true, false, false}));
  {
    std::lock_guard hold(gate->mutex);
    gate->open = true;
  }
  gate->cv.notify_all();

  // Jobs of a clip that is gone or a text clip change nothing.
  std::string last;
  for (int wait = 0; wait < 1000 && last.empty(); ++wait) {
    std::this_thread::sleep_for(2ms);
    Database db;
    ASSERT_EQ(clip_db_open(path(), db), std::nullopt);
    Statement s;
    ASSERT_EQ(db.prepare("SELECT ocr FROM clips WHERE id=9", s), std::nullopt);
    bool row = false;
    ASSERT_EQ(s.step(row), std::nullopt);
    last = s.column_text(0);
  }
  EXPECT_EQ(last, "text of 9");
  Database db;
  ASSERT_EQ(clip_db_open(path(), db), std::nullopt);
  Statement s;
  ASSERT_EQ(db.prepare("SELECT count(*) FROM clips WHERE ocr != ''", s), std::nullopt);
  bool row = false;
  ASSERT_EQ(s.step(row), std::nullopt);
  EXPECT_EQ(s.column_int(0), 9) << "the busy one and eight that waited";
}

// At quit the worker is stopped in the middle of a recognition: the stop
// waits for that job (this engine cannot be cut short), and a job offered
// later starts a new worker.
TEST_F(ClipHistory, StoppingRecognitionWaitsForTheJobUnderWay) {
  start_history();
  auto gate = std::make_shared<Gate>();
  hold_recognitions_at(gate);
  {
    Database db;
    ASSERT_EQ(clip_db_open(path(), db), std::nullopt);
    ASSERT_EQ(db.exec("INSERT INTO clips(id, digest, body, bytes, source, at, kind) VALUES "
                      "(1, randomblob(32), 'img', 1, 'x', 1, 'image'), (2, randomblob(32), 'img', 1, 'x', 2, 'image')"),
              std::nullopt);
  }
  const auto ocr_of = [this](int id) {
    Database db;
    EXPECT_EQ(clip_db_open(path(), db), std::nullopt);
    Statement s;
    EXPECT_EQ(db.prepare("SELECT ocr FROM clips WHERE id=" + std::to_string(id), s), std::nullopt);
    bool row = false;
    EXPECT_EQ(s.step(row), std::nullopt);
    return row ? s.column_text(0) : std::string("no row");
  };
  ASSERT_TRUE(clip_ocr_enqueue(app_, path(), "first", 1));
  {
    std::unique_lock hold(gate->mutex);
    gate->cv.wait(hold, [&] { return gate->entered == 1; });
  }
  auto stopped = std::async(std::launch::async, [] { clip_ocr_stop(); });
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout) << "a recognition is under way";
  {
    std::lock_guard hold(gate->mutex);
    gate->open = true;
  }
  gate->cv.notify_all();
  stopped.get();
  EXPECT_EQ(ocr_of(1), "text of first") << "the job under way was finished before the stop returned";

  ASSERT_TRUE(clip_ocr_enqueue(app_, path(), "second", 2));
  for (int wait = 0; wait < 2000 && ocr_of(2).empty(); ++wait) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(ocr_of(2), "text of second");
}

}  // namespace
}  // namespace tovel::clip_test
