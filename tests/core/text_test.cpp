/*
 * Runs valid_utf8 and lossy_utf8 over one table of byte strings, so that the verdict and the
 * repaired text are checked against the same cases.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovel {
namespace {

// Each ill-formed part of a text is refused, and kept as one U+FFFD.
TEST(Utf8, IllFormedPartsAreRefusedAndKeptAsOneReplacementEach) {
  const std::string r = "\xEF\xBF\xBD";
  // Bytes that begin a possible character but stop early share one replacement: E4 BD gives one.
  // In ED A0 80 the second byte cannot follow the first, so each byte gets its own.
  const struct Case {
    const char* what;
    std::string text;
    std::string lossy;  // empty: the text itself, which is well-formed
  } cases[] = {
      {"ASCII", "plain text", ""},
      {"two, three and four bytes", "\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x90\x88", ""},
      {"a replacement character of its own", r, ""},
      {"the last scalar value", "\xF4\x8F\xBF\xBF", ""},
      {"a lone continuation byte", "a\x80z", "a" + r + "z"},
      {"overlong NUL", std::string("\xC0\x80", 2), r + r},
      {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
      {"a surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"a lead byte that never leads", "\xF5\x80", r + r},
      {"cut short at the end", "x\xE4\xBD", "x" + r},
      {"cut short by ASCII", "\xF0\x9F\x90z", r + "z"},
  };
  for (const Case& c : cases) {
    // An empty lossy field doubles as the expected verdict.
    EXPECT_EQ(valid_utf8(c.text), c.lossy.empty()) << c.what;
    EXPECT_EQ(lossy_utf8(c.text), c.lossy.empty() ? c.text : c.lossy) << c.what;
  }
}

}  // namespace
}  // namespace tovel
