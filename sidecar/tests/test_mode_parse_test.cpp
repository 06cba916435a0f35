#include "rpc/test_mode.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TestModeParse, ReadsEveryMember) {
  std::string error;
  auto mode = sidecar::parse_test_mode(
      R"({"readyDelayMs":5,"neverReady":true,"readyFalse":true,"crashAfter":0,"closeStdoutAfter":2,
          "nonUtf8After":3,"badLines":true,"hugeLineBytes":7,"errorWithoutMessage":["a","b"],
          "stderr":["x"],"hostRequests":[{"id":"q","method":"host.time"},{"id":2,"method":"host.usage","params":[1]}]})",
      error);
  ASSERT_TRUE(mode) << error;
  EXPECT_TRUE(mode->active);
  EXPECT_EQ(mode->ready_delay_ms, 5u);
  EXPECT_TRUE(mode->never_ready && mode->ready_false && mode->bad_lines);
  EXPECT_EQ(mode->crash_after, 0u);
  EXPECT_EQ(mode->close_stdout_after, 2u);
  EXPECT_EQ(mode->non_utf8_after, 3u);
  EXPECT_EQ(mode->huge_line_bytes, 7u);
  EXPECT_EQ(mode->error_without_message, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(mode->stderr_lines, std::vector<std::string>{"x"});
  ASSERT_EQ(mode->host_requests.size(), 2u);
  EXPECT_EQ(mode->host_requests[0].id, "q");
  EXPECT_TRUE(mode->host_requests[0].params.is_null());
  EXPECT_EQ(mode->host_requests[1].method, "host.usage");
  EXPECT_EQ(mode->host_requests[1].params, nlohmann::json::parse("[1]"));
}

TEST(TestModeParse, AnEmptyObjectChangesNothing) {
  std::string error;
  auto mode = sidecar::parse_test_mode("{}", error);
  ASSERT_TRUE(mode);
  EXPECT_TRUE(mode->active);
  EXPECT_FALSE(mode->never_ready || mode->crash_after || mode->bad_lines);
}

class TestModeRefusal : public testing::TestWithParam<const char*> {};

TEST_P(TestModeRefusal, GivesAReason) {
  std::string error;
  EXPECT_FALSE(sidecar::parse_test_mode(GetParam(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Bad, TestModeRefusal,
                         testing::Values("not json", "[]", "1", R"({"crashAfter":-1})", R"({"crashAfter":1.5})",
                                         R"({"readyDelayMs":"5"})", R"({"neverReady":1})",
                                         R"({"errorWithoutMessage":["a",1]})", R"({"stderr":"x"})",
                                         R"({"hostRequests":[{"method":"host.time"}]})",
                                         R"({"hostRequests":[{"id":1,"method":2}]})", R"({"crashafter":1})"));

}  // namespace
