// How often a crashed page is loaded again, on the headless shell's clock.
#include "core/crash_limit.hpp"

#include "platform/shell_headless.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel {
namespace {

struct Crashes {
  std::string what;
  std::vector<int> at_seconds;      // the crashes, in order
  std::vector<bool> brought_back;   // what the limit answers to each
};

TEST(CrashLimit, OnlyCrashesCloseTogetherGiveUp) {
  const std::vector<Crashes> cases = {
      {"two crashes at any distance", {0, 1}, {true, true}},
      {"three within a minute", {0, 15, 20}, {true, true, false}},
      {"three a minute apart from first to last", {0, 30, 60}, {true, true, true}},
      {"one now and then, for a long run", {0, 40, 80, 120, 160, 200, 240}, {true, true, true, true, true, true, true}},
      {"a burst late in a run", {0, 3600, 7200, 7210, 7220}, {true, true, true, true, false}},
      {"a burst after a calm spell", {0, 10, 200, 201}, {true, true, true, true}},
  };
  for (const Crashes& c : cases) {
    headless::reset();
    CrashLimit limit;
    int now = 0;
    for (std::size_t i = 0; i < c.at_seconds.size(); ++i) {
      headless::advance(std::chrono::seconds(c.at_seconds[i] - now));
      now = c.at_seconds[i];
      EXPECT_EQ(limit.may_restart(), c.brought_back[i]) << c.what << ", crash " << i + 1;
    }
  }
}

TEST(CrashLimit, ForgettingStartsTheCountAfresh) {
  headless::reset();
  CrashLimit limit;
  ASSERT_TRUE(limit.may_restart());
  ASSERT_TRUE(limit.may_restart());
  ASSERT_FALSE(limit.may_restart());
  limit.forget();
  EXPECT_TRUE(limit.may_restart()) << "brought back by the user, it gets the same chances again";
  EXPECT_TRUE(limit.may_restart());
  EXPECT_FALSE(limit.may_restart());
}

}  // namespace
}  // namespace tovel
