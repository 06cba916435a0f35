#include "pets/sample_pet.hpp"
#include "pets/sprite_sheet.hpp"

#include "core/data_dir.hpp"
#include "core/image.hpp"
#include "pets/library.hpp"
#include "pets/asset_commands.hpp"
#include "pets/pet_fixtures.hpp"
#include "platform/display.hpp"
#include "platform/shell_headless.hpp"
#include "platform/webview_memory.hpp"
#include "core/settings.hpp"
#include "pets/sprite_fixtures.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

class SamplePet : public EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    char pattern[] = "/tmp/tovel-sample-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "app.tovel.desktop";
    fs::create_directories(data_ / "pets");
  }
  void TearDown() override {
    fs::remove_all(root_);
    EnglishTest::TearDown();
  }

  json stored_settings() { return json::parse(read(data_ / "settings.json")); }

  fs::path root_, data_;
};

// The first run installs the built-in pet without decoding its sheets whole;
// this is where their every cell is checked instead.
TEST(SamplePetFiles, EveryBuiltInSheetPassesTheFullCheckWithTheSameThumbnail) {
  for (std::string_view path : {"spritesheet.webp", "outfits/moon-pajamas.webp"}) {
    SCOPED_TRACE(std::string(path));
    const auto files = sample_pet_files();
    const auto file = std::find_if(files.begin(), files.end(), [&](const SampleFile& f) { return f.path == path; });
    ASSERT_NE(file, files.end());
    CheckedSheet full, quick;
    ASSERT_EQ(check_sheet(file->bytes, 2, full), std::nullopt);
    ASSERT_EQ(check_built_in_sheet(file->bytes, 2, quick), std::nullopt);
    EXPECT_EQ(quick.format, full.format);
    EXPECT_EQ(quick.thumbnail.width, full.thumbnail.width);
    EXPECT_EQ(quick.thumbnail.pixels, full.thumbnail.pixels);
  }
}

TEST_F(SamplePet, PetBytesGoThroughPackageParsingAndInstallation) {
  InstalledPet out;
  EXPECT_EQ(install_pet_bytes(data_, "{", "", {}, {}, out), "pet.json isn't valid JSON");

  const std::string sheet = png_of(drawn_sheet(1));
  const std::string strip = png_of(drawn_strip(16));
  const std::string pet = R"({"id":"cat","displayName":"Cat","wardrobe":{"outfits":[{"id":"o","displayName":"O",)"
                          R"("spritesheetPath":"outfits/o.png","sleepStrip":"outfits/o-sleep.png"}]}})";
  ASSERT_EQ(install_pet_bytes(data_, pet, sheet, {{"outfits/o.png", sheet}}, {{"outfits/o-sleep.png", strip}}, out),
            std::nullopt);
  EXPECT_EQ(out.pet.id, "cat");
  EXPECT_FALSE(out.pet.sleepStrip);
  EXPECT_EQ(read(data_ / "pets" / "cat" / "outfits" / "o-sleep.png"), strip);
}

TEST_F(SamplePet, StartWithSettingsOrPetsInstallsNothing) {
  // An installed pet becomes the active one.
  install_test_pet(data_, "cat");
  ASSERT_EQ(ensure_settings_file(data_), std::nullopt);
  EXPECT_EQ(stored_settings()["activeId"], "cat");
  EXPECT_EQ(stored_settings()["visible"], true);
  EXPECT_FALSE(fs::exists(data_ / "pets" / "motu"));

  // Settings present: nothing runs, even with no pets.
  fs::remove_all(data_ / "pets" / "cat");
  ASSERT_EQ(ensure_settings_file(data_), std::nullopt);
  EXPECT_TRUE(fs::is_empty(data_ / "pets"));
}

TEST_F(SamplePet, FirstRunInstallsTheSamplePetAndLaterRunsLeaveTheFile) {
  ASSERT_EQ(create_pets_dir(data_), std::nullopt);
  ASSERT_EQ(ensure_settings_file(data_), std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(data_ / "pets" / "motu" / "pet.json"));
  const std::string first = read(data_ / "settings.json");
  EXPECT_EQ(first,
            "{\n"
            "  \"activeId\": \"motu\",\n"
            "  \"visible\": true,\n"
            "  \"paused\": false,\n"
            "  \"size\": 160,\n"
            "  \"position\": null,\n"
            "  \"positionScale\": null,\n"
            "  \"behaviors\": {},\n"
            "  \"theme\": \"system\",\n"
            "  \"skin\": \"native\",\n"
            "  \"homeCards\": null\n"
            "}");

  // An existing file is never read or repaired, even when it is broken.
  write(data_ / "settings.json", "{ not json");
  ASSERT_EQ(ensure_settings_file(data_), std::nullopt);
  EXPECT_EQ(read(data_ / "settings.json"), "{ not json");
}

TEST_F(SamplePet, FirstRunFailuresCarryTheirText) {
  write(root_ / "file", "x");
  EXPECT_EQ(ensure_settings_file(root_ / "file"), "Not a directory (os error 20)");
  // No folder to write into: the writer's text, and no folder made.
  const fs::path absent = root_ / "absent";
  const auto error = ensure_settings_file(absent);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("No such file or directory (os error 2)"), std::string::npos) << *error;
  EXPECT_FALSE(fs::exists(absent));
}

#ifdef TOVEL_HAVE_SAMPLE_PET

TEST_F(SamplePet, FirstStartInstallsTheSamplePetAndShowsIt) {
  ASSERT_EQ(ensure_settings_file(data_), std::nullopt);
  EXPECT_EQ(stored_settings()["activeId"], "motu");
  EXPECT_EQ(stored_settings()["visible"], true);

  Pet motu;
  ASSERT_EQ(load_pet(data_, "motu", motu), std::nullopt);
  EXPECT_EQ(motu.displayName, "墨团");
  EXPECT_EQ(motu.spriteVersionNumber, 2);
  EXPECT_FALSE(motu.sleepStrip);
  ASSERT_TRUE(motu.wardrobe);
  ASSERT_EQ(motu.wardrobe->outfits.size(), 1u);
  EXPECT_EQ(motu.wardrobe->outfits[0].id, "moon-pajamas");
  EXPECT_EQ(motu.wardrobe->outfits[0].sleepStrip, "outfits/moon-pajamas-sleep.png");

  // The base look has no sleep strip; the outfit brings its own.
  fs::path strip;
  EXPECT_EQ(read_sleep_strip(data_, "motu", std::nullopt, strip), "The sleep animation is missing");
  ASSERT_EQ(read_sleep_strip(data_, "motu", std::string("moon-pajamas"), strip), std::nullopt);
  RgbaImage image;
  ASSERT_EQ(decode_image(read(strip), image), std::nullopt);
  EXPECT_EQ(image.width, 3072u);
  EXPECT_EQ(image.height, 208u);

  // Installing it again replaces it like any other package.
  InstalledPet again;
  ASSERT_EQ(install_sample_pet(data_, again), std::nullopt);
  EXPECT_TRUE(again.updated);
  EXPECT_EQ(again.pet.displayName, "Motu");
}

class ImportExample : public SamplePet {
 protected:
  void SetUp() override {
    SamplePet::SetUp();
    app_ = fixtures::app_with_pet_window();
    install_test_pet(data_, "cat");
    Settings settings;
    settings.activeId = "cat";
    state_ = &app_->manage<State>(data_, settings);
  }
  void TearDown() override {
    app_.reset();
    headless::reset_display();
    headless::reset_webview_memory();
    headless::reset();
    SamplePet::TearDown();
  }

  std::unique_ptr<App> app_;
  State* state_ = nullptr;
};

TEST_F(ImportExample, MakesTheSamplePetActiveAndTellsThePages) {
  const json args = json::object();
  CommandCall call{*app_, "import_example", "nesto", args};
  const CommandResult result = cmd_import_example(call);
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_TRUE(result.value.is_null());
  Settings settings;
  ASSERT_EQ(copy_settings(*state_, settings), std::nullopt);
  EXPECT_EQ(settings.activeId, "motu");
  EXPECT_EQ(stored_settings()["activeId"], "motu");
  bool told = false;
  for (const auto& event : headless::events()) told = told || event.event == "library-changed";
  EXPECT_TRUE(told);
}

#endif  // TOVEL_HAVE_SAMPLE_PET

}  // namespace
}  // namespace tovel
