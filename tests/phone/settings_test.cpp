/*
 * Checks how the phone settings travel between phone.json, the page and the save command. Most
 * cases seed the file with phone_write_settings while holding phone_json_lock, act through
 * phone_store_settings or a headless command, and read the outcome back with stored(). What the
 * page sends is filtered against what the file already holds, so the seeded record decides the
 * result as much as the new one does. Where a case goes on to the store or the command, the lock
 * is held in a block of its own that ends first.
 */
#include "phone/settings.hpp"

#include "app/command_table.hpp"
#include "phone/phone_fixture.hpp"
#include "shell/chosen_paths.hpp"

#include <sys/stat.h>

namespace tovel::phone_test {
namespace {

using PhoneSettingsTest = PhoneFixture;

TEST_F(PhoneSettingsTest, WithoutAFileTheDefaultsAndTheDefaultFolder) {
  const ordered_json value = phone_settings_value(*app_);
  // Compared as text, so the order of the keys counts too. The code, the received list and the
  // outbox are empty here and do not appear at all.
  EXPECT_EQ(value["settings"].dump(),
            R"({"folder":"","maxMb":2048,"discard":"keep","trusted":[],"explained":false})");
  // The setting itself stays empty while the folder in use is reported beside it, and asking for
  // the value must not create phone.json.
  EXPECT_EQ(value["folder"], received().string());
  EXPECT_TRUE(std::filesystem::is_directory(received()));
  EXPECT_FALSE(std::filesystem::exists(phone_json()));
}

TEST_F(PhoneSettingsTest, ThePageChangesOnlyWhatItMay) {
  PhoneSettings before;
  // Everything seeded here is something the page tries to change below: two phones, the code, the
  // received list and the outbox.
  before.trusted = {{"a", "Anna", 5}, {"b", "Ben", 0}};
  before.code = "0123456789abcdef01234567";
  before.received = {"/x/1.jpg"};
  const std::filesystem::path sent = dir_.path() / "2.txt";
  fixtures::write(sent, "sent");
  before.sent = {{"id1", sent.string(), 9, file_identity(sent)}};
  {
    auto hold = phone_json_lock();
    ASSERT_EQ(phone_write_settings(phone_json(), before), std::nullopt);
  }
  app_->manage<ChosenPaths>();
  // Without this the page's "/chosen" would be refused as a folder nobody picked.
  remember_sources(*app_, {"/chosen"});
  // Sent by the page, then stored: 0 is raised to 10 and 5000000 lowered to 20480, while 10 and
  // 20480 pass unchanged, so both ends belong to the range.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> limits = {{0, 10}, {10, 10}, {20480, 20480}, {5000000, 20480}};
  // The rounds build on each other: the first one drops "a", and the later ones start from a file
  // that holds "b" alone.
  for (const auto& [given, kept] : limits) {
    PhoneSettings page;
    page.maxMb = given;
    // Only the exact word counts: "Trash" at 0 and the empty word at 10 are both stored as "keep".
    page.discard = given == 0 ? "Trash" : given == 10 ? "" : "trash";
    // The page may drop a phone ("a" is missing) and rename one ("b"), but an id the file does not
    // know ("new") is not added.
    page.trusted = {{"b", "Ben's phone", 0}, {"new", "Intruder", 0}};
    page.code = "ffffffffffffffffffffffff";
    page.received.clear();
    page.folder = "/chosen";
    ordered_json out;
    ASSERT_EQ(phone_store_settings(*app_, page, out), std::nullopt);
    const PhoneSettings now = stored();
    EXPECT_EQ(now.maxMb, kept);
    EXPECT_EQ(now.discard, given >= 20480 ? "trash" : "keep");
    ASSERT_EQ(now.trusted.size(), 1u);
    EXPECT_EQ(now.trusted[0].name, "Ben's phone");
    EXPECT_EQ(now.code, before.code);
    EXPECT_EQ(now.received, before.received);
    // The page's record has an empty outbox, yet the stored entry stays: like the code and the
    // received list, it is not the page's to change.
    ASSERT_EQ(now.sent.size(), 1u);
    EXPECT_EQ(now.folder, "/chosen");
  }
}

// An outbox kept by an older build knows its files by device and inode: one
// there since before the list was written is held to with its time from
// then on, one deleted and written anew at its name since leaves the list.
TEST_F(PhoneSettingsTest, AnOlderOutboxKeepsOnlyTheFilesItSent) {
  namespace fs = std::filesystem;
  for (const bool anew : {false, true}) {
    SCOPED_TRACE(anew ? "written anew" : "kept");
    const fs::path file = dir_.path() / (anew ? "anew.txt" : "kept.txt");
    fixtures::write(file, "sent");
    const FileIdentity sent = *file_identity(file);
    PhoneSettings old;
    // Only device and inode are given, the form an older list has; the time stays at its default.
    old.sent = {{"aaaaaaaaaaaaaaaaaaaaaaaa", file.string(), 9, FileIdentity{sent.device, sent.inode}}};
    // Removed first, so that a new file comes to be at the name. It may get the freed inode, and
    // then device and inode alone would still match.
    if (anew) {
      fs::remove(file);
      fixtures::write(file, "PRIVATE KEY");
    }
    {
      auto hold = phone_json_lock();
      ASSERT_EQ(phone_write_settings(phone_json(), old), std::nullopt);
    }
    // Written well after the file there now came to be, or well before.
    fs::last_write_time(phone_json(),
                        fs::last_write_time(file) + (anew ? -std::chrono::hours(1) : std::chrono::hours(1)));
    const PhoneSettings now = stored();
    if (anew) {
      EXPECT_TRUE(now.sent.empty());
      continue;
    }
    ASSERT_EQ(now.sent.size(), 1u);
    // Equal to the full identity taken at the start, so reading has filled in the time the old
    // entry lacked.
    EXPECT_EQ(now.sent[0].identity, sent);
  }
}

TEST_F(PhoneSettingsTest, ANewFolderMustBeOneTheUserChoseInTheDialog) {
  app_->manage<ChosenPaths>();
  remember_sources(*app_, {"/chosen"});
  // Sends back the stored record with only the folder changed, as the page does, and returns the
  // refusal or nullopt.
  const auto store = [this](const std::string& folder) {
    PhoneSettings page = stored();
    page.folder = folder;
    ordered_json out;
    return phone_store_settings(*app_, page, out);
  };
  const std::string refused = "Choose this file in Tovel's own file dialog first";
  EXPECT_EQ(store("/home/someone/.config/autostart"), refused);
  // The whole path has to match: "chosen" and "../chosen" look like the remembered "/chosen" but
  // are refused, and a refusal leaves the stored folder as it was.
  EXPECT_EQ(store("chosen"), refused);
  EXPECT_EQ(store("../chosen"), refused);
  EXPECT_EQ(stored().folder, "");
  EXPECT_EQ(store("/chosen"), std::nullopt);
  EXPECT_EQ(stored().folder, "/chosen");
  // An empty folder needs no choice in the dialog, since it means going back to the default one.
  EXPECT_EQ(store(""), std::nullopt);
  EXPECT_EQ(stored().folder, "");
  // A folder stored before this run is kept when the page saves other settings.
  PhoneSettings earlier;
  // Written straight to the file, past the check that phone_store_settings makes.
  earlier.folder = "/earlier";
  {
    auto hold = phone_json_lock();
    ASSERT_EQ(phone_write_settings(phone_json(), earlier), std::nullopt);
  }
  EXPECT_EQ(store("/earlier"), std::nullopt);
  EXPECT_EQ(stored().folder, "/earlier");
}

TEST_F(PhoneSettingsTest, TheFileIsPrivateLeavesOutEmptyKeysAndReadsArrayForms) {
  PhoneSettings settings;
  // A seen time of 0 is left out of the entry, as the empty code and lists are left out of the
  // record.
  settings.trusted = {{"a", "Anna", 0}};
  {
    auto hold = phone_json_lock();
    ASSERT_EQ(phone_write_settings(phone_json(), settings), std::nullopt);
  }
  struct stat info {};
  ASSERT_EQ(::stat(phone_json().c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(fixtures::read(phone_json()),
            "{\n  \"folder\": \"\",\n  \"maxMb\": 2048,\n  \"discard\": \"keep\",\n  \"trusted\": [\n    {\n"
            "      \"id\": \"a\",\n      \"name\": \"Anna\"\n    }\n  ],\n  \"explained\": false\n}");

  // Here the fields go by position: folder, maxMb, discard, trusted, explained, code, received,
  // sent. The entries inside do the same, so 7 is the phone's seen time.
  fixtures::write(phone_json(), R"(["/f", 100, "trash", [["p", "Pixel", 7]], true, "c", [], [["i", "/p", 3]]])");
  const PhoneSettings read = stored();
  EXPECT_EQ(read.maxMb, 100u);
  ASSERT_EQ(read.trusted.size(), 1u);
  EXPECT_EQ(read.trusted[0].seen, 7u);
  EXPECT_EQ(read.sent[0].path, "/p");
}

TEST_F(PhoneSettingsTest, AnInvalidFileReadsAsDefaultsAndIsKeptAsideBeforeItIsReplaced) {
  // One fault each: an entry without its name, a negative, a fraction, a number in quotes, a null,
  // a key given twice, a ninth element, an outbox entry one element short. Each fault costs the
  // whole record, not just its field.
  const std::vector<std::string> broken = {
      "not json",
      R"({"trusted": [{"id": "a"}]})",
      R"({"maxMb": -1})",
      R"({"maxMb": 2.5})",
      R"({"maxMb": "10"})",
      R"({"folder": null})",
      R"({"code": "a", "code": "b"})",
      R"(["/f", 1, "keep", [], false, "", [], [], 9])",
      R"({"sent": [["i", "/p"]]})",
  };
  for (const std::string& text : broken) {
    fixtures::write(phone_json(), text);
    EXPECT_EQ(stored().maxMb, 2048u) << text;
    EXPECT_TRUE(stored().trusted.empty()) << text;
    auto hold = phone_json_lock();
    ASSERT_EQ(phone_write_settings(phone_json(), PhoneSettings{}), std::nullopt);
    // Every round finds its own text here, so a newer broken file takes the place of the copy set
    // aside before.
    EXPECT_EQ(fixtures::read(brain() / "phone.json.bad"), text);
  }
  // A valid file is simply replaced.
  PhoneSettings other;
  other.maxMb = 99;
  auto hold = phone_json_lock();
  ASSERT_EQ(phone_write_settings(phone_json(), other), std::nullopt);
  // The file replaced just now held the valid defaults from the last round, so the copy aside is
  // still the last broken text.
  EXPECT_EQ(fixtures::read(brain() / "phone.json.bad"), broken.back());
}

TEST_F(PhoneSettingsTest, TheSaveCommandRefusesAnInvalidRecordThroughTheDispatch) {
  PhoneSettings before;
  before.trusted = {{"a", "Anna", 5}};
  {
    auto hold = phone_json_lock();
    ASSERT_EQ(phone_write_settings(phone_json(), before), std::nullopt);
  }
  // A value out of range, an empty array and a key that differs from maxMb only in case. Each must
  // fail before anything is stored, which the phone still in the list shows.
  for (const json& garbage : {json{{"maxMb", -3}}, json::array(), json{{"maxMB", 100}}}) {
    const headless::Reply bad = headless::invoke(*app_, "nesto", "phone_save_settings", {{"settings", garbage}});
    EXPECT_FALSE(bad.ok) << garbage;
    EXPECT_EQ(stored().trusted.size(), 1u) << garbage;
  }
  // A record may leave fields out: discard alone is enough to be accepted.
  const headless::Reply good =
      headless::invoke(*app_, "nesto", "phone_save_settings", {{"settings", {{"discard", "trash"}}}});
  ASSERT_TRUE(good.ok) << good.value;
  EXPECT_EQ(good.value["settings"]["discard"], "trash");
  EXPECT_EQ(stored().discard, "trash");
}

}  // namespace
}  // namespace tovel::phone_test
