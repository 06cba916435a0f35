// The pool of recognition engines: one engine kept at most, the one of the
// set read most often, and that one given up once the pool has been idle.
#include "platform/ocr_pool.hpp"

#include "platform/shell_headless.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tovel {
namespace {

using std::chrono::milliseconds;

struct FakeEngine {
  std::string languages;
};

constexpr milliseconds kIdle{1000};

class OcrPool : public ::testing::Test {
 protected:
  // The sets of the engines given up, in order.
  std::vector<std::string> ended;
  OcrEnginePool<FakeEngine> pool{kIdle, [this](OcrEnginePool<FakeEngine>::Engines engines) {
                                   for (const auto& engine : engines) ended.push_back(engine->languages);
                                 }};

  // An engine for a reading in `languages`: the kept one, else a new one.
  std::unique_ptr<FakeEngine> lend(const std::string& languages) {
    std::unique_ptr<FakeEngine> engine = pool.take(languages);
    return engine ? std::move(engine) : std::make_unique<FakeEngine>(FakeEngine{languages});
  }

  void read(const std::string& languages) { pool.give_back(languages, lend(languages)); }
};

TEST_F(OcrPool, KeepsOneEngineAfterAPictureReadInEveryLanguage) {
  // A picture read without confidence in the preferred set, then in the
  // others side by side, all back in the pool by the end.
  read("eng");
  std::vector<std::unique_ptr<FakeEngine>> trials;
  for (const char* languages : {"chi_sim", "jpn", "kor", "chi_tra"}) trials.push_back(lend(languages));
  for (auto& trial : trials) {
    const std::string languages = trial->languages;
    pool.give_back(languages, std::move(trial));
  }

  EXPECT_EQ(pool.idle_count(), 1u);
  EXPECT_EQ(ended, (std::vector<std::string>{"chi_sim", "jpn", "kor", "chi_tra"}));

  // The engine kept is the one every reading starts with, handed out again.
  FakeEngine* kept = nullptr;
  {
    std::unique_ptr<FakeEngine> again = pool.take("eng");
    ASSERT_NE(again, nullptr);
    kept = again.get();
    pool.give_back("eng", std::move(again));
  }
  EXPECT_EQ(pool.take("chi_sim"), nullptr);
  EXPECT_EQ(lend("eng").get(), kept);
}

TEST_F(OcrPool, TheSetReadMoreOftenTakesTheKeptPlace) {
  read("eng");
  read("chi_sim+eng");
  EXPECT_EQ(ended, (std::vector<std::string>{"chi_sim+eng"}));  // a tie keeps the one kept
  read("chi_sim+eng");
  EXPECT_EQ(ended, (std::vector<std::string>{"chi_sim+eng", "eng"}));
  EXPECT_NE(pool.take("chi_sim+eng"), nullptr);
}

TEST_F(OcrPool, TheKeptEngineEndsOnceNoReadingCameForTheIdleTime) {
  read("eng");
  headless::advance(kIdle - milliseconds(1));
  // A reading just in time counts the idle time from its end.
  read("eng");
  headless::advance(kIdle - milliseconds(1));
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(pool.idle_count(), 1u);

  headless::advance(milliseconds(1));
  EXPECT_EQ(ended, (std::vector<std::string>{"eng"}));
  EXPECT_EQ(pool.idle_count(), 0u);
  EXPECT_EQ(pool.take("eng"), nullptr);

  // The time running out while the kept engine reads again ends nothing:
  // the engine is out of the pool, and kept when it comes back.
  read("eng");
  std::unique_ptr<FakeEngine> reading = lend("eng");
  headless::advance(kIdle * 2);
  EXPECT_EQ(ended.size(), 1u);
  pool.give_back("eng", std::move(reading));
  EXPECT_EQ(pool.idle_count(), 1u);
}

}  // namespace
}  // namespace tovel
