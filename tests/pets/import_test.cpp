#include "pets/import.hpp"
#include "pets/pet_fixtures.hpp"

#include "pets/library.hpp"
#include "pets/assets.hpp"
#include "platform/display.hpp"
#include "platform/shell_headless.hpp"
#include "platform/webview_memory.hpp"
#include "core/locale.hpp"
#include "core/settings.hpp"
#include "pets/sprite_fixtures.hpp"
#include "shell/chosen_paths.hpp"
#include "teaching/pet_hooks.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef TOVEL_HAVE_LIBZIP
#include <zip.h>
#endif

#include <filesystem>
#include <functional>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

const std::string& sleep_strip() {
  static const std::string* bytes = new std::string(png_of(drawn_strip(16)));
  return *bytes;
}

std::string failure_of(std::string_view text) {
  Pet pet;
  auto error = parse_package_pet(text, pet);
  return error ? *error : "";
}

// pet.json padded through its description to exactly `size` bytes.
std::string pet_json_of_size(std::size_t size) {
  const std::string head = R"({"id":"cat","displayName":"Cat","spritesheetPath":"s.png","description":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class PackagePet : public EnglishTest {};

TEST_F(PackagePet, DefaultsAndRules) {
  Pet pet;
  ASSERT_EQ(parse_package_pet("null", pet), std::nullopt);
  EXPECT_EQ(pet.id, "imported-pet");
  EXPECT_EQ(pet.displayName, "New companion");
  EXPECT_EQ(pet.spritesheetPath, "spritesheet.webp");

  std::string name;
  for (int i = 0; i < 41; ++i) name += "猫";
  ASSERT_EQ(parse_package_pet(R"({"id":"a","displayName":"  )" + name + R"(  ","behavior":null})", pet),
            std::nullopt);
  EXPECT_EQ(pet.displayName, name.substr(0, 40 * 3));
  ASSERT_EQ(parse_package_pet(R"({"id":")" + std::string(80, 'a') + R"("})", pet), std::nullopt);

  const struct {
    std::string text;
    std::string failure;
  } cases[] = {
      {"{", "pet.json isn't valid JSON"},
      {R"({"id": 5})", "The pet description is malformed: invalid type: integer `5`, expected a string"},
      {R"({"id":")" + std::string(81, 'a') + R"("})", "Invalid pet ID or name"},
      {R"({"id":"a b"})", "Invalid pet ID or name"},
      {R"({"displayName":"   "})", "Invalid pet ID or name"},
      {R"({"displayName":"Mo\u0000tu"})", "The text can't contain a NUL character"},
      {R"({"spritesheetPath":"../s.png"})", "Asset paths must be inside the pet package"},
      {R"({"sleepStrip":"C:/s.png"})", "Asset paths must be inside the pet package"},
      {R"({"spriteVersionNumber":3})", "Only v1 and v2 pet packages are supported"},
      {R"({"behavior":"calm"})", "behavior must be a settings object"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.text), c.failure) << c.text;
  // Values that cannot take the defaults fail as a malformed record.
  EXPECT_TRUE(failure_of("[]").starts_with("The pet description is malformed: ")) << failure_of("[]");
  EXPECT_TRUE(failure_of("\"cat\"").starts_with("The pet description is malformed: "));
  // The wardrobe rules apply with their own texts.
  EXPECT_FALSE(failure_of(R"({"wardrobe":{"outfits":[{"id":"a","displayName":"A","spritesheetPath":"a.png"}]}})")
                   .empty());
}

TEST(PetJsonEntry, CandidateNames) {
  EXPECT_TRUE(is_pet_json_entry("pet.json"));
  EXPECT_TRUE(is_pet_json_entry("cat/pet.json"));
  EXPECT_TRUE(is_pet_json_entry("../pet.json"));  // a candidate, refused by the path rule
  EXPECT_FALSE(is_pet_json_entry("a/b/pet.json"));
  EXPECT_FALSE(is_pet_json_entry("__MACOSX/pet.json"));
  EXPECT_FALSE(is_pet_json_entry("cat/Pet.json"));
}

// A data folder and a place for packages.
class PetImport : public EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    char pattern[] = "/tmp/tovel-import-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    packages_ = root_ / "packages";
  }
  void TearDown() override {
    fs::remove_all(root_);
    EnglishTest::TearDown();
  }

  std::optional<std::string> import(const fs::path& path, InstalledPet& out) {
    return import_pet_package(data_, path, out);
  }
  std::optional<std::string> import(const fs::path& path) {
    InstalledPet out;
    return import(path, out);
  }
  bool nothing_installed() { return !fs::exists(data_ / "pets") || fs::is_empty(data_ / "pets"); }

  fs::path root_, data_, packages_;
};

// ---- Folders and lone pet.json files ----

TEST_F(PetImport, FolderFindsPetJsonInItselfOrItsOnlySubfolder) {
  const fs::path outer = packages_ / "download";
  write(outer / ".hidden" / "pet.json", "{}");
  write(outer / "__MACOSX" / "pet.json", "{}");
  write(outer / "cat" / "pet.json", R"({"id":"cat","displayName":"Cat","spritesheetPath":"art/s.png"})");
  write(outer / "cat" / "art" / "s.png", sheet_png());
  InstalledPet out;
  ASSERT_EQ(import(outer, out), std::nullopt);
  EXPECT_EQ(out.pet.id, "cat");
  EXPECT_FALSE(out.updated);

  // A lone pet.json under any name; a second import replaces the pet.
  fs::rename(outer / "cat" / "pet.json", outer / "cat" / "my-cat.json");
  ASSERT_EQ(import(outer / "cat" / "my-cat.json", out), std::nullopt);
  EXPECT_TRUE(out.updated);

  // Two subfolders: the folder's own pet.json is looked for, and is missing.
  write(outer / "dog" / "x", "");
  EXPECT_EQ(import(outer), "The package has no file pet.json");
  EXPECT_EQ(import("pet.json"), "Invalid pet package location");
}

TEST_F(PetImport, FolderLimitsAndLinksOutOfThePackage) {
  const fs::path cat = packages_ / "cat";
  write(cat / "pet.json", pet_json_of_size(131'072));
  EXPECT_EQ(import(cat), "The package has no file s.png");  // the size passed; the sheet is missing
  write(cat / "pet.json", pet_json_of_size(131'073));
  EXPECT_EQ(import(cat), "The file is over the size limit");

  write(root_ / "outside.png", sheet_png());
  write(root_ / "sleep.png", sleep_strip());
  write(cat / "pet.json", R"({"id":"cat","displayName":"Cat","spritesheetPath":"s.png","sleepStrip":"z.png"})");
  fs::create_symlink(root_ / "outside.png", cat / "s.png");
  EXPECT_EQ(import(cat), "An asset path points outside the pet package");
  fs::remove(cat / "s.png");
  write(cat / "s.png", sheet_png());
  fs::create_symlink(root_ / "sleep.png", cat / "z.png");
  EXPECT_EQ(import(cat), "The sleep asset points outside the pet package");
  // A link that stays inside the package is fine.
  fs::remove(cat / "z.png");
  write(cat / "art" / "z.png", sleep_strip());
  fs::create_symlink("art/z.png", cat / "z.png");
  EXPECT_EQ(import(cat), std::nullopt);
}

// A FIFO in a folder package, as its pet.json, its sheet or a file a link
// points to, is refused at once instead of blocking the import forever.
TEST_F(PetImport, FolderWithAFifoIsRefusedWithoutWaiting) {
  const fs::path fifo = packages_ / "pipe";
  write(fifo / "pet.json", R"({"id":"pipe","displayName":"Pipe","spritesheetPath":"s.png"})");
  ASSERT_EQ(::mkfifo((fifo / "s.png").c_str(), 0600), 0);
  EXPECT_EQ(import(fifo), "s.png in the package must be an ordinary file");
  fs::remove(fifo / "s.png");
  ASSERT_EQ(::mkfifo((fifo / "real").c_str(), 0600), 0);
  fs::create_symlink("real", fifo / "s.png");
  EXPECT_EQ(import(fifo), "s.png in the package must be an ordinary file");

  const fs::path json_fifo = packages_ / "lone";
  fs::create_directories(json_fifo);
  ASSERT_EQ(::mkfifo((json_fifo / "pet.json").c_str(), 0600), 0);
  EXPECT_EQ(import(json_fifo / "pet.json"), "pet.json in the package must be an ordinary file");
}

TEST_F(PetImport, ActivityStripsAreHeldToThirtyTwoMebibytesTogether) {
  for (const int count : {8, 9}) {
    const fs::path cat = packages_ / ("cat" + std::to_string(count));
    json activities = json::array();
    for (int i = 0; i < count; ++i) {
      const std::string id = "a" + std::to_string(i);
      activities.push_back({{"id", id},
                            {"displayName", id},
                            {"outfitId", "default"},
                            {"spritesheetPath", "activities/" + id + ".png"},
                            {"frameCount", 4},
                            {"fps", 4}});
      write(cat / "activities" / (id + ".png"), std::string(4'194'304, 'x'));
    }
    write(cat / "s.png", sheet_png());
    write(cat / "pet.json",
          json{{"id", "cat"}, {"displayName", "Cat"}, {"spritesheetPath", "s.png"}, {"activities", activities}}
              .dump());
    const auto error = import(cat);
    ASSERT_TRUE(error);
    // Eight pass the sum and reach the image check, which their bytes fail.
    if (count == 8) {
      EXPECT_NE(*error, "Pet activities exceed total size limit");
    } else {
      EXPECT_EQ(*error, "Pet activities exceed total size limit");
    }
    EXPECT_TRUE(nothing_installed());
  }
}

TEST_F(PetImport, ContainedFileRefusesEveryLinkOnTheWay) {
  write(packages_ / "o" / "outfits" / "a.png", "bytes");
  write(root_ / "secret", "secret");
  fs::create_symlink(root_ / "secret", packages_ / "o" / "outfits" / "b.png");
  fs::create_directory_symlink(packages_ / "o" / "outfits", packages_ / "o" / "alias");
  std::string out;
  EXPECT_EQ(read_contained_file(packages_ / "o", "outfits/a.png", 5, out), std::nullopt);
  EXPECT_EQ(out, "bytes");
  EXPECT_EQ(read_contained_file(packages_ / "o", "outfits/a.png", 4, out), "The file is over the size limit");
  EXPECT_EQ(read_contained_file(packages_ / "o", "outfits/b.png", 99, out),
            "An asset path points outside the pet package");
  EXPECT_EQ(read_contained_file(packages_ / "o", "alias/a.png", 99, out),
            "An asset path points outside the pet package");
  EXPECT_EQ(read_contained_file(packages_ / "o", "../secret", 99, out), "Asset paths must be inside the pet package");
}

// ---- ZIP archives ----

#ifdef TOVEL_HAVE_LIBZIP

struct Entry {
  std::string name;
  std::string bytes;
  bool link = false;
};

void write_zip(const fs::path& path, const std::vector<Entry>& entries) {
  fs::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const Entry& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << entry.name;
    if (entry.link)
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

constexpr const char* kOutfitPet =
    R"({"id":"cat","displayName":"Cat","wardrobe":{"outfits":[{"id":"x","displayName":"X",)"
    R"("spritesheetPath":"outfits/x.png","sleepStrip":"outfits/x-sleep.png"}]}})";

TEST_F(PetImport, ZipInAFolderReadsEveryFileBesideItsPetJson) {
  const fs::path zip = packages_ / "CAT.ZIP";
  write_zip(zip, {{"cat/pet.json", kOutfitPet},
                  {"__MACOSX/cat/pet.json", "junk"},
                  {"__MACOSX/pet.json", "junk"},
                  {"cat/spritesheet.webp", sheet_png()},
                  {"cat/outfits/x.png", sheet_png()},
                  {"cat/outfits/x-sleep.png", sleep_strip()}});
  InstalledPet out;
  ASSERT_EQ(import(zip, out), std::nullopt);
  EXPECT_FALSE(out.updated);
  ASSERT_TRUE(out.pet.wardrobe);
  EXPECT_EQ(read(data_ / "pets" / "cat" / "outfits" / "x-sleep.png"), sleep_strip());

  // The same package again replaces the pet.
  ASSERT_EQ(import(zip, out), std::nullopt);
  EXPECT_TRUE(out.updated);
  EXPECT_TRUE(fs::exists(data_ / "pets" / "cat" / "pet.prev.json"));
}

TEST_F(PetImport, ZipRefusals) {
  const std::string pet = R"({"id":"cat","displayName":"Cat"})";
  const struct {
    const char* name;
    std::vector<Entry> entries;
    std::string failure;
  } cases[] = {
      {"two candidates", {{"a/pet.json", pet}, {"b/pet.json", pet}}, "The ZIP must contain exactly one pet.json"},
      {"too deep", {{"a/b/pet.json", pet}}, "The ZIP must contain exactly one pet.json"},
      {"parent folder", {{"../pet.json", pet}}, "Asset paths must be inside the pet package"},
      {"root", {{"/pet.json", pet}}, "Asset paths must be inside the pet package"},
      {"drive", {{"C:/pet.json", pet}}, "Asset paths must be inside the pet package"},
      {"backslash", {{"a\\b/pet.json", pet}}, "Asset paths must be inside the pet package"},
      {"no sheet", {{"pet.json", pet}}, "The ZIP is missing the animation sheet"},
      {"sheet in the wrong case", {{"pet.json", pet}, {"Spritesheet.webp", sheet_png()}},
       "The ZIP is missing the animation sheet"},
      {"sheet is a link", {{"pet.json", pet}, {"spritesheet.webp", "/etc/passwd", true}},
       "An asset path points outside the pet package"},
      {"no outfit sheet", {{"pet.json", kOutfitPet}, {"spritesheet.webp", sheet_png()}},
       "Missing outfit spritesheet: outfits/x.png"},
      {"no outfit strip", {{"pet.json", kOutfitPet}, {"spritesheet.webp", sheet_png()}, {"outfits/x.png", sheet_png()}},
       "Missing outfit sleepStrip: outfits/x-sleep.png"},
      {"pet.json one byte too large", {{"pet.json", pet_json_of_size(131'073)}}, "pet.json is too large"},
      // Exactly the limit passes and goes on to the sheet.
      {"pet.json at the limit", {{"pet.json", pet_json_of_size(131'072)}}, "The ZIP is missing the animation sheet"},
      // Zeros inflate a thousandfold: the declared size stops them unread.
      {"inflating sheet", {{"pet.json", pet}, {"spritesheet.webp", std::string(33'554'433, '\0')}},
       "The sheet is over 32 MiB"},
  };
  for (const auto& c : cases) {
    const fs::path zip = packages_ / "p.zip";
    write_zip(zip, c.entries);
    EXPECT_EQ(import(zip), c.failure) << c.name;
  }
  EXPECT_TRUE(nothing_installed());
}

// An archive that understates an entry's size is still read no further than
// the limit allows.
TEST_F(PetImport, ZipBombWithAFalseDeclaredSizeIsStopped) {
  const fs::path zip = packages_ / "bomb.zip";
  write_zip(zip, {{"pet.json", R"({"id":"cat","displayName":"Cat"})"},
                  {"spritesheet.webp", std::string(40'000'000, '\0')}});
  // Rewrite the declared uncompressed size (40,000,000) in both headers to 1000.
  std::string bytes = read(zip);
  const std::string real("\x00\x5a\x62\x02", 4), fake("\xe8\x03\x00\x00", 4);
  int patched = 0;
  for (std::size_t at = bytes.find(real); at != std::string::npos; at = bytes.find(real, at + 4)) {
    bytes.replace(at, 4, fake);
    ++patched;
  }
  ASSERT_EQ(patched, 2);
  write(zip, bytes);
  EXPECT_EQ(import(zip), "The sheet is over 32 MiB");
  EXPECT_TRUE(nothing_installed());
}

// Entries read from one archive, pet.json included, are held to 160 MiB
// together: pet.json, the sheet and four outfit sheets reach it exactly, a
// fifth outfit goes over.
TEST_F(PetImport, ZipEntriesAreHeldToOneHundredSixtyMebibytesTogether) {
  const std::string full(33'554'432, '\0');
  for (const int outfits : {4, 5}) {
    json wardrobe = json::array();
    std::vector<Entry> entries;
    for (int i = 0; i < outfits; ++i) {
      const std::string id = "o" + std::to_string(i);
      wardrobe.push_back({{"id", id}, {"displayName", id}, {"spritesheetPath", "outfits/" + id + ".png"}});
      entries.push_back({"outfits/" + id + ".png", full});
    }
    const std::string pet = json{{"id", "cat"}, {"displayName", "Cat"}, {"wardrobe", {{"outfits", wardrobe}}}}.dump();
    entries.push_back({"pet.json", pet});
    entries.push_back({"spritesheet.webp", std::string(full.size() - pet.size(), '\0')});
    const fs::path zip = packages_ / "big.zip";
    write_zip(zip, entries);
    const auto error = import(zip);
    ASSERT_TRUE(error);
    if (outfits == 4) {
      EXPECT_EQ(*error, "The sheet must be PNG or WebP");  // read whole, refused by its check
    } else {
      EXPECT_EQ(*error, "The file is over the size limit");
    }
  }
  EXPECT_TRUE(nothing_installed());
}

TEST_F(PetImport, ArchiveFileLimitsAndBrokenArchives) {
  const fs::path big = packages_ / "big.zip";
  fs::create_directories(packages_);
  std::ofstream(big).close();
  fs::resize_file(big, 104'857'601);
  EXPECT_EQ(import(big), "The file is over the size limit");
  fs::resize_file(big, 104'857'600);
  const auto not_zip = import(big);  // within the limit, but not an archive
  ASSERT_TRUE(not_zip);
  EXPECT_NE(*not_zip, "The file is over the size limit");

  fs::create_directories(packages_ / "folder.zip");
  EXPECT_TRUE(import(packages_ / "folder.zip"));
  EXPECT_TRUE(nothing_installed());
}

#endif  // TOVEL_HAVE_LIBZIP

// ---- The command ----

class ImportCommand : public PetImport {
 protected:
  void SetUp() override {
    PetImport::SetUp();
    app_ = fixtures::app_with_pet_window();
    set_pet_teaching_hooks(*app_, teaching_pet_hooks());
    fs::create_directories(data_);
    Settings settings;
    settings.activeId = "other";
    state_ = &app_->manage<State>(data_, settings);
    app_->manage<ChosenPaths>();
  }
  void TearDown() override {
    app_.reset();
    headless::reset_display();
    headless::reset_webview_memory();
    headless::reset();
    PetImport::TearDown();
  }

  // As a page does after the open dialog answered `path`.
  CommandResult run(const fs::path& path) {
    remember_sources(*app_, {path.string()});
    return run_unchosen(path);
  }
  CommandResult run_unchosen(const fs::path& path) {
    const json args{{"path", path.string()}};
    CommandCall call{*app_, "import_pet", "nesto", args};
    return cmd_import_pet(call);
  }

  std::unique_ptr<App> app_;
  State* state_ = nullptr;
};

TEST_F(ImportCommand, ImportMakesThePetActiveAndTellsThePages) {
  write(packages_ / "cat" / "pet.json", R"({"displayName":"Cat","spritesheetPath":"s.png"})");
  write(packages_ / "cat" / "s.png", sheet_png());
  const CommandResult first = run(packages_ / "cat");
  ASSERT_TRUE(first.ok) << first.value;
  const std::string id = first.value["pet"]["id"];
  EXPECT_TRUE(id.starts_with("pet-"));
  EXPECT_EQ(first.value["updated"], false);
  Settings settings;
  ASSERT_EQ(copy_settings(*state_, settings), std::nullopt);
  EXPECT_EQ(settings.activeId, id);
  bool told = false;
  for (const auto& event : headless::events()) told = told || event.event == "library-changed";
  EXPECT_TRUE(told);

  EXPECT_EQ(run(packages_ / "cat").value["updated"], true);
}

TEST_F(ImportCommand, RefusalsChangeNothing) {
  write(packages_ / "lesson" / "teaching.json", "{}");
  write(packages_ / "lesson" / "pet.json", "{}");
  const CommandResult teaching = run(packages_ / "lesson");
  EXPECT_FALSE(teaching.ok);
  EXPECT_EQ(teaching.value, "teaching.json is malformed: missing field `kind`");

  write(packages_ / "bad" / "pet.json", "{");
  EXPECT_EQ(run(packages_ / "bad").value, "pet.json isn't valid JSON");
  write(packages_ / "cat" / "pet.json", R"({"displayName":"Cat","spritesheetPath":"s.png"})");
  write(packages_ / "cat" / "s.png", sheet_png());
  EXPECT_EQ(run_unchosen(packages_ / "cat").value, "Choose this file in Tovel's own file dialog first");
  Settings settings;
  ASSERT_EQ(copy_settings(*state_, settings), std::nullopt);
  EXPECT_EQ(settings.activeId, "other");
  EXPECT_TRUE(headless::events().empty());
}

// The package the user chose is imported, not whatever stands at its name
// when the import runs: a folder renamed away and replaced by a link to
// another pet, a folder deleted and made anew with another pet in it, and an
// archive written anew are refused.
TEST_F(ImportCommand, APackageSwappedAfterItWasChosenIsNotImported) {
  const std::string dog = R"({"displayName":"Dog","spritesheetPath":"s.png"})";
  write(packages_ / "dog" / "pet.json", dog);
  write(packages_ / "dog" / "s.png", sheet_png());
  std::vector<std::pair<fs::path, std::function<void(const fs::path&)>>> swaps = {
      {packages_ / "linked",
       [&](const fs::path& cat) {
         fs::rename(cat, cat.string() + ".old");
         fs::create_directory_symlink(packages_ / "dog", cat);
       }},
      {packages_ / "made anew",
       [&](const fs::path& cat) {
         fixtures::wait_past(cat);
         fs::remove_all(cat);
         fs::copy(packages_ / "dog", cat, fs::copy_options::recursive);
       }},
  };
#ifdef TOVEL_HAVE_LIBZIP
  swaps.push_back({packages_ / "cat.zip", [&](const fs::path& cat) {
                     fixtures::wait_past(cat);
                     fs::remove(cat);
                     write_zip(cat, {{"pet.json", dog}, {"s.png", sheet_png()}});
                   }});
#endif
  for (const auto& [cat, swap] : swaps) {
    SCOPED_TRACE(cat.filename().string());
    const std::string pet = R"({"displayName":"Cat","spritesheetPath":"s.png"})";
#ifdef TOVEL_HAVE_LIBZIP
    if (cat.extension() == ".zip") write_zip(cat, {{"pet.json", pet}, {"s.png", sheet_png()}});
#endif
    if (cat.extension() != ".zip") {
      write(cat / "pet.json", pet);
      write(cat / "s.png", sheet_png());
    }
    remember_sources(*app_, {cat.string()});
    swap(cat);
    EXPECT_EQ(run_unchosen(cat).value, host_message("files.moved"));
  }
  EXPECT_TRUE(nothing_installed());
  Settings settings;
  ASSERT_EQ(copy_settings(*state_, settings), std::nullopt);
  EXPECT_EQ(settings.activeId, "other");
}

}  // namespace
}  // namespace tovel
