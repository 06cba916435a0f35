/*
 * Tests install_pet by building packages in memory, installing them into a temporary data folder
 * that is new for each test, and checking both the returned record and the files on disk. The
 * helpers outfit and package make the input, the fixture's install runs it and reports an
 * unexpected error, and folder points at the result. Tests that expect a refusal call install_pet
 * directly so that they can look at the error. Where a test installs twice, the second run works
 * on what the first one left, so the order of calls matters.
 */
#include "pets/install.hpp"

#include "core/json_atomic.hpp"
#include "pets/library.hpp"
#include "pets/assets.hpp"
#include "pets/sprite_fixtures.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;


// The id also serves as display name and file stem: "a" gives outfits/a.png and, with sleep set,
// outfits/a-sleep.png. Only the record is made here; package adds the bytes.
PetOutfit outfit(const std::string& id, bool sleep = false) {
  PetOutfit o{id, id, "outfits/" + id + ".png", std::nullopt};
  if (sleep) o.sleepStrip = "outfits/" + id + "-sleep.png";
  return o;
}

// A package with the given outfits, each with a sheet and, when it names
// one, a sleep strip.
PetPackageContents package(const std::string& id, std::vector<PetOutfit> outfits = {}) {
  PetPackageContents in;
  in.pet.id = id;
  in.pet.displayName = "Cat";
  in.pet.spritesheetPath = "spritesheet.png";
  in.sheet = sheet_png();
  // An empty list leaves the wardrobe unset, which is not the same as a wardrobe without outfits.
  if (!outfits.empty()) {
    for (const PetOutfit& o : outfits) {
      in.outfitSheets.push_back({o.spritesheetPath, sheet_png()});
      if (o.sleepStrip) in.outfitSleepStrips.push_back({*o.sleepStrip, sleep_strip_png()});
    }
    // The list is moved only here, after the loop has read the paths from it.
    in.pet.wardrobe = PetWardrobe{std::move(outfits), {}};
  }
  return in;
}

// A pet without a wardrobe gives an empty list. The order is kept, because the merge test checks
// it.
std::vector<std::string> outfit_ids(const Pet& pet) {
  std::vector<std::string> ids;
  if (pet.wardrobe)
    for (const PetOutfit& o : pet.wardrobe->outfits) ids.push_back(o.id);
  return ids;
}

class PetInstall : public EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/tovel-install-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The data folder is only named, not created, so a test can tell from its absence that nothing
    // was written.
    data_ = root_ / "data";
  }
  void TearDown() override {
    fs::remove_all(root_);
    EnglishTest::TearDown();
  }

  InstalledPet install(PetPackageContents in) {
    InstalledPet out;
    auto error = install_pet(data_, std::move(in), out);
    // The streamed text is evaluated only when the comparison fails, so *error is not read from an
    // empty optional.
    EXPECT_EQ(error, std::nullopt) << *error;
    return out;
  }
  fs::path folder(const std::string& id) { return data_ / "pets" / id; }

  fs::path root_, data_;
};

TEST_F(PetInstall, PackageWithoutIdIsNamedAfterItsSheetAndReplacedOnReinstall) {
  // The digest of the sheet's bytes drives both names: its first 12 hex digits make the pet id and
  // its first 16 the name of the stored sheet. Equal sheets therefore end up in the same folder.
  const std::string digest = sha256_hex(sheet_png());
  InstalledPet first = install(package("imported-pet"));
  EXPECT_EQ(first.pet.id, "pet-" + digest.substr(0, 12));
  EXPECT_FALSE(first.updated);
  EXPECT_EQ(first.pet.fingerprint, digest);
  EXPECT_EQ(first.pet.spritesheetPath, "spritesheet-" + digest.substr(0, 16) + ".png");
  const fs::path dir = folder(first.pet.id);
  EXPECT_EQ(read(dir / first.pet.spritesheetPath), sheet_png());
  const fs::path thumbnail = thumbnail_file_name(dir, first.pet.spritesheetPath);
  ASSERT_TRUE(fs::exists(thumbnail));
  EXPECT_FALSE(fs::exists(dir / "pet.prev.json"));

  // The same sheet again: same names, the thumbnail left alone, the first
  // record kept as the previous one.
  const auto stamp = fs::last_write_time(thumbnail);
  PetPackageContents again = package("imported-pet");
  again.pet.displayName = "Second";
  InstalledPet second = install(std::move(again));
  EXPECT_TRUE(second.updated);
  EXPECT_EQ(second.pet.id, first.pet.id);
  EXPECT_EQ(second.pet.spritesheetPath, first.pet.spritesheetPath);
  EXPECT_EQ(fs::last_write_time(thumbnail), stamp);
  Pet previous, stored;
  ASSERT_EQ(pet_from_json(read(dir / "pet.prev.json"), previous), std::nullopt);
  EXPECT_EQ(previous.displayName, "Cat");
  ASSERT_EQ(load_pet(data_, first.pet.id, stored), std::nullopt);
  EXPECT_EQ(stored.displayName, "Second");

  // Only the exact default id is renamed.
  EXPECT_EQ(install(package("Imported-Pet")).pet.id, "Imported-Pet");
}

TEST_F(PetInstall, ReplacementMergesOutfitsAndSleepStripsThatStillExist) {
  // Outfit "c" is here only to lose its sheet below, which shows that the merge looks at the files
  // and not just at the old record.
  PetPackageContents first = package("cat", {outfit("a", true), outfit("b", true), outfit("c")});
  first.pet.sleepStrip = "sleep.png";
  first.sleepStrip = sleep_strip_png();
  const InstalledPet old = install(std::move(first));
  ASSERT_TRUE(old.pet.sleepStrip);
  fs::remove(folder("cat") / "outfits/c.png");

  // The package brings "b" without its strip, and no sleep strip of its own.
  PetPackageContents next = package("cat", {outfit("b")});
  next.pet.wardrobe->schedule = {OutfitScheduleRule{"b", {}, std::nullopt}};
  const InstalledPet merged = install(std::move(next));
  EXPECT_TRUE(merged.updated);
  EXPECT_EQ(merged.pet.sleepStrip, old.pet.sleepStrip);
  // The package's own outfit comes first, then the old ones it lacks: "a" follows, while "c" is
  // dropped with its sheet.
  EXPECT_EQ(outfit_ids(merged.pet), (std::vector<std::string>{"b", "a"}));
  // "b" came without a strip this time and takes over the one from the first install.
  EXPECT_EQ(merged.pet.wardrobe->outfits[0].sleepStrip, "outfits/b-sleep.png");
  EXPECT_EQ(merged.pet.wardrobe->outfits[1].sleepStrip, "outfits/a-sleep.png");
  EXPECT_EQ(merged.pet.wardrobe->schedule.size(), 1u);

  // Files gone: nothing of them is carried over, and no outfit means no wardrobe.
  fs::remove(folder("cat") / *old.pet.sleepStrip);
  // Only the sheets are deleted here, not the strips, so losing its sheet is enough for an outfit
  // to be dropped.
  fs::remove(folder("cat") / "outfits/a.png");
  fs::remove(folder("cat") / "outfits/b.png");
  const InstalledPet bare = install(package("cat"));
  EXPECT_FALSE(bare.pet.sleepStrip);
  EXPECT_FALSE(bare.pet.wardrobe);
}

TEST_F(PetInstall, SixteenNewOutfitsTakeNoneOver) {
  install(package("cat", {outfit("old")}));
  std::vector<PetOutfit> sixteen;
  // The package brings o0 to o15 by itself, which leaves no room for "old": the count stays 16
  // instead of becoming 17.
  for (int i = 0; i < 16; ++i) sixteen.push_back(outfit("o" + std::to_string(i)));
  const InstalledPet merged = install(package("cat", sixteen));
  EXPECT_EQ(merged.pet.wardrobe->outfits.size(), 16u);
  EXPECT_EQ(merged.pet.wardrobe->outfits.back().id, "o15");
}

TEST_F(PetInstall, FolderWithoutLoadablePetJson) {
  // A folder without pet.json is a new pet; its files stay untouched.
  write(folder("cat") / "thumbnail-outfit-x.png", "keep");
  EXPECT_FALSE(install(package("cat")).updated);
  EXPECT_EQ(read(folder("cat") / "thumbnail-outfit-x.png"), "keep");

  // A pet.json that does not load still counts as a replacement, with nothing
  // to keep or merge.
  write(folder("dog") / "pet.json", "{ broken");
  // The same kind of leftover as in "cat", but this folder counts as an installed pet, so the file
  // is cleared away.
  write(folder("dog") / "thumbnail-outfit-y.png", "stale");
  const InstalledPet dog = install(package("dog"));
  EXPECT_TRUE(dog.updated);
  EXPECT_FALSE(fs::exists(folder("dog") / "pet.prev.json"));
  EXPECT_FALSE(fs::exists(folder("dog") / "thumbnail-outfit-y.png"));
}

TEST_F(PetInstall, FailedChecksWriteNothing) {
  // Each change breaks one thing in an otherwise valid package. An empty text means that any error
  // will do.
  struct Case {
    const char* name;
    std::function<void(PetPackageContents&)> change;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"sleep named but missing", [](PetPackageContents& in) { in.pet.sleepStrip = "sleep.png"; },
       "The sleep animation is missing"},
      {"sleep one byte over 4 MiB",
       [](PetPackageContents& in) {
         in.pet.sleepStrip = "sleep.png";
         // 4 MiB is 4 * 1024 * 1024 = 4,194,304 bytes, so this is the first size over the limit.
         // The filler is no PNG either, so the expected text shows that the size is reported
         // first.
         in.sleepStrip = std::string(4'194'305, 'x');
       },
       "The sleep asset is over 4 MiB"},
      {"outfit strip one byte over 4 MiB",
       [](PetPackageContents& in) { in.outfitSleepStrips[0].bytes = std::string(4'194'305, 'x'); },
       "The sleep asset is over 4 MiB"},
      {"outfit sheet of another version",
       [](PetPackageContents& in) { in.outfitSheets[0].bytes = png_of(drawn_sheet(2)); }, ""},
  };
  for (const Case& c : cases) {
    // Built anew for each case, and with a sleep strip, since one of the changes indexes
    // outfitSleepStrips[0].
    PetPackageContents in = package("cat", {outfit("a", true)});
    c.change(in);
    InstalledPet out;
    const auto error = install_pet(data_, std::move(in), out);
    ASSERT_TRUE(error) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(*error, c.text) << c.name;
    }
    // Not even the data folder may exist, so the checks have to come before the first directory is
    // made.
    EXPECT_FALSE(fs::exists(data_)) << c.name;
  }
}

TEST_F(PetInstall, FailurePartWayLeavesTheInstalledPetWhole) {
  const InstalledPet old = install(package("cat"));
  const std::string before = read(folder("cat") / "pet.json");
  // A file where the outfits folder must go: the outfit sheet cannot be written.
  write(folder("cat") / "outfits", "in the way");
  PetPackageContents next = package("cat", {outfit("a")});
  // The sheet differs from the installed one, so the comparison of bytes below can tell old from
  // new.
  next.sheet = second_sheet_png();
  InstalledPet out;
  const auto error = install_pet(data_, std::move(next), out);
  ASSERT_TRUE(error);
  EXPECT_EQ(read(folder("cat") / "pet.json"), before);
  Pet stored;
  ASSERT_EQ(load_pet(data_, "cat", stored), std::nullopt);
  // Read through the stored record, so this fails if either the record or the sheet it names has
  // changed.
  EXPECT_EQ(read(folder("cat") / stored.spritesheetPath), sheet_png());
  EXPECT_FALSE(has_temp_file(folder("cat")));
}

TEST_F(PetInstall, NoWriteFollowsALinkOutOfThePetFolder) {
  // Installed without outfits, so the name "outfits" is still free for the link.
  install(package("cat"));
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, folder("cat") / "outfits");
  InstalledPet out;
  EXPECT_EQ(install_pet(data_, package("cat", {outfit("a")}), out),
            std::optional<std::string>("An asset path points outside the pet package"));
  // The error alone would not prove that nothing had been written through the link before the
  // refusal.
  EXPECT_TRUE(fs::is_empty(outside));

  // A pet folder that is itself a link is refused too.
  fs::create_directory_symlink(outside, folder("dog"));
  EXPECT_TRUE(install_pet(data_, package("dog"), out));
  EXPECT_TRUE(fs::is_empty(outside));
}

// The pets folder as a whole may live elsewhere through a link the user
// made: the library lists what it holds, so installing into it works too.
TEST_F(PetInstall, APetsFolderThatIsALinkTakesInstallsAsItIsListed) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(data_);
  fs::create_directory_symlink(elsewhere, data_ / "pets");
  InstalledPet out;
  ASSERT_EQ(install_pet(data_, package("cat"), out), std::nullopt);
  // Looked up by the real path, which shows that the files went through the link and did not
  // replace it.
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "cat" / "pet.json"));
  std::vector<Pet> pets;
  ASSERT_EQ(list_pets(data_, pets), std::nullopt);
  ASSERT_EQ(pets.size(), 1u);
  EXPECT_EQ(pets[0].id, "cat");
}

}  // namespace
}  // namespace tovel
