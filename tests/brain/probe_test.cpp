// The self-check against the real side-car and the in-memory key store.
#include "brain/probe.hpp"

#include "platform/credentials.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#ifdef TOVEL_SIDECAR_BIN

namespace tovel {
namespace {

constexpr const char* kService = "app.tovel.desktop.probe";

struct BrainProbe : ::testing::Test {
  void SetUp() override {
    ::unsetenv("RUVARERIV_TEST_MODE");
    headless::credentials_reset();
  }
  void TearDown() override { headless::credentials_reset(); }
};

TEST_F(BrainProbe, AHealthySideCarPassesAndLeavesNothingBehind) {
  // The side-car's log lives in a folder of its own for the run, gone after.
  fixtures::TempDir temp("tovel-probe-tmp");
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string kept = old_tmpdir ? old_tmpdir : "";
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  ::testing::internal::CaptureStdout();
  std::optional<std::string> failure = brain_probe(TOVEL_SIDECAR_BIN);
  std::string out = ::testing::internal::GetCapturedStdout();
  old_tmpdir ? ::setenv("TMPDIR", kept.c_str(), 1) : ::unsetenv("TMPDIR");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
  EXPECT_EQ(failure, std::nullopt);
  std::smatch pids;
  ASSERT_TRUE(std::regex_match(out, pids, std::regex("钥匙串读写通过；大脑 ([0-9]+) → ([0-9]+)，两次 pong，已停止\n")))
      << out;
  EXPECT_NE(pids[1], pids[2]);
  EXPECT_TRUE(headless::stored_credentials(kService).empty());
}

TEST_F(BrainProbe, FailuresOfTheKeyStoreAndTheSideCar) {
  EXPECT_EQ(brain_probe("/nonexistent/ruvareriv-izazo"), "crash");

  headless::set_credential_writes_altered(true);
  EXPECT_EQ(brain_probe(TOVEL_SIDECAR_BIN), "钥匙串回读不一致");
  EXPECT_TRUE(headless::stored_credentials(kService).empty());
  headless::set_credential_writes_altered(false);

  headless::set_credentials_unavailable(true);
  std::optional<std::string> unavailable = brain_probe(TOVEL_SIDECAR_BIN);
  ASSERT_TRUE(unavailable);
  EXPECT_FALSE(unavailable->empty());
  EXPECT_NE(*unavailable, "crash") << "the store fails before the side-car starts";
}

}  // namespace
}  // namespace tovel

#endif
