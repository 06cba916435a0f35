#include "brain/companion_view.hpp"

#include "brain/companion_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tovel {
namespace {

using namespace std::chrono_literals;
using companion_test::CompanionFixture;
namespace fs = std::filesystem;

class TranslationPartner : public CompanionFixture {
 protected:
  void SetUp() override {
    CompanionFixture::SetUp();
    CompanionSettings settings;
    settings.toolCheck = "kept as it is";
    companion_with(settings);
  }
  std::optional<std::string> write(std::string_view target) { return companion_settings_write(app_, target); }
};

TEST_F(TranslationPartner, TheTargetIsTrimmedAndHeldToSixtyCharacters) {
  const std::string sixty_wide = [] {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "語";  // three bytes each: characters count, not bytes
    return text;
  }();
  struct Case {
    std::string target;
    std::optional<std::string> expected;
    std::string stored;
  };
  const std::string refused = host_message("host.settingsSave");
  const std::vector<Case> cases = {
      {" \t en \u3000", std::nullopt, "en"},
      {"", refused, "en"},
      {"  \n ", refused, "en"},
      {std::string(61, 'x'), refused, "en"},
      {sixty_wide, std::nullopt, sixty_wide},
      {sixty_wide + "x", refused, sixty_wide},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write(c.target), c.expected) << c.target;
    EXPECT_EQ(held().translationTarget, c.stored) << c.target;
    EXPECT_EQ(json::parse(file_text())["translationTarget"], c.stored) << c.target;
  }
  // Everything else of the record stays as it was.
  CompanionSettings expected;
  expected.toolCheck = "kept as it is";
  expected.translationTarget = sixty_wide;
  EXPECT_EQ(held(), expected);
}

TEST_F(TranslationPartner, EachChangeIsAnnouncedAndAnUnchangedTargetIsNot) {
  ASSERT_EQ(write("en"), std::nullopt);
  ASSERT_EQ(write("ja"), std::nullopt);
  const auto written = fs::last_write_time(settings_file());
  ASSERT_EQ(write(" ja "), std::nullopt);
  EXPECT_EQ(fs::last_write_time(settings_file()), written);

  const std::vector<json> announced = events_named("companion-settings");
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0]["translationTarget"], "en");
  EXPECT_EQ(announced[1], json(companion_settings_json(held())));
  EXPECT_EQ(held().translationTarget, "ja");
}

TEST_F(TranslationPartner, AFailedWriteChangesNothing) {
  fs::remove(settings_file());
  fs::create_directory(settings_file());  // a folder where the file belongs
  EXPECT_NE(write("en"), std::nullopt);
  EXPECT_EQ(held().translationTarget, "auto");
  EXPECT_TRUE(events_named("companion-settings").empty());
}

// While a save holds the configuration lock, the command is answered from a
// worker once the lock is free; the main thread goes on meanwhile.
TEST_F(TranslationPartner, TheCommandNeverWaitsOnTheMainThread) {
  wire("set_translation_partner", cmd_set_translation_partner, CommandKind::Async);
  std::unique_lock<std::mutex> save_in_progress(companion_->change_lock);

  std::atomic<bool> answered{false};
  json answer;
  Invocation call{"set_translation_partner", json{{"target", "ko"}}, "chat", [&](bool ok, json value) {
                    answer = json{{"ok", ok}, {"value", std::move(value)}};
                    answered = true;
                  }};
  const auto started = std::chrono::steady_clock::now();
  app_.deliver_command(std::move(call));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(answered.load());
  EXPECT_EQ(held().translationTarget, "auto");

  save_in_progress.unlock();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!answered.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(answered.load());
  EXPECT_EQ(answer, (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(held().translationTarget, "ko");
}

}  // namespace
}  // namespace tovel
