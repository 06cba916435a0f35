#include "pets/wardrobe_commands.hpp"
#include "pets/pet_fixtures.hpp"

#include "pets/library.hpp"
#include "platform/display.hpp"
#include "platform/shell_headless.hpp"
#include "core/settings.hpp"
#include "pets/sprite_fixtures.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

// Pet "kit" wearing nothing yet, with outfits winter and summer and the
// activities wave and jump; a hidden pet window; settings in memory.
class WardrobeCommands : public EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    char pattern[] = "/tmp/tovel-wardrobe-cmd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    install_dressed_pet(data_);
    app_ = fixtures::app_with_pet_window();
    state_ = &app_->manage<State>(data_, Settings{});
  }
  void TearDown() override {
    app_.reset();
    headless::reset_display();
    headless::reset();
    fs::remove_all(root_);
    EnglishTest::TearDown();
  }

  CommandResult call(CommandHandler handler, const std::string& name, const json& args) {
    CommandCall c{*app_, name, "nesto", args};
    return handler(c);
  }
  Settings stored() {
    Settings copy;
    EXPECT_EQ(copy_settings(*state_, copy), std::nullopt);
    return copy;
  }
  void set(const std::function<void(Settings&)>& change) { ASSERT_EQ(update_settings(*state_, change), std::nullopt); }
  // The events of one name so far, with their targets.
  std::vector<headless::EmittedEvent> events(const std::string& name) {
    std::vector<headless::EmittedEvent> out;
    for (const auto& event : headless::events())
      if (event.event == name) out.push_back(event);
    return out;
  }
  static json rule(const std::string& outfit) { return {{"outfit", outfit}, {"when", {{"days", {"sun", "sat"}}}}}; }

  fs::path root_, data_;
  std::unique_ptr<App> app_;
  State* state_ = nullptr;
};

TEST_F(WardrobeCommands, WardrobePreferenceIsNormalisedStoredAndRefreshed) {
  ASSERT_TRUE(call(cmd_set_pet_wardrobe_pref, "set_pet_wardrobe_pref",
                   {{"petId", "kit"}, {"preference", {{"outfit", "  winter "}}}})
                  .ok);
  EXPECT_EQ(stored().petWardrobePreferences.at("kit").outfit, "winter");
  EXPECT_EQ(read_settings_file(data_), stored());
  EXPECT_EQ(events("library-changed").size(), 1u);

  // "auto" without a schedule keeps nothing, so the entry goes; null too.
  ASSERT_TRUE(call(cmd_set_pet_wardrobe_pref, "set_pet_wardrobe_pref",
                   {{"petId", "kit"}, {"preference", {{"outfit", "auto"}}}})
                  .ok);
  EXPECT_TRUE(stored().petWardrobePreferences.empty());
  set([](Settings& s) { s.petWardrobePreferences["kit"].outfit = "summer"; });
  ASSERT_TRUE(
      call(cmd_set_pet_wardrobe_pref, "set_pet_wardrobe_pref", {{"petId", "kit"}, {"preference", nullptr}}).ok);
  EXPECT_TRUE(stored().petWardrobePreferences.empty());

  // A schedule alone is kept.
  ASSERT_TRUE(call(cmd_set_pet_wardrobe_pref, "set_pet_wardrobe_pref",
                   {{"petId", "kit"}, {"preference", {{"outfit", "auto"}, {"schedule", {rule("summer")}}}}})
                  .ok);
  const PetWardrobePreference kept = stored().petWardrobePreferences.at("kit");
  EXPECT_EQ(kept.outfit, std::nullopt);
  ASSERT_TRUE(kept.schedule);
  EXPECT_EQ(kept.schedule->size(), 1u);

  const Settings before = stored();
  CommandResult bad = call(cmd_set_pet_wardrobe_pref, "set_pet_wardrobe_pref",
                           {{"petId", "kit"}, {"preference", {{"outfit", "pirate"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "Unknown wardrobe outfit: pirate");
  bad = call(cmd_set_pet_wardrobe_pref, "set_pet_wardrobe_pref", {{"petId", "../kit"}, {"preference", nullptr}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(stored(), before);
}

TEST_F(WardrobeCommands, DeletingAnOutfitAlsoClearsItFromThePreference) {
  set([](Settings& s) {
    s.petWardrobePreferences["kit"] = PetWardrobePreference{
        "winter", std::vector<OutfitScheduleRule>{{"winter", {std::nullopt, std::vector<std::string>{"sun"}, {}}, {}},
                                                  {"summer", {std::nullopt, std::vector<std::string>{"sat"}, {}}, {}}}};
  });
  CommandResult result =
      call(cmd_delete_pet_outfit, "delete_pet_outfit", {{"petId", "kit"}, {"outfitId", "winter"}});
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_EQ(result.value, "Winter");
  PetWardrobePreference left = stored().petWardrobePreferences.at("kit");
  EXPECT_EQ(left.outfit, std::nullopt);
  ASSERT_TRUE(left.schedule);
  ASSERT_EQ(left.schedule->size(), 1u);
  EXPECT_EQ((*left.schedule)[0].outfit, "summer");
  EXPECT_EQ(read_settings_file(data_), stored());
  ASSERT_EQ(events("library-changed").size(), 1u);
  EXPECT_EQ(events("library-changed")[0].payload["pets"][0]["wardrobe"]["outfits"].size(), 1u);

  // Nothing left of the choice: the entry goes.
  result = call(cmd_delete_pet_outfit, "delete_pet_outfit", {{"petId", "kit"}, {"outfitId", "summer"}});
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_TRUE(stored().petWardrobePreferences.empty());

  const Settings before = stored();
  result = call(cmd_delete_pet_outfit, "delete_pet_outfit", {{"petId", "kit"}, {"outfitId", "summer"}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "Unknown outfit: summer");
  EXPECT_EQ(stored(), before);
}

TEST_F(WardrobeCommands, ActivityPreferenceStoresTheListOrRemovesIt) {
  ASSERT_TRUE(call(cmd_set_pet_activity_pref, "set_pet_activity_pref",
                   {{"petId", "kit"}, {"enabled", {"jump", "wave", "jump"}}})
                  .ok);
  EXPECT_EQ(stored().petActivityPreferences.at("kit"), (std::vector<std::string>{"jump", "wave"}));
  ASSERT_TRUE(
      call(cmd_set_pet_activity_pref, "set_pet_activity_pref", {{"petId", "kit"}, {"enabled", json::array()}}).ok);
  EXPECT_EQ(stored().petActivityPreferences.at("kit"), std::vector<std::string>{});
  ASSERT_TRUE(call(cmd_set_pet_activity_pref, "set_pet_activity_pref", {{"petId", "kit"}}).ok);
  EXPECT_TRUE(stored().petActivityPreferences.empty());
  EXPECT_EQ(events("library-changed").size(), 3u);

  const CommandResult bad =
      call(cmd_set_pet_activity_pref, "set_pet_activity_pref", {{"petId", "kit"}, {"enabled", {"dance"}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "Unknown pet activity: dance");
  EXPECT_TRUE(stored().petActivityPreferences.empty());
}

TEST_F(WardrobeCommands, PreviewShowsThePetThenPlaysTheActivityInThePetWindow) {
  CommandResult result =
      call(cmd_preview_activity, "preview_activity", {{"petId", "kit"}, {"activityId", "dance"}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "Unknown pet activity: dance");
  EXPECT_FALSE(fs::exists(settings_path(data_)));
  EXPECT_TRUE(events("preview-activity").empty());

  result = call(cmd_preview_activity, "preview_activity", {{"petId", "kit"}, {"activityId", "wave"}});
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_EQ(stored().activeId, "kit");
  EXPECT_TRUE(stored().visible);
  EXPECT_EQ(read_settings_file(data_), stored());
  headless::drain();
  EXPECT_TRUE(headless::window("pet")->visible);
  const auto previews = events("preview-activity");
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].target, "pet");
  EXPECT_EQ(previews[0].payload, (json{{"petId", "kit"}, {"activityId", "wave"}}));

  // Already the shown pet: the settings are not saved again.
  fs::remove(settings_path(data_));
  ASSERT_TRUE(call(cmd_preview_activity, "preview_activity", {{"petId", "kit"}, {"activityId", "jump"}}).ok);
  EXPECT_FALSE(fs::exists(settings_path(data_)));
  EXPECT_EQ(events("preview-activity").size(), 2u);
}

TEST_F(WardrobeCommands, PlayActionSendsManifestAndTaughtNamesOnly) {
  for (const std::string& name : std::vector<std::string>{"running-right", "review", "tail-wag-2", std::string(40, 'a')}) {
    headless::clear_events();
    ASSERT_TRUE(call(cmd_play_action, "play_action", {{"action", name}}).ok) << name;
    const auto sent = events("play-action");
    ASSERT_EQ(sent.size(), 1u) << name;
    EXPECT_EQ(sent[0].target, "pet");
    EXPECT_EQ(sent[0].payload, name);
  }
  headless::clear_events();
  for (const std::string& name : std::vector<std::string>{"Waving", std::string(41, 'a'), "wave_hello", "wave hi"}) {
    const CommandResult result = call(cmd_play_action, "play_action", {{"action", name}});
    EXPECT_FALSE(result.ok) << name;
    EXPECT_EQ(result.value, "Unknown action") << name;
  }
  EXPECT_TRUE(events("play-action").empty());
}

}  // namespace
}  // namespace tovel
