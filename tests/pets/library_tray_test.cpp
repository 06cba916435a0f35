// The pet's two tray items as the program wires them: showing and hiding
// the pet, and calling it back.
#include "pets/library.hpp"

#include "pets/pet_fixtures.hpp"
#include "pets/position.hpp"
#include "shell/tray_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace tovel {
namespace {

namespace fs = std::filesystem;

class PetTrayItems : public fixtures::Tray {
 protected:
  TrayHooks hooks() override { return {.toggle_pet = toggle_pet_shown, .recall_pet = recall_pet}; }
  void prepare(Settings& settings) override {
    settings.activeId = "motu";
    fixtures::install_test_pet(data_, "motu");
  }
};

TEST_F(PetTrayItems, ToggleFlipsTheStoredFlagAndThePetWindow) {
  ASSERT_TRUE(click("toggle"));
  EXPECT_EQ(stored_visible(), false);
  EXPECT_FALSE(headless::window("pet")->visible);
  EXPECT_FALSE(state_->settings.visible);

  ASSERT_TRUE(click("toggle"));
  EXPECT_EQ(stored_visible(), true);
  EXPECT_TRUE(headless::window("pet")->visible);
  EXPECT_EQ(headless::webview_memory_level("pet"), WebViewMemory::Normal);
}

TEST_F(PetTrayItems, ToggleThatCannotSaveChangesNothingAndReportsIt) {
  // A folder in the file's place makes the final rename fail.
  fs::create_directories(settings_path(data_) / "blocker");
  ASSERT_TRUE(click("toggle"));

  EXPECT_TRUE(state_->settings.visible);
  EXPECT_TRUE(headless::window("pet")->visible);
  ASSERT_TRUE(headless::window("nesto")) << "the hub opens to show the failure";
  headless::advance(std::chrono::seconds(3));  // its page never reports ready here
  bool reported = false;
  for (const auto& e : headless::events())
    if (e.target == "nesto" && e.event == "settings-error")
      reported = e.payload.get<std::string>().starts_with(host_message("host.settingsSave") + ": ");
  EXPECT_TRUE(reported);
}

TEST_F(PetTrayItems, RecallWithoutActivePetOpensTheHub) {
  ASSERT_FALSE(update_settings(*state_, [](Settings& s) { s.activeId.reset(); }));
  ASSERT_TRUE(click("recall"));
  EXPECT_TRUE(headless::window("nesto"));
}

}  // namespace
}  // namespace tovel
