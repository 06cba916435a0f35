#include "pets/assets.hpp"
#include "test_files.hpp"

#include "pets/sprite_fixtures.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

// A pet folder with a base look (sheet and sleep strip), an outfit with its
// own strip, one without, and an activity sheet.
class PetAssets : public EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    char pattern[] = "/tmp/tovel-petassets-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    pet_ = root_ / "pets" / "kit";
    outside_ = root_ / "outside";
    fs::create_directories(outside_);

    looks_.spriteVersionNumber = 1;
    looks_.spritesheetPath = "spritesheet-0123.png";
    looks_.sleepStrip = "sleep-4567.webp";
    looks_.outfits = {{"hat", "outfits/hat/sheet.png", "outfits/hat/sleep.png"},
                      {"scarf", "outfits/scarf/sheet.png", std::nullopt}};
    looks_.activitySheets = {"activities/run.png"};

    // Encoded once: the sheets are large and every test starts afresh.
    static const RgbaImage sheet = drawn_sheet(1);
    static const std::string sheet_png = png_of(sheet);
    static const std::string hat_png = [] {
      RgbaImage hat = drawn_sheet(1);
      paint(hat, 5, 5, 1, 2, 3, 255);
      return png_of(hat);
    }();
    static const std::string strip_webp = webp_of(drawn_strip(16));
    static const std::string strip_png = png_of(drawn_strip(16));
    sheet_ = sheet;
    write(pet_ / looks_.spritesheetPath, sheet_png);
    write(pet_ / *looks_.sleepStrip, strip_webp);
    write(pet_ / "outfits/hat/sheet.png", hat_png);
    write(pet_ / "outfits/hat/sleep.png", strip_png);
    write(pet_ / "outfits/scarf/sheet.png", sheet_png);
    write(pet_ / "activities/run.png", "run");
    write(pet_ / "pet.json", "{}");
  }
  void TearDown() override {
    fs::remove_all(root_);
    EnglishTest::TearDown();
  }

  fs::path real(const std::string& relative) const { return fs::canonical(pet_ / relative); }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(pet_))
      if (entry.path().filename().string().starts_with(".tmp")) names.push_back(entry.path().filename());
    return names;
  }

  fs::path root_, pet_, outside_;
  PetLooks looks_;
  RgbaImage sheet_;
};

TEST_F(PetAssets, OnlyDeclaredPathsResolve) {
  for (const std::string& path : declared_asset_paths(looks_)) {
    fs::path out;
    ASSERT_EQ(resolve_pet_asset(pet_, looks_, path, out), std::nullopt) << path;
    EXPECT_EQ(out, real(path));
  }
  EXPECT_EQ(declared_asset_paths(looks_),
            (std::vector<std::string>{"spritesheet-0123.png", "sleep-4567.webp", "outfits/hat/sheet.png",
                                      "outfits/hat/sleep.png", "outfits/scarf/sheet.png", "activities/run.png"}));
  // Path-rule breaches, and a real file of the folder that is not declared.
  for (const char* bad : {"../kit/spritesheet-0123.png", "./spritesheet-0123.png", "/etc/passwd", "C:x.png",
                          "outfits\\hat\\sheet.png", "pet.json", "outfits//hat/sheet.png"}) {
    fs::path out;
    EXPECT_EQ(resolve_pet_asset(pet_, looks_, bad, out), "Asset paths must be inside the pet package") << bad;
  }
  // A declared file that is gone: the system's text, not a containment refusal.
  fs::remove(pet_ / "activities/run.png");
  fs::path out;
  EXPECT_EQ(resolve_pet_asset(pet_, looks_, "activities/run.png", out), "No such file or directory (os error 2)");
}

TEST_F(PetAssets, LinksNeverLeadOutOfThePetFolder) {
  write(outside_ / "secret.png", "secret");
  fs::create_directories(outside_ / "dir");
  write(outside_ / "dir/sheet.png", "secret");
  fs::remove(pet_ / "activities/run.png");
  fs::create_symlink(outside_ / "secret.png", pet_ / "activities/run.png");
  fs::remove_all(pet_ / "outfits/scarf");
  fs::create_symlink(outside_ / "dir", pet_ / "outfits/scarf");
  fs::remove(pet_ / "outfits/hat/sleep.png");
  fs::create_directories(pet_ / "outfits/hat/sleep.png");

  fs::path out;
  EXPECT_EQ(resolve_pet_asset(pet_, looks_, "activities/run.png", out), "An asset path points outside the pet package");
  EXPECT_EQ(resolve_pet_asset(pet_, looks_, "outfits/scarf/sheet.png", out),
            "An asset path points outside the pet package");
  EXPECT_EQ(resolve_pet_asset(pet_, looks_, "outfits/hat/sleep.png", out),
            "An asset path points outside the pet package");  // a folder

  // A link that stays inside is followed to its target.
  fs::remove(pet_ / *looks_.sleepStrip);
  fs::create_symlink("outfits/hat/sheet.png", pet_ / *looks_.sleepStrip);
  ASSERT_EQ(resolve_pet_asset(pet_, looks_, *looks_.sleepStrip, out), std::nullopt);
  EXPECT_EQ(out, real("outfits/hat/sheet.png"));

  // The reader refuses a link put in place of a file after it was resolved.
  std::string url;
  EXPECT_EQ(read_image_file(pet_ / *looks_.sleepStrip, url), "Too many levels of symbolic links (os error 40)");
}

TEST_F(PetAssets, SheetOfEachLook) {
  for (const std::optional<std::string>& base :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("default")}) {
    fs::path out;
    ASSERT_EQ(resolve_sprite_sheet(pet_, looks_, base, out), std::nullopt);
    EXPECT_EQ(out, real(looks_.spritesheetPath));
  }
  fs::path out;
  ASSERT_EQ(resolve_sprite_sheet(pet_, looks_, "hat", out), std::nullopt);
  EXPECT_EQ(out, real("outfits/hat/sheet.png"));
  EXPECT_EQ(resolve_sprite_sheet(pet_, looks_, "nope", out), "Unknown wardrobe outfit: nope");
}

TEST_F(PetAssets, SleepStripFallsBackToThePets) {
  struct Case {
    std::optional<std::string> outfit;
    const char* expected;
  };
  const Case cases[] = {{std::nullopt, "sleep-4567.webp"},
                        {"default", "sleep-4567.webp"},
                        {"hat", "outfits/hat/sleep.png"},
                        {"scarf", "sleep-4567.webp"},  // no strip of its own
                        {"nope", "sleep-4567.webp"}};  // no such outfit: no failure here
  for (const Case& c : cases) {
    fs::path out;
    ASSERT_EQ(resolve_sleep_strip(pet_, looks_, c.outfit, out), std::nullopt) << c.outfit.value_or("-");
    EXPECT_EQ(out, real(c.expected)) << c.outfit.value_or("-");
  }
  // An outfit strip that cannot be resolved falls back as well.
  fs::remove(pet_ / "outfits/hat/sleep.png");
  fs::path out;
  ASSERT_EQ(resolve_sleep_strip(pet_, looks_, "hat", out), std::nullopt);
  EXPECT_EQ(out, real("sleep-4567.webp"));

  // Without a strip of its own the pet has none, though an outfit has one.
  write(pet_ / "outfits/hat/sleep.png", "z");
  looks_.sleepStrip.reset();
  EXPECT_EQ(resolve_sleep_strip(pet_, looks_, std::nullopt, out), "The sleep animation is missing");
  EXPECT_EQ(resolve_sleep_strip(pet_, looks_, "scarf", out), "The sleep animation is missing");
  ASSERT_EQ(resolve_sleep_strip(pet_, looks_, "hat", out), std::nullopt);
  EXPECT_EQ(out, real("outfits/hat/sleep.png"));
}

TEST_F(PetAssets, ThumbnailMadeOnceFromTheTopLeftCell) {
  fs::path thumb;
  ASSERT_EQ(ensure_pet_thumbnail(pet_, looks_, thumb), std::nullopt);
  EXPECT_EQ(thumb, pet_ / ("thumbnail-" + sha256_hex("spritesheet-0123.png") + ".png"));
  EXPECT_EQ(thumb, thumbnail_file_name(pet_, looks_.spritesheetPath));
  RgbaImage decoded;
  ASSERT_EQ(decode_image(read(thumb), decoded), std::nullopt);
  EXPECT_EQ(decoded.width, 192u);
  EXPECT_EQ(decoded.height, 208u);
  EXPECT_EQ(decoded.pixels, crop_image(sheet_, 0, 0, 192, 208).pixels);
  const std::string first = read(thumb);

  // Later requests only read the thumbnail: the sheet is not needed.
  const std::string sheet_bytes = read(pet_ / looks_.spritesheetPath);
  fs::remove(pet_ / looks_.spritesheetPath);
  fs::path again;
  ASSERT_EQ(ensure_pet_thumbnail(pet_, looks_, again), std::nullopt);
  EXPECT_EQ(again, thumb);

  // A deleted thumbnail is made anew with the same pixels.
  write(pet_ / looks_.spritesheetPath, sheet_bytes);
  fs::remove(thumb);
  ASSERT_EQ(ensure_pet_thumbnail(pet_, looks_, again), std::nullopt);
  EXPECT_EQ(read(again), first);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PetAssets, OutfitThumbnails) {
  fs::path thumb;
  ASSERT_EQ(ensure_outfit_thumbnail(pet_, looks_, "hat", thumb), std::nullopt);
  EXPECT_EQ(thumb, pet_ / ("thumbnail-outfit-" + sha256_hex("outfits/hat/sheet.png") + ".png"));
  EXPECT_EQ(thumb, outfit_thumbnail_file_name(pet_, "outfits/hat/sheet.png"));
  RgbaImage decoded;
  ASSERT_EQ(decode_image(read(thumb), decoded), std::nullopt);
  EXPECT_EQ(decoded.alpha(5, 5), 255);

  ASSERT_EQ(ensure_outfit_thumbnail(pet_, looks_, "default", thumb), std::nullopt);
  EXPECT_EQ(thumb, thumbnail_file_name(pet_, looks_.spritesheetPath));
  EXPECT_EQ(ensure_outfit_thumbnail(pet_, looks_, "nope", thumb), "Unknown wardrobe outfit: nope");

  // The outfit is checked against the version of the pet that wears it.
  looks_.spriteVersionNumber = 2;
  EXPECT_EQ(ensure_outfit_thumbnail(pet_, looks_, "scarf", thumb), "v2 图集应为 1536 × 2288，实际为 1536 × 1872");
  EXPECT_FALSE(fs::exists(outfit_thumbnail_file_name(pet_, "outfits/scarf/sheet.png")));
}

TEST_F(PetAssets, ThumbnailFailures) {
  fs::path thumb;
  const std::string sheet = read(pet_ / looks_.spritesheetPath);
  write(pet_ / looks_.spritesheetPath, sheet.substr(0, sheet.size() - 200));
  auto broken = ensure_pet_thumbnail(pet_, looks_, thumb);
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->starts_with("PNG decoding failed: ")) << *broken;

  // Over 32 MiB: refused by its size before it is read.
  ASSERT_EQ(::truncate((pet_ / looks_.spritesheetPath).c_str(), 33'554'433), 0);
  EXPECT_EQ(ensure_pet_thumbnail(pet_, looks_, thumb), "The file is over the size limit");

  // A folder in the thumbnail's place: the move fails and no temporary file stays.
  write(pet_ / looks_.spritesheetPath, sheet);
  fs::create_directories(thumbnail_file_name(pet_, looks_.spritesheetPath));
  EXPECT_EQ(ensure_pet_thumbnail(pet_, looks_, thumb), "failed to persist temporary file: Is a directory (os error 21)");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(fs::exists(outfit_thumbnail_file_name(pet_, looks_.spritesheetPath)));
}

// A link in the thumbnail's place is not taken for the thumbnail: it is
// replaced by a real file, and its target is left alone.
TEST_F(PetAssets, LinkedThumbnailIsReplacedNotFollowed) {
  write(outside_ / "private.png", "private");
  const fs::path target = thumbnail_file_name(pet_, looks_.spritesheetPath);
  fs::create_symlink(outside_ / "private.png", target);
  fs::path thumb;
  ASSERT_EQ(ensure_pet_thumbnail(pet_, looks_, thumb), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(thumb));
  EXPECT_EQ(read(outside_ / "private.png"), "private");
  std::string url;
  ASSERT_EQ(read_image_file(thumb, url), std::nullopt);
  EXPECT_EQ(url, data_url("image/png", read(thumb)));
}

TEST_F(PetAssets, WriteFileAtomicKeepsAnExistingFile) {
  const fs::path target = pet_ / "thumbnail-x.png";
  write(target, "already");
  EXPECT_EQ(write_file_atomic(target, blank(2, 2)), std::nullopt);
  EXPECT_EQ(read(target), "already");
  fs::remove(target);
  EXPECT_EQ(write_file_atomic(target, blank(2, 2)), std::nullopt);
  EXPECT_EQ(sniff_image_format(read(target)), ImageFormat::Png);
}

// The media type follows the name alone.
TEST_F(PetAssets, DataUrlTypeFromTheExtension) {
  const std::string png = png_of(blank(1, 1));
  const std::pair<const char*, const char*> cases[] = {
      {"a.png", "image/png"}, {"a.webp", "image/webp"}, {"a.PNG", "image/webp"},
      {"noext", "image/webp"}, {"a.png.gz", "image/webp"}};
  for (const auto& [name, mime] : cases) {
    write(pet_ / name, png);
    std::string url;
    ASSERT_EQ(read_image_file(pet_ / name, url), std::nullopt);
    EXPECT_EQ(url, "data:" + std::string(mime) + ";base64," + base64_encode(png)) << name;
  }
  std::string url;
  EXPECT_EQ(read_image_file(pet_ / "gone.png", url), "No such file or directory (os error 2)");
}

TEST_F(PetAssets, ContentNames) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sheet_content_name("abc", "png"), "spritesheet-ba7816bf8f01cfea.png");
  EXPECT_EQ(sleep_content_name("abc", "webp"), "sleep-ba7816bf8f01cfea.webp");
}

}  // namespace
}  // namespace tovel
