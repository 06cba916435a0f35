#include "pets/outfits.hpp"

#include "core/json_io.hpp"
#include "pets/library.hpp"
#include "pets/assets.hpp"
#include "pets/sprite_fixtures.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes that 64 hex digits stand for.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The 8 digits an import's revision ends with: from the digest of the
// digest of every image the package brings, in order.
std::string import_digits(const std::string& images) { return sha256_hex(from_hex(sha256_hex(images))).substr(0, 8); }

// Pet "kit" (version 1, revision 0.1.5) with one default-look activity
// "wave", and an empty package folder beside the data folder.
class Outfits : public EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    char pattern[] = "/tmp/tovel-outfits-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    pkg_ = root_ / "pkg";
    folder_ = data_ / "pets" / "kit";
    fs::create_directories(pkg_);
    put(folder_ / "pet.json", R"({"id": "kit", "displayName": "Kit", "spritesheetPath": "sheet.png",
      "revision": "0.1.5",
      "activities": [{"id": "wave", "displayName": "Wave", "outfitId": "default",
                      "spritesheetPath": "activities/wave.png", "frameCount": 4, "fps": 4}]})");
    sheet_ = png_of(drawn_sheet(1));
    sleep_ = png_of(drawn_strip(16));
    strip_ = png_of(drawn_strip(4));
  }
  void TearDown() override {
    fs::remove_all(root_);
    EnglishTest::TearDown();
  }

  void manifest(const json& value) { put(pkg_ / "outfit.json", value.dump()); }

  // A full package for outfit "winter": sheet, sleep strip, one new activity
  // and a schedule rule.
  void winter_package(const std::string& name = "Winter") {
    manifest({{"petId", "kit"},
              {"outfit",
               {{"id", "winter"},
                {"displayName", name},
                {"spritesheetPath", "  outfits/winter.png\t"},
                {"sleepStrip", "outfits/winter-sleep.png"}}},
              {"scheduleRule", {{"outfit", "winter"}, {"when", {{"dates", {{"from", "12-01"}, {"to", "02-28"}}}}}}},
              {"activities",
               {{{"id", "snow"},
                 {"displayName", "Snow"},
                 {"outfitId", "winter"},
                 {"spritesheetPath", "activities/snow.png"},
                 {"frameCount", 4},
                 {"fps", 4}}}}});
    put(pkg_ / "outfits/winter.png", sheet_);
    put(pkg_ / "outfits/winter-sleep.png", sleep_);
    put(pkg_ / "activities/snow.png", strip_);
  }

  Pet stored() {
    Pet pet;
    EXPECT_EQ(load_pet(data_, "kit", pet), std::nullopt);
    return pet;
  }

  std::optional<std::string> import(OutfitImportResult& result) { return import_outfit_package(data_, pkg_, result); }

  fs::path root_, data_, pkg_, folder_;
  std::string sheet_, sleep_, strip_;
};

TEST_F(Outfits, FullImportAddsTheOutfitWithItsFilesAndANewRevision) {
  winter_package();
  const Pet original = stored();
  OutfitImportResult result;
  ASSERT_EQ(import(result), std::nullopt);
  EXPECT_EQ(result.petId, "kit");
  EXPECT_EQ(result.outfitId, "winter");
  EXPECT_EQ(result.displayName, "Winter");
  EXPECT_FALSE(result.updated);

  const Pet pet = stored();
  ASSERT_TRUE(pet.wardrobe);
  ASSERT_EQ(pet.wardrobe->outfits.size(), 1u);
  EXPECT_EQ(pet.wardrobe->outfits[0],
            (PetOutfit{"winter", "Winter", "outfits/winter.png", std::string("outfits/winter-sleep.png")}));
  ASSERT_EQ(pet.wardrobe->schedule.size(), 1u);
  EXPECT_EQ(pet.wardrobe->schedule[0].outfit, "winter");
  ASSERT_TRUE(pet.activities);
  ASSERT_EQ(pet.activities->size(), 2u);
  EXPECT_EQ((*pet.activities)[1].id, "snow");
  EXPECT_EQ((*pet.activities)[1].outfitId, "winter");
  EXPECT_EQ(pet.revision, "0.1.5+outfit-" + import_digits(sheet_ + sleep_ + strip_));

  EXPECT_EQ(file_text(folder_ / "outfits/winter.png"), sheet_);
  EXPECT_EQ(file_text(folder_ / "outfits/winter-sleep.png"), sleep_);
  EXPECT_EQ(file_text(folder_ / "activities/snow.png"), strip_);
  EXPECT_TRUE(fs::is_regular_file(outfit_thumbnail_file_name(folder_, "outfits/winter.png")));
  Pet previous;
  ASSERT_EQ(pet_from_json(file_text(folder_ / "pet.prev.json"), previous), std::nullopt);
  EXPECT_EQ(previous, original);

  // The same package again replaces the outfit in place and lands on the
  // same revision: the "+outfit-" part is replaced, not appended.
  const std::string first_revision = pet.revision;
  ASSERT_EQ(import(result), std::nullopt);
  EXPECT_TRUE(result.updated);
  const Pet again = stored();
  EXPECT_EQ(again.revision, first_revision);
  EXPECT_EQ(again.wardrobe->outfits.size(), 1u);
  EXPECT_EQ(again.wardrobe->schedule.size(), 1u);
  EXPECT_EQ(again.activities->size(), 2u);
}

TEST_F(Outfits, ASleepStripAloneUpdatesTheOutfitThePetHas) {
  winter_package();
  OutfitImportResult result;
  ASSERT_EQ(import(result), std::nullopt);
  const Pet before = stored();

  // Sheet named but not in the package: still only the sleep strip, and the
  // package's name and activities are not used.
  fs::remove_all(pkg_);
  const std::string new_sleep = png_of([] {
    RgbaImage strip = drawn_strip(16);
    paint(strip, 5, 5, 9, 9, 9, 255);
    return strip;
  }());
  manifest({{"petId", "kit"},
            {"outfit",
             {{"id", "winter"},
              {"displayName", "Other name"},
              {"spritesheetPath", "outfits/winter.png"},
              {"sleepStrip", "outfits/winter-sleep.webp"}}},
            {"activities", json::array()}});
  put(pkg_ / "outfits/winter-sleep.webp", new_sleep);
  ASSERT_EQ(import(result), std::nullopt);
  EXPECT_EQ(result.displayName, "Winter");
  EXPECT_TRUE(result.updated);

  Pet pet = stored();
  EXPECT_EQ(pet.wardrobe->outfits[0].sleepStrip, "outfits/winter-sleep.webp");
  EXPECT_EQ(pet.wardrobe->outfits[0].displayName, "Winter");
  EXPECT_EQ(pet.revision, "0.1.5+outfit-" + sha256_hex(new_sleep).substr(0, 8));
  EXPECT_EQ(file_text(folder_ / "outfits/winter-sleep.webp"), new_sleep);
  Pet previous;
  ASSERT_EQ(pet_from_json(file_text(folder_ / "pet.prev.json"), previous), std::nullopt);
  EXPECT_EQ(previous, before);

  // With the sheet in the package it is a full import.
  put(pkg_ / "outfits/winter.png", sheet_);
  ASSERT_EQ(import(result), std::nullopt);
  EXPECT_EQ(result.displayName, "Other name");
  EXPECT_EQ(stored().wardrobe->outfits[0].displayName, "Other name");
}

TEST_F(Outfits, AReplacedOutfitKeepsItsSleepStripOnlyWhileTheFileIsThere) {
  winter_package();
  OutfitImportResult result;
  ASSERT_EQ(import(result), std::nullopt);

  fs::remove(pkg_ / "outfits/winter-sleep.png");
  manifest({{"petId", "kit"},
            {"outfit", {{"id", "winter"}, {"displayName", "Winter"}, {"spritesheetPath", "outfits/winter.png"}}}});
  ASSERT_EQ(import(result), std::nullopt);
  EXPECT_EQ(stored().wardrobe->outfits[0].sleepStrip, "outfits/winter-sleep.png");

  fs::remove(folder_ / "outfits/winter-sleep.png");
  ASSERT_EQ(import(result), std::nullopt);
  EXPECT_EQ(stored().wardrobe->outfits[0].sleepStrip, std::nullopt);
}

TEST_F(Outfits, AnActivityThePetHasForAnotherLookBecomesAVariant) {
  manifest({{"petId", "kit"},
            {"outfit", {{"id", "winter"}, {"displayName", "Winter"}, {"spritesheetPath", "outfits/winter.png"}}},
            {"activities",
             {{{"id", "wave"},
               {"displayName", "Wave"},
               {"outfitId", "winter"},
               {"spritesheetPath", "activities/wave.png"},
               {"frameCount", 4},
               {"fps", 4}}}}});
  put(pkg_ / "outfits/winter.png", sheet_);
  put(pkg_ / "activities/wave.png", strip_);
  OutfitImportResult result;
  EXPECT_EQ(import(result),
            "Pet activity spritesheetPath must be activities/wave.winter.webp or activities/wave.winter.png");

  json text;
  ASSERT_EQ(parse_json(file_text(pkg_ / "outfit.json"), text), std::nullopt);
  text["activities"][0]["spritesheetPath"] = "activities/wave.winter.png";
  manifest(text);
  put(pkg_ / "activities/wave.winter.png", strip_);
  ASSERT_EQ(import(result), std::nullopt);
  const Pet pet = stored();
  ASSERT_EQ(pet.activities->size(), 1u);
  const PetActivity& wave = (*pet.activities)[0];
  EXPECT_EQ(wave.outfitId, "default");
  EXPECT_EQ(wave.spritesheetPath, "activities/wave.png");
  ASSERT_TRUE(wave.outfitVariants);
  EXPECT_EQ(*wave.outfitVariants,
            (std::vector<PetActivityAnimation>{{"winter", "activities/wave.winter.png", 4, 4}}));
  EXPECT_EQ(file_text(folder_ / "activities/wave.winter.png"), strip_);
}

TEST_F(Outfits, BadPackagesFailWithTheirTextAndChangeNothing) {
  const json outfit = {{"id", "winter"}, {"displayName", "Winter"}, {"spritesheetPath", "outfits/winter.png"}};
  const json snow = {{"id", "snow"},          {"displayName", "Snow"}, {"outfitId", "winter"},
                     {"spritesheetPath", "activities/snow.png"}, {"frameCount", 4},     {"fps", 4}};
  auto with = [&](const std::string& key, const json& value) {
    json m = {{"petId", "kit"}, {"outfit", outfit}};
    if (key.rfind("outfit.", 0) == 0)
      m["outfit"][key.substr(7)] = value;
    else
      m[key] = value;
    return m;
  };
  struct Case {
    json manifest;
    std::string text;
  };
  const std::vector<Case> cases = {
      {json{{"petId", "kit"}}, "outfit.json invalid: missing field `outfit`"},
      {with("petId", "nobody"), "No such file or directory (os error 2)"},
      {with("outfit.id", "auto"), "Pet wardrobe outfit id is invalid: auto"},
      {with("outfit.spritesheetPath", "winter.png"),
       "Pet wardrobe outfit spritesheetPath must be outfits/winter.webp or outfits/winter.png"},
      {with("outfit.spritesheetPath", nullptr), "Missing spritesheetPath for outfit 'winter'"},
      {with("outfit.displayName", nullptr), "Pet wardrobe outfit displayName is invalid: winter"},
      {with("outfit.displayName", std::string(41, 'n')), "Pet wardrobe outfit displayName is invalid: winter"},
      {with("scheduleRule", {{"outfit", "summer"}, {"when", {{"days", {"sun"}}}}}),
       "outfit.json scheduleRule.outfit 'summer' must match outfit.id 'winter'"},
      {with("activities", {snow, snow}), "Duplicate activity id in outfit.json: snow"},
  };
  put(pkg_ / "outfits/winter.png", sheet_);
  put(pkg_ / "activities/snow.png", strip_);
  const std::string before = file_text(folder_ / "pet.json");
  for (const Case& c : cases) {
    manifest(c.manifest);
    OutfitImportResult result;
    EXPECT_EQ(import(result), c.text) << c.manifest.dump();
  }
  put(pkg_ / "outfit.json", "{\"petId\": ");
  OutfitImportResult result;
  const auto failure = import(result);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("outfit.json invalid: ", 0), 0u) << *failure;

  // A version-2 sheet does not fit a version-1 pet.
  manifest(with("activities", json::array()));
  put(pkg_ / "outfits/winter.png", png_of(drawn_sheet(2)));
  EXPECT_TRUE(import(result));

  EXPECT_EQ(file_text(folder_ / "pet.json"), before);
  EXPECT_FALSE(fs::exists(folder_ / "pet.prev.json"));
  EXPECT_FALSE(fs::exists(folder_ / "outfits"));
}

TEST_F(Outfits, LinksNeitherLeadReadsOutOfThePackageNorWritesOutOfThePetFolder) {
  winter_package();
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);

  // outfit.json itself a link.
  fs::rename(pkg_ / "outfit.json", elsewhere / "outfit.json");
  fs::create_symlink(elsewhere / "outfit.json", pkg_ / "outfit.json");
  OutfitImportResult result;
  EXPECT_EQ(import(result), "An asset path points outside the pet package");
  fs::remove(pkg_ / "outfit.json");
  fs::rename(elsewhere / "outfit.json", pkg_ / "outfit.json");

  // The pet's activities folder leads elsewhere: the sheet and sleep strip
  // are written, the strip is refused, and pet.json stays as it was.
  const std::string before = file_text(folder_ / "pet.json");
  fs::create_symlink(elsewhere, folder_ / "activities");
  const auto failure = import(result);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("os error 40"), std::string::npos) << *failure;
  EXPECT_FALSE(fs::exists(elsewhere / "snow.png"));
  EXPECT_EQ(file_text(folder_ / "outfits/winter.png"), sheet_);
  EXPECT_EQ(file_text(folder_ / "pet.json"), before);
}

TEST_F(Outfits, RevisionKeepsOneOutfitPart) {
  const std::string h = sha256_hex("change").substr(0, 8);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.1.5", "0.1.5+outfit-" + h},
      {"0.1.5+outfit-0123abcd", "0.1.5+outfit-" + h},
      {"", "outfit-" + h},
      {"outfit-0123abcd", "outfit-0123abcd+outfit-" + h},
      {"+outfit-0123abcd", "outfit-" + h},
  };
  for (const auto& [revision, expected] : cases) {
    Pet pet;
    pet.revision = revision;
    outfit_revision(pet, "change");
    EXPECT_EQ(pet.revision, expected) << revision;
  }
}

TEST_F(Outfits, RemovalTakesTheOutfitItsRulesActivitiesVariantsAndFiles) {
  winter_package();
  OutfitImportResult result;
  ASSERT_EQ(import(result), std::nullopt);
  // "wave" also gets a winter variant.
  manifest({{"petId", "kit"},
            {"outfit", {{"id", "winter"}, {"displayName", "Winter"}, {"spritesheetPath", "outfits/winter.png"}}},
            {"activities",
             {{{"id", "wave"},
               {"displayName", "Wave"},
               {"outfitId", "winter"},
               {"spritesheetPath", "activities/wave.winter.png"},
               {"frameCount", 4},
               {"fps", 4}}}}});
  put(pkg_ / "activities/wave.winter.png", strip_);
  ASSERT_EQ(import(result), std::nullopt);
  put(folder_ / "activities/wave.png", strip_);
  const Pet before = stored();
  ASSERT_EQ(before.activities->size(), 2u);

  std::string name;
  EXPECT_EQ(delete_outfit(data_, "kit", "summer", name), "Unknown outfit: summer");
  EXPECT_EQ(delete_outfit(data_, "kit", "Bad!", name), "Pet wardrobe outfit id is invalid: Bad!");
  EXPECT_EQ(stored(), before);

  ASSERT_EQ(delete_outfit(data_, "kit", "winter", name), std::nullopt);
  EXPECT_EQ(name, "Winter");
  const Pet pet = stored();
  EXPECT_FALSE(pet.wardrobe);
  ASSERT_TRUE(pet.activities);
  ASSERT_EQ(pet.activities->size(), 1u);
  EXPECT_EQ((*pet.activities)[0].id, "wave");
  EXPECT_FALSE((*pet.activities)[0].outfitVariants);
  EXPECT_EQ(pet.revision, "0.1.5+outfit-" + sha256_hex("delete:winter").substr(0, 8));
  Pet previous;
  ASSERT_EQ(pet_from_json(file_text(folder_ / "pet.prev.json"), previous), std::nullopt);
  EXPECT_EQ(previous, before);

  EXPECT_FALSE(fs::exists(folder_ / "outfits"));
  EXPECT_FALSE(fs::exists(folder_ / "activities/snow.png"));
  EXPECT_FALSE(fs::exists(folder_ / "activities/wave.winter.png"));
  EXPECT_TRUE(fs::exists(folder_ / "activities/wave.png"));
  EXPECT_FALSE(fs::exists(outfit_thumbnail_file_name(folder_, "outfits/winter.png")));
}

TEST_F(Outfits, RemovalDeletesNothingWhenPetJsonCannotBeWritten) {
  winter_package();
  OutfitImportResult result;
  ASSERT_EQ(import(result), std::nullopt);
  const std::string before = file_text(folder_ / "pet.json");

  // A file size limit far below any record makes every save fail, for root
  // as well; the signal it raises is ignored so the write just fails.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = saved;
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  std::string name;
  const auto failure = delete_outfit(data_, "kit", "winter", name);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(failure);
  EXPECT_EQ(file_text(folder_ / "pet.json"), before);
  EXPECT_TRUE(fs::exists(folder_ / "outfits/winter.png"));
  EXPECT_TRUE(fs::exists(folder_ / "activities/snow.png"));
}

}  // namespace
}  // namespace tovel
