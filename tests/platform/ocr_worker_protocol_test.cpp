// What the program and its recognition worker say to each other: each side
// reads back what the other wrote, and refuses what neither writes.
#include "platform/ocr_worker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel {
namespace {

TEST(OcrWorkerProtocol, EachSideReadsWhatTheOtherWrote) {
  OcrRequest request;
  ASSERT_EQ(ocr_read_request(ocr_request_line("zh-CN", 1234), request), std::nullopt);
  EXPECT_EQ(request.language, "zh-CN");
  EXPECT_EQ(request.bytes, 1234u);

  const std::vector<OcrEngineLine> lines{{"你好, world", 0.1, 0.2, 0.5, 0.25}, {"", 0, 0, 1, 1}};
  std::optional<std::string> failure("stale");
  std::vector<OcrEngineLine> read;
  ASSERT_EQ(ocr_read_answer(ocr_answer_line(std::nullopt, lines), failure, read), std::nullopt);
  EXPECT_EQ(failure, std::nullopt);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].text, "你好, world");
  EXPECT_DOUBLE_EQ(read[0].y, 0.2);
  EXPECT_DOUBLE_EQ(read[1].w, 1.0);

  ASSERT_EQ(ocr_read_answer(ocr_answer_line(std::string("ocrLanguage"), lines), failure, read), std::nullopt);
  EXPECT_EQ(failure, std::optional<std::string>("ocrLanguage"));
  EXPECT_TRUE(read.empty());

  // A stray byte of the engine's costs that character, not the reading.
  ASSERT_EQ(ocr_read_answer(ocr_answer_line(std::nullopt, {{"a\xff" "b", 0, 0, 1, 1}}), failure, read), std::nullopt);
  EXPECT_EQ(read.at(0).text, "a\xEF\xBF\xBD" "b");
}

TEST(OcrWorkerProtocol, RefusesWhatNeitherSideWrites) {
  OcrRequest request;
  for (const char* line : {R"({"language":"en"})", R"({"language":"en","bytes":-1})",
                           R"({"language":"en","bytes":1,"path":"/etc/passwd"})", R"({"language":"en","bytes":1e12})",
                           "[]", "{"})
    EXPECT_NE(ocr_read_request(line, request), std::nullopt) << line;
  EXPECT_NE(ocr_read_request(ocr_request_line("en", kOcrMaxPicture + 1), request), std::nullopt);

  std::optional<std::string> failure;
  std::vector<OcrEngineLine> lines;
  for (const char* line : {"{}", R"({"lines":[],"failure":"recognize"})", R"({"lines":[{"text":"a"}]})",
                           R"({"lines":[{"text":1,"x":0,"y":0,"w":1,"h":1}]})", R"({"failure":null})",
                           R"({"lines":{}})", R"({"lines":[],"more":1})", "not json"})
    EXPECT_NE(ocr_read_answer(line, failure, lines), std::nullopt) << line;
}

}  // namespace
}  // namespace tovel
