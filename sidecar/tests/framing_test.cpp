#include "core/framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sidecar::LineSplitter;

struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;  // the final unterminated piece included
};

class LineSplitting : public testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitting, GivesTheLinesWhateverTheChunks) {
  const SplitCase& c = GetParam();
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (const std::string& chunk : c.chunks)
    for (std::string& line : splitter.feed(chunk)) lines.push_back(std::move(line));
  if (auto last = splitter.finish()) lines.push_back(*last);
  EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Framing, LineSplitting,
    testing::Values(
        SplitCase{"lf", {"a\nb\n"}, {"a", "b"}},
        SplitCase{"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
        SplitCase{"cr_and_lf_in_two_chunks", {"a\r", "\nb\n"}, {"a", "b"}},
        SplitCase{"cr_inside_a_line_stays", {"a\rb\n"}, {"a\rb"}},
        SplitCase{"line_split_over_chunks", {"{\"a\"", ":1", "}\n"}, {"{\"a\":1}"}},
        SplitCase{"empty_lines", {"\n\r\n\n"}, {"", "", ""}},
        SplitCase{"final_piece_without_lf", {"a\nrest"}, {"a", "rest"}},
        SplitCase{"nothing", {""}, {}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(Framing, ParseLineSkipsWhatIsNotJson) {
  EXPECT_FALSE(sidecar::parse_line(""));
  EXPECT_FALSE(sidecar::parse_line("plain words"));
  EXPECT_FALSE(sidecar::parse_line("{\"a\":1} trailing"));
  EXPECT_FALSE(sidecar::parse_line("\"\xC3\x28\""));  // not UTF-8
  EXPECT_EQ(sidecar::parse_line("[1, {\"b\": null}]\r"), nlohmann::json::parse("[1,{\"b\":null}]"));
  // Nesting is limited before anything is built; brackets in strings do not count.
  const std::size_t limit = sidecar::kMaxLineDepth;
  EXPECT_TRUE(sidecar::parse_line(std::string(limit, '[') + std::string(limit, ']')));
  EXPECT_FALSE(sidecar::parse_line(std::string(limit + 1, '[') + std::string(limit + 1, ']')));
  EXPECT_FALSE(sidecar::parse_line(std::string(200000, '{')));
  EXPECT_TRUE(sidecar::parse_line("[\"" + std::string(1000, '[') + "\\\"\"]"));
}

TEST(Framing, ToLineIsCompactSortedAndOneLine) {
  nlohmann::json message = {{"params", "two\nlines"}, {"method", "m"}, {"jsonrpc", "2.0"}, {"id", 1}};
  EXPECT_EQ(sidecar::to_line(message), R"({"id":1,"jsonrpc":"2.0","method":"m","params":"two\nlines"})");
  // A string that is not UTF-8 must still give a line rather than throw.
  EXPECT_NO_THROW(sidecar::to_line(nlohmann::json("\xC3\x28")));
}

}  // namespace
