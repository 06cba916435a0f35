// The pet-making skill's scripts, run as an outside agent runs them, must
// produce packages and deliveries that this program's own import accepts.
#include "pets/skills.hpp"

#include "core/image.hpp"
#include "pets/library.hpp"
#include "pets/outfits.hpp"
#include "pets/action.hpp"
#include "pets/import.hpp"
#include "pets/sprite_fixtures.hpp"
#include "script_run.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using fixtures::python;
using fixtures::python_missing;
using fixtures::ScriptRun;

// One row strip the way an image tool hands it over: poses side by side on
// a flat green key colour, each a little different from the last.
std::string keyed_strip_png(std::uint32_t frames) {
  constexpr std::uint32_t kSlot = 150, kHeight = 170;
  RgbaImage image = fixtures::blank(frames * kSlot, kHeight);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint32_t slot = x / kSlot, dx = x % kSlot;
      const bool body = dx >= 30 && dx < 120 && y >= 40 + slot % 3 * 6 && y < 160;
      if (body) fixtures::paint(image, x, y, 200, static_cast<std::uint8_t>(100 + slot * 8), 60, 255);
      else fixtures::paint(image, x, y, 0, 255, 0, 255);
    }
  std::string png;
  EXPECT_EQ(encode_png(image, png), std::nullopt);
  return png;
}

class SkillScripts : public fixtures::EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    if (std::string why = python_missing(); !why.empty()) GTEST_SKIP() << why;
    char pattern[] = "/tmp/tovel-skillrun-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    fs::create_directories(data_ / "pets");

    // The shipped bytes when this build carries them, else the sources.
    const std::vector<SkillFile> files = skill_files(builtin_skill_files(), "make-desktop-pet");
    if (files.empty()) {
      skill_ = fs::path(TOVEL_SOURCE_DIR) / "skills" / "make-desktop-pet";
    } else {
      ASSERT_EQ(install_skill(root_ / "app" / "skills", "make-desktop-pet", files), std::nullopt);
      skill_ = root_ / "app" / "skills" / "make-desktop-pet";
    }

    const std::pair<const char*, std::uint32_t> rows[] = {
        {"idle", 6},    {"running-right", 8}, {"running-left", 8}, {"waving", 4},  {"jumping", 5}, {"failed", 8},
        {"waiting", 6}, {"running", 6},       {"review", 6},       {"look-a", 8}, {"look-b", 8},  {"sleep", 16}};
    for (const auto& [name, frames] : rows) fixtures::write(root_ / "strips" / (std::string(name) + ".png"), keyed_strip_png(frames));
    const ScriptRun hatch = python({script("hatch.py"), "all", (root_ / "strips").string(), (root_ / "work").string()}, data_);
    ASSERT_EQ(hatch.status, 0) << hatch.out << hatch.err;
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
    EnglishTest::TearDown();
  }

  std::string script(const char* name) const { return (skill_ / "scripts" / name).string(); }
  ScriptRun export_pet(const fs::path& out, std::vector<std::string> extra) const {
    std::vector<std::string> args{script("export_pet.py"),
                                  "--sheet", (root_ / "work/spritesheet.png").string(),
                                  "--sleep", (root_ / "work/sleep.png").string(),
                                  "--id", "mochi", "--name", "  年糕  ", "--description", "A test cat.",
                                  "--gaze-anchor", "0.5,0.4", "--out", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return python(args, data_);
  }
  // The one delivery folder waiting in the inbox.
  std::vector<fs::path> deliveries() const {
    std::vector<fs::path> found;
    std::error_code code;
    for (const auto& entry : fs::directory_iterator(data_ / "inbox", code))
      if (!entry.path().filename().string().starts_with(".")) found.push_back(entry.path());
    return found;
  }

  fs::path root_, data_, skill_;
};

void expect_made_pet(const InstalledPet& installed) {
  EXPECT_EQ(installed.pet.id, "mochi");
  EXPECT_EQ(installed.pet.displayName, "年糕");
  EXPECT_EQ(installed.pet.description, "A test cat.");
  EXPECT_EQ(installed.pet.spriteVersionNumber, 2);
  ASSERT_TRUE(installed.pet.sleepStrip.has_value());
  ASSERT_TRUE(installed.pet.behavior.has_value());
  EXPECT_EQ(*installed.pet.behavior, json(default_sprite_manifest().at("defaultBehavior")));
  ASSERT_TRUE(installed.pet.gazeAnchor.has_value());
  EXPECT_DOUBLE_EQ(installed.pet.gazeAnchor->y, 0.4);
}

TEST_F(SkillScripts, ExportedFolderAndZipPassTheImport) {
  const ScriptRun run = export_pet(root_ / "export", {"--no-deliver"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(fs::exists(data_ / "inbox"));

  for (const fs::path& package : {root_ / "export/mochi", root_ / "export/mochi.zip"}) {
    SCOPED_TRACE(package.string());
    fs::remove_all(data_ / "pets" / "mochi");
    InstalledPet installed;
    ASSERT_EQ(import_pet_package(data_, package, installed), std::nullopt);
    expect_made_pet(installed);
    Pet loaded;
    EXPECT_EQ(load_pet(data_, "mochi", loaded), std::nullopt);
  }
}

TEST_F(SkillScripts, DeliveryWithoutTheHostStaysQueuedAndImports) {
  const ScriptRun run = export_pet(root_ / "export", {"--wait", "0"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  json answer = json::parse(run.out);
  EXPECT_EQ(answer["status"], "queued");

  const std::vector<fs::path> waiting = deliveries();
  ASSERT_EQ(waiting.size(), 1u);
  const std::string name = waiting[0].filename().string();
  EXPECT_TRUE(name.starts_with("mochi-")) << name;
  EXPECT_EQ(answer["package"], name);
  InstalledPet installed;
  ASSERT_EQ(import_pet_package(data_, waiting[0], installed), std::nullopt);
  expect_made_pet(installed);
}

TEST_F(SkillScripts, DeliveryReportsTheHostsReceipt) {
  // Plays the host's part: takes the delivery and writes its receipt.
  std::atomic<bool> stop{false};
  std::string refused;
  std::thread host([&] {
    while (!stop) {
      for (const fs::path& package : deliveries()) {
        InstalledPet installed;
        const std::string name = package.filename().string();
        if (auto error = import_pet_package(data_, package, installed)) {
          refused = *error;
          fs::rename(package, package.parent_path() / (".failed-" + name));
          fixtures::write(package.parent_path() / (".failed-" + name) / "error.txt", *error);
          continue;
        }
        const json receipt = {{"kind", "pet"}, {"petId", installed.pet.id}, {"name", installed.pet.displayName}, {"updated", installed.updated}};
        fixtures::write(package.parent_path() / (".done-" + name + ".json"), receipt.dump(2));
        fs::remove_all(package);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const ScriptRun run = export_pet(root_ / "export", {"--wait", "20"});
  stop = true;
  host.join();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(refused, "");
  const json answer = json::parse(run.out);
  EXPECT_EQ(answer["status"], "received");
  EXPECT_EQ(answer["kind"], "pet");
  EXPECT_EQ(answer["petId"], "mochi");
  EXPECT_EQ(answer["updated"], false);
  // The agent consumed the receipt.
  for (const auto& entry : fs::directory_iterator(data_ / "inbox"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".done-")) << entry.path();
}

TEST_F(SkillScripts, WorkFoldersInsideProtectedFoldersAreRefusedBeforeWriting) {
  for (const fs::path& bad : {data_ / "export", skill_ / "out"}) {
    SCOPED_TRACE(bad.string());
    const ScriptRun run = export_pet(bad, {"--no-deliver"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(json::parse(run.out)["error"].get<std::string>().find("单独的空文件夹"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(bad));
  }
}

// The dressing skill's outfit, made from the installed pet's own rows (as an
// image tool would hand back recoloured strips), passes the outfit import.
TEST_F(SkillScripts, DressedOutfitPassesTheOutfitImport) {
  fs::path dress = fs::path(TOVEL_SOURCE_DIR) / "skills" / "dress-desktop-pet";
  if (const std::vector<SkillFile> files = skill_files(builtin_skill_files(), "dress-desktop-pet"); !files.empty()) {
    ASSERT_EQ(install_skill(root_ / "app" / "skills", "dress-desktop-pet", files), std::nullopt);
    dress = root_ / "app" / "skills" / "dress-desktop-pet";
  }
  ASSERT_EQ(export_pet(root_ / "export", {"--no-deliver"}).status, 0);
  InstalledPet installed;
  ASSERT_EQ(import_pet_package(data_, root_ / "export/mochi", installed), std::nullopt);

  const std::string script = (dress / "scripts" / "dress.py").string();
  const std::string work = (root_ / "dress").string();
  const auto step = [&](std::vector<std::string> args) {
    const std::string command = args.front();
    args.erase(args.begin());
    args.insert(args.begin(), {script, command, "--pet", "mochi", "--work", work});
    const ScriptRun run = python(args, data_);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run;
  };
  step({"refs"});
  for (const char* row : {"idle", "running-right", "running-left", "waving", "jumping", "failed", "waiting", "running",
                          "review", "look-a", "look-b"})
    step({"extract", "--row", row, "--strip", (root_ / "dress/refs" / (std::string(row) + ".png")).string()});
  step({"sleep", "--strip", (root_ / "dress/refs/sleep.png").string()});
  step({"compose"});
  const ScriptRun packaged =
      step({"package", "--outfit-id", "moon-pajamas", "--name", "月牙睡衣", "--preset", "pajamas", "--wait", "0"});
  ASSERT_EQ(json::parse(packaged.out)["status"], "queued") << packaged.out;

  const std::vector<fs::path> waiting = deliveries();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_TRUE(waiting[0].filename().string().starts_with("outfit-mochi-moon-pajamas-")) << waiting[0];
  OutfitImportResult outfit;
  ASSERT_EQ(import_outfit_package(data_, waiting[0], outfit), std::nullopt);
  EXPECT_EQ(outfit.outfitId, "moon-pajamas");
  EXPECT_EQ(outfit.displayName, "月牙睡衣");
  EXPECT_FALSE(outfit.updated);
  Pet pet;
  ASSERT_EQ(load_pet(data_, "mochi", pet), std::nullopt);
  ASSERT_TRUE(pet.wardrobe.has_value());
  ASSERT_EQ(pet.wardrobe->outfits.size(), 1u);
  EXPECT_TRUE(pet.wardrobe->outfits[0].sleepStrip.has_value());
  ASSERT_EQ(pet.wardrobe->schedule.size(), 1u);
  ASSERT_TRUE(pet.wardrobe->schedule[0].when.time.has_value());
  EXPECT_EQ(pet.wardrobe->schedule[0].when.time->from, "22:00");
}

}  // namespace
}  // namespace tovel
