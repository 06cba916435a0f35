/*
 * Tests packing an installed pet into a zip, and the command that does so for a path the save
 * dialog answered. Each test gets its own temporary folder, installs a pet through the package
 * import, in some cases alters the installed record or files by hand, then exports. The small zip
 * readers at the top take names, order, timestamps and bytes from the written archive, so the
 * checks do not rest on what the export reports. Failure cases check the error text and that
 * nothing was left behind or overwritten. The pet has to be installed before its files are
 * altered, because the import builds the folder they live in.
 */
#include "pets/export.hpp"

#include "core/json_atomic.hpp"
#include "pets/library.hpp"
#include "platform/shell_headless.hpp"
#include "pets/import.hpp"
#include "core/settings.hpp"
#include "pets/sprite_fixtures.hpp"
#include "shell/chosen_paths.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include <zip.h>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;


// A sleep strip in WebP, made once.
const std::string& webp_sleep() {
  // The string is never deleted, so the returned reference stays valid until the process ends,
  // static destructors included.
  static const std::string* bytes = new std::string(webp_of(drawn_strip(16)));
  return *bytes;
}

// One entry of an archive's central directory.
struct CentralEntry {
  std::string name;
  // Raw 16-bit values as the record holds them; time and date stay in the packed DOS form.
  std::uint16_t method = 0, time = 0, date = 0;
};

// Builds a little-endian number of up to four bytes from the highest byte down: 50 4b 05 06
// becomes 0x06054b50. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended
// into the result, and at() throws when a read runs past the end of the archive.
std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(b.at(at + i));
  return value;
}

// The central directory as written, in order; the archives here carry no
// comment, so the end record is the last 22 bytes.
std::vector<CentralEntry> central_directory(const std::string& zip) {
  std::vector<CentralEntry> entries;
  const std::size_t end = zip.size() - 22;
  // Without the end record's signature at this place the result is empty, which the callers see as
  // missing names or a wrong count.
  if (le(zip, end, 4) != 0x06054b50) return entries;
  // The end record gives the directory's offset at byte 16 and its number of entries at byte 10.
  std::size_t at = le(zip, end + 16, 4);
  for (std::uint32_t i = 0, n = le(zip, end + 10, 2); i < n; ++i) {
    // A bad record drops the entries already read too, so a damaged directory cannot pass for a
    // shorter good one.
    if (le(zip, at, 4) != 0x02014b50) return {};
    CentralEntry entry;
    entry.method = static_cast<std::uint16_t>(le(zip, at + 10, 2));
    entry.time = static_cast<std::uint16_t>(le(zip, at + 12, 2));
    entry.date = static_cast<std::uint16_t>(le(zip, at + 14, 2));
    const std::size_t name = le(zip, at + 28, 2), extra = le(zip, at + 30, 2), comment = le(zip, at + 32, 2);
    entry.name = zip.substr(at + 46, name);
    entries.push_back(entry);
    // A record is 46 fixed bytes followed by name, extra field and comment, all three of variable
    // length. For "pet.json" with neither extra field nor comment the next record starts 46 + 8 =
    // 54 bytes on.
    at += 46 + name + extra + comment;
  }
  return entries;
}

// One entry's bytes, read back through libzip.
std::string entry_text(const fs::path& archive_path, const std::string& name) {
  // Failures come back as marker text in angle brackets, which matches no expected content, so a
  // comparison fails and shows the reason. The archive is only read, so zip_discard closes it with
  // nothing to write back.
  int code = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &code), zip_discard);
  if (!archive) return "<no archive>";
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive.get(), name.c_str(), 0, &stat) != 0) return "<no entry>";
  // Declared after the archive so that it is destroyed first: the entry is closed while its
  // archive is still open.
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen(archive.get(), name.c_str(), 0), zip_fclose);
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  if (!file || zip_fread(file.get(), bytes.data(), stat.size) != static_cast<zip_int64_t>(stat.size)) return "<unread>";
  return bytes;
}

// Every file under `folder` by relative path.
std::map<std::string, std::string> files_of(const fs::path& folder) {
  // A map sorts by path, so two folders compare equal whatever order the file system lists them
  // in. Paths use forward slashes, and the contents are compared along with the names.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).generic_string()] = read(entry.path());
  return files;
}

// Gives each test a fresh root_ and removes it afterwards. data_ and out_ are only paths at first:
// the import fills data_, and a test that needs out_ has to make it, which lets others check that
// an export did not create it.
class PetExport : public EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    // A writable array, because mkdtemp replaces the X characters in place; root_ is then taken
    // from the changed text.
    char pattern[] = "/tmp/tovel-export-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    out_ = root_ / "out";
  }
  void TearDown() override {
    fs::remove_all(root_);
    EnglishTest::TearDown();
  }

  // Installs a package folder holding `pet` and the files named, through
  // the package import, into `data`.
  InstalledPet install(const fs::path& data, const Pet& pet, const std::map<std::string, std::string>& files) {
    const fs::path package = root_ / "packages" / pet.id;
    // Clears what an earlier call left for the same id, so the package holds just the files named
    // in this one.
    fs::remove_all(package);
    write(package / "pet.json", pet_manifest_json(pet));
    for (const auto& [path, bytes] : files) write(package / path, bytes);
    InstalledPet installed;
    auto error = import_pet_package(data, package, installed);
    // The message after << is evaluated only when the check fails, and error holds a value then,
    // so *error is never read while empty.
    EXPECT_EQ(error, std::nullopt) << *error;
    return installed;
  }

  // A pet with an outfit that has a sleep strip, one without, and an
  // activity drawn for both outfits.
  InstalledPet install_dressed_pet(const fs::path& data) {
    Pet pet;
    // The record declares eight files besides pet.json, which is where the nine archive entries
    // expected further down come from. The hat has a sleep strip and the coat has none, so both
    // forms of an outfit are covered.
    pet.id = "cat";
    pet.displayName = "Cat";
    pet.description = "A cat";
    pet.spriteVersionNumber = 1;
    pet.spritesheetPath = "s.png";
    pet.sleepStrip = "z.png";
    pet.revision = "7";
    pet.behavior = json{{"shy", true}};
    pet.gazeAnchor = GazeAnchor{0.5, 0.25};
    pet.wardrobe = PetWardrobe{{{"hat", "Hat", "outfits/hat.png", "outfits/hat-sleep.png"},
                                {"coat", "Coat", "outfits/coat.png", std::nullopt}},
                               {}};
    pet.activities = std::vector<PetActivity>{
        {"wave", "Wave", "default", "activities/wave.png", 4, 2,
         std::vector<PetActivityAnimation>{{"hat", "activities/wave.hat.png", 4, 2},
                                           {"coat", "activities/wave.coat.png", 4, 2}}}};
    // One strip serves all three activity files; those tests tell the files apart by name, not by
    // picture.
    static const std::string strip = png_of(drawn_strip(4));
    return install(data, pet,
                   {{"s.png", sheet_png()},
                    {"z.png", sleep_strip_png()},
                    {"outfits/hat.png", second_sheet_png()},
                    {"outfits/hat-sleep.png", sleep_strip_png()},
                    {"outfits/coat.png", second_sheet_png()},
                    {"activities/wave.png", strip},
                    {"activities/wave.hat.png", strip},
                    {"activities/wave.coat.png", strip}});
  }

  fs::path root_, data_, out_;
};

TEST_F(PetExport, ExportedPackageImportsBackToTheSamePet) {
  const InstalledPet original = install_dressed_pet(data_);
  const fs::path folder = pet_dir(data_, original.pet.id);
  const std::string stored = read(folder / "pet.json");
  // Taken before the export, so the comparison after it shows that exporting leaves the installed
  // folder untouched.
  const auto before = files_of(folder);

  const fs::path target = out_ / "cat.zip";
  fs::create_directories(out_);  // the folder the save dialog chose
  ASSERT_EQ(export_pet_package(data_, original.pet.id, target), std::nullopt);
  EXPECT_EQ(files_of(folder), before);
  EXPECT_FALSE(has_temp_file(target.parent_path()));

  const std::string zip = read(target);
  std::vector<std::string> names;
  for (const CentralEntry& entry : central_directory(zip)) {
    names.push_back(entry.name);
    // Method 8 is deflate. The DOS date 0x0021 is day 1 plus month 1 shifted left by five bits,
    // with year 0 counted from 1980, so 1 January 1980. With the time at zero, the entries carry
    // no trace of when the export ran.
    EXPECT_EQ(entry.method, 8) << entry.name;
    EXPECT_EQ(entry.date, 0x0021) << entry.name;
    EXPECT_EQ(entry.time, 0x0000) << entry.name;
  }
  // The order is part of the check: the record, the base sheet and its sleep strip, then each
  // outfit with its own strip behind it, then the activity followed by its outfit variants.
  EXPECT_EQ(names, (std::vector<std::string>{"pet.json", "spritesheet.png", "sleep.png", "outfits/hat.png",
                                             "outfits/hat-sleep.png", "outfits/coat.png", "activities/wave.png",
                                             "activities/wave.hat.png", "activities/wave.coat.png"}));

  // A second, empty data folder, so the import cannot lean on the pet already installed in data_.
  const fs::path again = root_ / "again";
  InstalledPet imported;
  ASSERT_EQ(import_pet_package(again, target, imported), std::nullopt);
  EXPECT_EQ(imported.pet.id, original.pet.id);
  const fs::path copy = pet_dir(again, imported.pet.id);
  EXPECT_EQ(read(copy / "pet.json"), stored);
  // The first package called its sheet s.png and the exported one calls it spritesheet.png. Equal
  // paths here mean the import stores both under the same name.
  EXPECT_EQ(files_of(copy), before);
}

// Declared files of a hand-edited record whose names would break a line,
// hide their ending or meet another's once cleaned go into the package
// under safe names, which the package's record names.
TEST_F(PetExport, DeclaredFilesGoUnderSafeNamesThatTheRecordNames) {
  install_dressed_pet(data_);
  const fs::path folder = pet_dir(data_, "cat");
  Pet stored;
  ASSERT_EQ(load_pet(data_, "cat", stored), std::nullopt);
  PetActivity& wave = stored.activities->at(0);
  // Changed in the installed record after the import, which would refuse such outfit paths. The
  // line break is to become an underscore; in the next path the doubled slash is to shrink to one
  // and the right-to-left override U+202E is to vanish.
  stored.wardrobe->outfits[0].spritesheetPath = "outfits/line\nbreak.png";
  stored.wardrobe->outfits[1].spritesheetPath = "outfits//\u202Egnp.coat.png";
  // "a:b.png" cleans to "a_b.png" and takes that name first. The variant really stored as
  // "a_b.png" then has to move to "a_b (2).png", while the last variant shares the first file and
  // so its entry.
  wave.spritesheetPath = "activities/a:b.png";
  wave.outfitVariants->at(0).spritesheetPath = "activities/a_b.png";
  wave.outfitVariants->at(1).spritesheetPath = "activities/a:b.png";  // the same file again
  static const std::string strip = png_of(drawn_strip(4));
  write(folder / "outfits" / "line\nbreak.png", second_sheet_png());
  write(folder / "outfits" / "\u202Egnp.coat.png", second_sheet_png());
  write(folder / "activities" / "a:b.png", strip);
  write(folder / "activities" / "a_b.png", strip);
  ASSERT_EQ(write_json_atomic(folder / "pet.json", pet_json(stored)), std::nullopt);

  const fs::path target = out_ / "cat.zip";
  fs::create_directories(out_);
  ASSERT_EQ(export_pet_package(data_, "cat", target), std::nullopt);
  std::vector<std::string> names;
  for (const CentralEntry& entry : central_directory(read(target))) names.push_back(entry.name);
  // Eight entries instead of nine, as the shared activity file is packed once. The old outfit and
  // activity files still lie in the folder but are no longer declared, so they stay out.
  EXPECT_EQ(names, (std::vector<std::string>{"pet.json", "spritesheet.png", "sleep.png", "outfits/line_break.png",
                                             "outfits/hat-sleep.png", "outfits/gnp.coat.png", "activities/a_b.png",
                                             "activities/a_b (2).png"}));

  // Read as written: an import refuses outfit paths other than those their
  // ids give, cleaned or not.
  const json packaged = json::parse(entry_text(target, "pet.json"));
  const json& outfits = packaged["wardrobe"]["outfits"];
  EXPECT_EQ(outfits[0]["spritesheetPath"], "outfits/line_break.png");
  EXPECT_EQ(outfits[1]["spritesheetPath"], "outfits/gnp.coat.png");
  const json& packed = packaged["activities"][0];
  EXPECT_EQ(packed["spritesheetPath"], "activities/a_b.png");
  EXPECT_EQ(packed["outfitVariants"][0]["spritesheetPath"], "activities/a_b (2).png");
  EXPECT_EQ(packed["outfitVariants"][1]["spritesheetPath"], "activities/a_b.png");
  // The content has to follow the renaming: the new name must lead to the bytes stored under the
  // old one.
  EXPECT_EQ(entry_text(target, "outfits/line_break.png"), second_sheet_png());
}

TEST_F(PetExport, PackageRecordNamesTheFixedEntriesAndDropsTheFingerprint) {
  const InstalledPet original = install_dressed_pet(data_);
  const fs::path folder = pet_dir(data_, original.pet.id);
  // With no fingerprint to begin with, the check that the package drops it would prove nothing.
  ASSERT_FALSE(original.pet.fingerprint.empty());

  // The stored names decide the extensions: the sheet stays png only when
  // stored as png, the strip stays webp only when stored as webp.
  struct Case {
    std::string sheet;
    std::optional<std::string> sleep;
    std::string sheet_entry;
    std::optional<std::string> sleep_entry;
  };
  // Without a matching ending the sheet falls back to webp and the strip to png. "sheet.PNG"
  // counts as no match, since the comparison minds case. In the last case there is no strip, so
  // the first outfit sheet moves up to the third entry.
  const std::vector<Case> cases{
      {"sheet", "nap.webp", "spritesheet.webp", "sleep.webp"},
      {"sheet.PNG", "nap", "spritesheet.webp", "sleep.png"},
      {"sheet.png", std::nullopt, "spritesheet.png", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet);
    Pet stored;
    // Each round loads the record the last round saved, but sets both the sheet and the strip
    // anew, so no case depends on the one before.
    ASSERT_EQ(load_pet(data_, "cat", stored), std::nullopt);
    write(folder / c.sheet, sheet_png());
    stored.spritesheetPath = c.sheet;
    stored.sleepStrip = c.sleep;
    if (c.sleep) write(folder / *c.sleep, webp_sleep());
    ASSERT_EQ(write_json_atomic(folder / "pet.json", pet_json(stored)), std::nullopt);
    const std::string installed = read(folder / "pet.json");

    const fs::path target = out_ / "cat.zip";
    fs::create_directories(out_);
    ASSERT_EQ(export_pet_package(data_, "cat", target), std::nullopt);
    const auto entries = central_directory(read(target));
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, c.sheet_entry);
    EXPECT_EQ(entries[2].name, c.sleep_entry.value_or("outfits/hat.png"));
    EXPECT_EQ(read(folder / "pet.json"), installed);

    // Only the two names and the fingerprint may differ from the stored record; every other field
    // has to come through unchanged, as the exact text comparison below shows.
    Pet expected = stored;
    expected.spritesheetPath = c.sheet_entry;
    expected.sleepStrip = c.sleep_entry;
    expected.fingerprint.clear();
    const std::string packaged = entry_text(target, "pet.json");
    EXPECT_EQ(packaged, pet_manifest_json(expected));
    Pet read_back;
    ASSERT_EQ(parse_package_pet(packaged, read_back), std::nullopt);
    EXPECT_EQ(read_back, expected);
    // The PNG bytes are packed as they are, even under a webp name: the entry's name follows the
    // stored name, not the content.
    EXPECT_EQ(entry_text(target, c.sheet_entry), sheet_png());
  }
}

TEST_F(PetExport, FailuresLeaveTheTargetAsItWas) {
  install_dressed_pet(data_);
  const fs::path folder = pet_dir(data_, "cat");
  const fs::path target = out_ / "cat.zip";
  write(target, "earlier");
  write(root_ / "outside.png", second_sheet_png());

  struct Case {
    std::string what;
    std::function<void()> damage;
    std::string id;
    fs::path target;
    // Only the start of the message, because the rest can vary, as with the missing folder, where
    // the expected text stops at the slash after its path.
    std::string failure;
  };
  // The damage adds up, so the order matters. The oversized strip, one byte over 4 MiB
  // (4,194,304), stays in place for the last two cases, which still report the outfit sheet
  // because outfits are read before activities. The folder as target comes before any damage to
  // the pet, so that its failure is the one of putting the finished file in place.
  const std::vector<Case> cases{
      {"bad id", [] {}, "../cat", target, "Invalid pet ID"},
      {"target without a folder", [] {}, "cat", "cat.zip", "文件位置无效"},
      {"folder of the target missing", [] {}, "cat", out_ / "nested" / "cat.zip",
       "No such file or directory (os error 2) at path \"" + (out_ / "nested").string() + "/"},
      {"target is a folder", [&] { write(out_ / "taken" / "x", "x"); }, "cat", out_ / "taken",
       "failed to persist temporary file: Is a directory (os error 21)"},
      {"strip over its limit",
       [&] { write(folder / "activities/wave.coat.png", std::string(4'194'305, 'x')); }, "cat", target,
       "The file is over the size limit"},
      {"outfit sheet links out of the folder",
       [&] {
         // The old file has to go first, as create_symlink fails on a path that exists. The last
         // case then removes the link itself, not the picture it points to.
         fs::remove(folder / "outfits/coat.png");
         fs::create_symlink(root_ / "outside.png", folder / "outfits/coat.png");
       },
       "cat", target, "An asset path points outside the pet package"},
      {"outfit sheet deleted", [&] { fs::remove(folder / "outfits/coat.png"); }, "cat", target,
       "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    EXPECT_TRUE(export_pet_package(data_, c.id, c.target).value_or("<none>").starts_with(c.failure));
    EXPECT_EQ(read(target), "earlier");
    EXPECT_FALSE(has_temp_file(out_));
  }
  // The bare file name must not end up in the working directory, nor may a missing target folder
  // be created.
  EXPECT_FALSE(fs::exists("cat.zip"));
  EXPECT_FALSE(fs::exists(out_ / "nested"));
}

TEST_F(PetExport, BaseSheetLinkedOutOfTheFolderIsNotRead) {
  const InstalledPet installed = install_dressed_pet(data_);
  const fs::path sheet = pet_dir(data_, "cat") / installed.pet.spritesheetPath;
  // A valid sheet, so the refusal can only come from where the link leads and not from the
  // content.
  write(root_ / "secret.png", sheet_png());
  fs::remove(sheet);
  fs::create_symlink(root_ / "secret.png", sheet);
  EXPECT_EQ(export_pet_package(data_, "cat", out_ / "cat.zip"),
            "An asset path points outside the pet package");
  // out_ never existed, yet the error names the asset path: the sheet is checked before the target
  // folder matters.
  EXPECT_FALSE(fs::exists(out_));
}

// The command writes only where a save dialog answered, once per answer.
TEST_F(PetExport, CommandWritesOnlyToTheTargetTheSaveDialogAnswered) {
  headless::reset();
  {
    // The inner block destroys the app before the final reset clears the headless shell's state.
    App app(AppConfig{});
    app.manage<State>(data_, Settings{});
    app.manage<ChosenPaths>();
    install_dressed_pet(data_);
    const fs::path target = out_ / "cat.zip";
    write(target, "earlier");
    auto run = [&](const std::string& id, const std::string& path) {
      const json args{{"id", id}, {"path", path}};
      CommandCall call{app, "export_pet", "nesto", args};
      return cmd_export_pet(call);
    };
    const std::string not_chosen = "Choose this file in Tovel's own file dialog first";
    const fs::path elsewhere = out_ / "other.zip";
    remember_save_target(app, "cat.zip");  // relative: never taken, even when answered
    // At this point only the relative path has been answered. The last path leads to the same file
    // as the target by way of "..", and is refused like the others.
    for (const std::string& path : {target.string(), elsewhere.string(), std::string("cat.zip"),
                                    (out_ / "x" / ".." / "cat.zip").string()}) {
      const CommandResult refused = run("cat", path);
      EXPECT_FALSE(refused.ok);
      EXPECT_EQ(refused.value, not_chosen) << path;
    }
    EXPECT_EQ(read(target), "earlier");

    remember_save_target(app, target.string());
    const CommandResult done = run("cat", target.string());
    ASSERT_TRUE(done.ok) << done.value;
    EXPECT_TRUE(done.value.is_null());
    EXPECT_EQ(central_directory(read(target)).size(), 9u);
    EXPECT_EQ(run("cat", target.string()).value, not_chosen) << "one answer, one write";

    // The earlier answer was used up by the successful write, so a new one is needed to get past
    // the path check. The unknown pet then has to fail with an error other than not_chosen, and
    // the archive from before must keep its nine entries.
    remember_save_target(app, target.string());
    const CommandResult missing = run("dog", target.string());
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.value.is_string());
    EXPECT_NE(missing.value, not_chosen) << "the chosen target passed on to the export";
    EXPECT_EQ(central_directory(read(target)).size(), 9u);
    EXPECT_FALSE(fs::exists(elsewhere));
  }
  headless::reset();
}

}  // namespace
}  // namespace tovel
