// An installed pet for tests that need the active pet to load: the three
// required members of pet.json in pets/<id>, and its sheet.
#pragma once

#include "core/app_runtime.hpp"
#include "platform/display.hpp"
#include "platform/shell_headless.hpp"
#include "platform/webview_memory.hpp"
#include "pets/sprite_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace tovel::fixtures {

// The primary monitor with a task bar, and a larger one at 1.5 on its right.
inline const DisplayMonitor kLeftMonitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
inline const DisplayMonitor kRightMonitor{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, 1.5};

// Where the tests put the pet window on the default 1920 x 1080 desktop.
inline const DisplayRect kPetRect{800, 600, 192, 208};

inline void install_test_pet(const std::filesystem::path& data_dir, const std::string& id) {
  const std::filesystem::path folder = data_dir / "pets" / id;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "pet.json", std::ios::binary)
      << nlohmann::json{{"id", id}, {"displayName", id}, {"spritesheetPath", "sheet.png"}}.dump();
  // The sheet too, since what the pet can play is read from it.
  std::ofstream(folder / "sheet.png", std::ios::binary) << sheet_png();
}

// Pet "kit" in pets/kit of `data_dir`, its pet.json alone: outfits winter
// and summer, and the activities wave (in the base look) and jump (in
// winter), for the tests of the wardrobe's choices.
inline void install_dressed_pet(const std::filesystem::path& data_dir) {
  std::filesystem::create_directories(data_dir / "pets" / "kit");
  std::ofstream(data_dir / "pets/kit/pet.json", std::ios::binary) << R"({"id": "kit", "displayName": "Kit",
    "spritesheetPath": "sheet.png",
    "wardrobe": {"outfits": [
      {"id": "winter", "displayName": "Winter", "spritesheetPath": "outfits/winter.png"},
      {"id": "summer", "displayName": "Summer", "spritesheetPath": "outfits/summer.png"}]},
    "activities": [
      {"id": "wave", "displayName": "Wave", "outfitId": "default", "spritesheetPath": "activities/wave.png",
       "frameCount": 4, "fps": 4},
      {"id": "jump", "displayName": "Jump", "outfitId": "winter", "spritesheetPath": "activities/jump.png",
       "frameCount": 4, "fps": 4}]})";
}

// A fresh headless shell with the pet window as start-up leaves it: one
// cell large and hidden, on the fake display's one monitor.
inline std::unique_ptr<App> app_with_pet_window() {
  headless::reset();
  headless::reset_display();
  headless::reset_webview_memory();
  auto app = std::make_unique<App>(AppConfig{});
  WindowConfig pet;
  pet.label = "pet";
  pet.width = 192;
  pet.height = 208;
  pet.visible = false;
  EXPECT_EQ(create_window(pet), std::nullopt);
  return app;
}

}  // namespace tovel::fixtures
