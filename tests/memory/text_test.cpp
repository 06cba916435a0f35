#include "memory/text.hpp"

#include <gtest/gtest.h>

namespace tovel {
namespace {

TEST(MemoryText, EmptyBooksRenderEmpty) {
  const Books books;
  EXPECT_EQ(render_user_book(books), "");
  EXPECT_EQ(render_notes_book(books), "");
}

TEST(MemoryText, UserLinesAreLabelledByAuthorship) {
  Books books;
  books.user = {"喜欢喝茶", "在上海工作", "喜欢喝茶 "};
  books.authored = {"在上海工作", "不在书里"};
  EXPECT_EQ(render_user_book(books),
            "- （你记的）喜欢喝茶\n- （用户写的）在上海工作\n- （你记的）喜欢喝茶 ");

  Books one;
  one.user = {"likes cats"};
  EXPECT_EQ(render_user_book(one), "- （你记的）likes cats");
}

TEST(MemoryText, NotesKeepOrderAndInnerLineBreaks) {
  Books books;
  books.notes = {"first\nsecond line", "third"};
  EXPECT_EQ(render_notes_book(books), "- first\nsecond line\n- third");
}

TEST(MemoryText, SnapshotFilterDropsUserWrittenEntriesWithTheirContinuations) {
  struct Case {
    std::string input;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"- （用户写的）mine\nmore of mine\n- （你记的）seen\nmore seen", {"- （你记的）seen", "more seen"}},
      {"plain\n- other\n", {"plain", "- other"}},
      {"head\r\n- （用户写的）a\r\nb\r\n- （你记的）c\r\nd\r\n", {"head", "- （你记的）c", "d"}},
      {"- （用户写的）a\n\n- （用户写的）b\n- （你记的）c", {"- （你记的）c"}},
      {"x\n\ny", {"x", "", "y"}},
      {"- (用户写的)ascii parentheses", {"- (用户写的)ascii parentheses"}},
      {"", {}},
      {"\n", {""}},
      {"a\r", {"a\r"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> kept = format_snapshot_user_lines(c.input);
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end()), c.kept) << c.input;
  }
}

}  // namespace
}  // namespace tovel
