/*
 * Tests the pet library: loading, listing, renaming and removing pets, the commands the pages
 * call, the pet window and the state snapshot. The Library fixture provides a temporary data
 * folder, an app with a fake pet window and the settings state; tests add pet folders, call the
 * library or a command handler, then compare files, settings, window and recorded events. The
 * events gather during a test, so some tests clear them before counting. Settings stay in memory
 * until something saves them, so a missing settings.json serves as proof that nothing was saved.
 */
#include "pets/library.hpp"
#include "test_files.hpp"
#include "pets/pet_fixtures.hpp"

#include "core/data_dir.hpp"
#include "core/dispatch.hpp"
#include "app/command_table.hpp"
#include "pets/asset_commands.hpp"
#include "pets/sample_pet.hpp"
#include "platform/display.hpp"
#include "platform/shell_headless.hpp"
#include "platform/webview_memory.hpp"
#include "pets/sprite_fixtures.hpp"
#include "teaching/pet_hooks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using namespace std::chrono_literals;

// The snapshot test puts this text into raw JSON, so it must not hold a character that JSON would
// escape.
constexpr const char* kSampleDescEn =
    "A warm, original orange-and-white kitten—quiet company that likes to wander around curiously.";

// The smallest pet.json: the three required members.
std::string minimal_pet_text(const std::string& id, const std::string& name, const std::string& sheet = "sheet.png") {
  // dump() escapes the arguments, so a path with a backslash arrives as valid JSON and is refused
  // for the path and not for its syntax.
  return json{{"id", id}, {"displayName", name}, {"spritesheetPath", sheet}}.dump();
}

// The built-in sample pet's record as installed.
std::string sample_text() {
  // The texts have to stay exactly as they are: a text that differs from the sample's own is shown
  // as stored and not translated.
  return R"({"id": "motu", "displayName": "墨团",
             "description": "一只温暖的原创橘白小猫，安静陪伴，也会好奇地四处走走。",
             "spriteVersionNumber": 2, "spritesheetPath": "spritesheet.webp",
             "wardrobe": {"outfits": [{"id": "moon-pajamas", "displayName": "月牙睡衣",
                                       "spritesheetPath": "outfits/moon-pajamas.webp"}]}})";
}

// A data folder with pets/, a hidden pet window on one fake monitor, and the
// settings in memory (no settings.json until something saves).
class Library : public EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    char pattern[] = "/tmp/tovel-library-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "app.tovel.desktop";
    fs::create_directories(data_ / "pets");
    app_ = fixtures::app_with_pet_window();
    set_pet_teaching_hooks(*app_, teaching_pet_hooks());
    // The state lives in the app and is only borrowed here, so state_ must not be used once app_
    // is reset.
    state_ = &app_->manage<State>(data_, Settings{});
  }
  void TearDown() override {
    // The app is destroyed before the headless records are reset and the folder is deleted, so
    // nothing it does while closing meets them half gone.
    app_.reset();
    headless::reset_display();
    headless::reset_webview_memory();
    headless::reset();
    fs::remove_all(root_);
    EnglishTest::TearDown();
  }

  // The folder name and the text are independent, so a test can store a record whose id differs
  // from its folder, or a text that is no JSON at all.
  void add_pet(const std::string& folder, const std::string& text) {
    write(data_ / "pets" / folder / "pet.json", text);
  }
  void add_pet(const std::string& id) { add_pet(id, minimal_pet_text(id, id)); }

  Settings stored() {
    Settings copy;
    EXPECT_EQ(copy_settings(*state_, copy), std::nullopt);
    return copy;
  }
  // Saves settings.json as well, but neither touches the window nor sends a library-changed event;
  // tests call refresh_pet_window for that.
  void set(const std::function<void(Settings&)>& change) { ASSERT_EQ(update_settings(*state_, change), std::nullopt); }
  // Every later save of settings.json fails.
  void block_saves() {
    // A file cannot be renamed over a directory, so saves fail while the settings in memory stay
    // readable. fs::remove also deletes an empty directory, so calling it on this path lifts the
    // block again.
    fs::remove(settings_path(data_));
    fs::create_directory(settings_path(data_));
  }

  std::vector<std::string> listed_ids() {
    std::vector<Pet> pets;
    EXPECT_EQ(list_pets(data_, pets), std::nullopt);
    std::vector<std::string> ids;
    for (const Pet& pet : pets) ids.push_back(pet.id);
    return ids;
  }

  // The library-changed events so far.
  std::vector<json> library_events() {
    std::vector<json> out;
    for (const auto& event : headless::events())
      if (event.event == "library-changed") {
        // Checked for each event on the way, so every test that counts them also makes sure that
        // they went to all windows.
        EXPECT_EQ(event.target, "*");
        out.push_back(event.payload);
      }
    return out;
  }

  // Needs the pet window to exist, so it is not for use after destroy_window.
  bool pet_shown() { return headless::window("pet")->visible; }

  // Runs the handler directly on the calling thread, as if the "nesto" window had sent the
  // command. The dispatch that the lock test installs is passed by.
  CommandResult call(CommandHandler handler, const std::string& name, const json& args) {
    CommandCall c{*app_, name, "nesto", args};
    return handler(c);
  }

  fs::path root_;
  fs::path data_;
  std::unique_ptr<App> app_;
  State* state_ = nullptr;
};

// ---- Loading ----

TEST_F(Library, LoadRefusesBadIdsBeforeTouchingTheDisk) {
  // 80 characters is the longest id allowed; the list below starts with one of 81.
  const std::string longest(80, 'a');
  add_pet(longest);
  Pet pet;
  EXPECT_EQ(load_pet(data_, longest, pet), std::nullopt);
  EXPECT_EQ(pet.id, longest);

  // Folders of these names exist where the disk allows it, so only the id
  // rule can refuse them.
  add_pet("a.b", minimal_pet_text("a.b", "x"));
  // Each of these breaks the rule in its own way: too long, empty, a dot, a step to the parent
  // folder, a letter outside ASCII, a space and a slash.
  for (const std::string& id : {std::string(81, 'a'), std::string(), std::string("a.b"), std::string("../x"),
                               std::string("ä"), std::string("a b"), std::string("a/b")})
    EXPECT_EQ(load_pet(data_, id, pet), "Invalid pet ID") << id;
}

TEST_F(Library, LoadReadsTheFileWithItsLimitsAndChecks) {
  // Exactly at the limit passes, one byte more does not.
  std::string text = minimal_pet_text("big", "Big");
  // Blanks after the closing brace are still valid JSON, so the padding changes nothing but the
  // size: "big" ends up with exactly kMaxPetManifestBytes and "bigger" with one byte more.
  text.append(kMaxPetManifestBytes - text.size(), ' ');
  add_pet("big", text);
  add_pet("bigger", text + " ");
  // The id inside the file is taken as it is.
  add_pet("a", minimal_pet_text("other", "Other"));
  add_pet("broken", "{\"id\": \"broken\",");
  Pet pet;
  EXPECT_EQ(load_pet(data_, "big", pet), std::nullopt);
  EXPECT_EQ(load_pet(data_, "bigger", pet), "The file is over the size limit");
  ASSERT_EQ(load_pet(data_, "a", pet), std::nullopt);
  EXPECT_EQ(pet.id, "other");
  EXPECT_EQ(load_pet(data_, "missing", pet), "No such file or directory (os error 2)");
  const auto broken = load_pet(data_, "broken", pet);
  ASSERT_TRUE(broken);
  // The text breaks off on its first line, and the parser's position has to reach the caller.
  EXPECT_NE(broken->find("line 1"), std::string::npos) << *broken;
}

TEST_F(Library, LoadChecksEveryStoredPath) {
  // Refused are a ".." part, an absolute path, a drive prefix, a leading "./" and a backslash. A
  // doubled slash or a "." further in is accepted, since the path still stays inside the folder.
  const struct {
    const char* path;
    bool ok;
  } sheets[] = {{"sprites/../x.webp", false}, {"/x.webp", false},         {"C:x.webp", false},
                {"./x.webp", false},          {"a\\b.webp", false},       {"sprites//x.webp", true},
                {"sprites/./x.webp", true},   {"spritesheet-1.png", true}};
  Pet pet;
  for (const auto& c : sheets) {
    add_pet("kit", minimal_pet_text("kit", "Kit", c.path));
    EXPECT_EQ(load_pet(data_, "kit", pet).has_value(), !c.ok) << c.path;
  }
  // Outfit strips and activity variants are paths too.
  add_pet("kit", R"({"id": "kit", "displayName": "Kit", "spritesheetPath": "s.png",
                     "wardrobe": {"outfits": [{"id": "hat", "displayName": "Hat",
                                               "spritesheetPath": "outfits/hat.png", "sleepStrip": "../hat.png"}]}})");
  // The outfit's own sheet is fine and only its sleepStrip leads outside, so the error has to come
  // from the check of that member.
  EXPECT_EQ(load_pet(data_, "kit", pet), "Asset paths must be inside the pet package");
  add_pet("kit", R"({"id": "kit", "displayName": "Kit", "spritesheetPath": "s.png",
                     "activities": [{"id": "run", "displayName": "Run", "outfitId": "default",
                                     "spritesheetPath": "activities/run.png", "frameCount": 4, "fps": 8,
                                     "outfitVariants": [{"outfitId": "hat", "spritesheetPath": "/run.hat.png",
                                                         "frameCount": 4, "fps": 8}]}]})");
  // Here too the activity's own sheet is valid, and only the variant for "hat" is an absolute
  // path.
  EXPECT_EQ(load_pet(data_, "kit", pet), "Asset paths must be inside the pet package");
}

TEST_F(Library, LoadNeverFollowsALinkOutOfThePetsFolder) {
  // This record would load, so nothing but the refusal of links can keep it out. It is tried
  // twice: with the pet folder as the link, then with pet.json as a link inside a real folder.
  write(root_ / "elsewhere" / "pet.json", minimal_pet_text("away", "Away"));
  fs::create_directory_symlink(root_ / "elsewhere", data_ / "pets" / "away");
  fs::create_directories(data_ / "pets" / "linked");
  fs::create_symlink(root_ / "elsewhere" / "pet.json", data_ / "pets" / "linked" / "pet.json");
  Pet pet;
  // Error 40 is ELOOP on Linux. It is given here for a single link, not for a chain that is really
  // too long.
  EXPECT_EQ(load_pet(data_, "away", pet), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(load_pet(data_, "linked", pet), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(listed_ids().empty());
}

// ---- Listing ----

TEST_F(Library, ListSortsByNameBytesAndSkipsWhatDoesNotLoad) {
  // Names are compared by bytes: "Bo" is a prefix of "Bob", capitals come before small letters,
  // and "Ä" starts with the byte 0xC3, above all of ASCII. That gives Bo, Bo, Bob, Zed, bob, Ämi.
  add_pet("p1", minimal_pet_text("p1", "bob"));
  add_pet("p2", minimal_pet_text("p2", "Bob"));
  add_pet("p3", minimal_pet_text("p3", "Zed"));
  add_pet("p4", minimal_pet_text("p4", "Bo"));
  add_pet("p5", minimal_pet_text("p5", "Bo"));
  add_pet("p6", minimal_pet_text("p6", "Ämi"));
  // None of these is a pet the listing can show.
  add_pet("my pet", minimal_pet_text("my pet", "A"));
  add_pet("broken", "{");
  add_pet("badpath", minimal_pet_text("badpath", "A", "../x.png"));
  add_pet("huge", std::string(kMaxPetManifestBytes + 1, ' '));
  fs::create_directories(data_ / "pets" / "empty");
  write(data_ / "pets" / "file", minimal_pet_text("file", "A"));

  // Equal names keep the order in which the folder lists them.
  std::vector<std::string> bo;
  // The order of a directory_iterator is unspecified, so the expected order of p4 and p5 is taken
  // from the disk. The listing has to sort stably to match it.
  for (const auto& entry : fs::directory_iterator(data_ / "pets"))
    if (entry.path().filename() == "p4" || entry.path().filename() == "p5") bo.push_back(entry.path().filename());
  ASSERT_EQ(bo.size(), 2u);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{bo[0], bo[1], "p2", "p3", "p1", "p6"}));
}

TEST_F(Library, ListFailsOnlyWhenThePetsFolderCannotBeListed) {
  fs::remove_all(data_ / "pets");
  std::vector<Pet> pets;
  // A single pet that fails to load is skipped, but a missing pets folder is an error and not an
  // empty list.
  EXPECT_EQ(list_pets(data_, pets), "No such file or directory (os error 2)");
}

TEST_F(Library, SamplePetShowsItsTextsInTheInterfaceLanguageWhileUnchanged) {
  add_pet("motu", sample_text());
  std::vector<Pet> pets;
  ASSERT_EQ(list_pets(data_, pets), std::nullopt);
  ASSERT_EQ(pets.size(), 1u);
  EXPECT_EQ(pets[0].displayName, "Motu");
  EXPECT_EQ(pets[0].description, kSampleDescEn);
  EXPECT_EQ(pets[0].wardrobe->outfits[0].displayName, "Moon Pajamas");
  // The record on disk keeps the stored texts, and load_pet gives them.
  Pet stored_pet;
  ASSERT_EQ(load_pet(data_, "motu", stored_pet), std::nullopt);
  EXPECT_EQ(stored_pet.displayName, "墨团");

  Pet renamed;
  ASSERT_EQ(rename_pet_file(data_, "motu", "Kit", renamed), std::nullopt);
  // The name no longer equals the sample's and is shown as typed, while the untouched description
  // is still translated: each text is judged by itself.
  EXPECT_EQ(renamed.displayName, "Kit");
  EXPECT_EQ(renamed.description, kSampleDescEn);
  // With the sample's own name typed in again, the stored text matches once more and is shown
  // translated.
  ASSERT_EQ(rename_pet_file(data_, "motu", "墨团", renamed), std::nullopt);
  EXPECT_EQ(renamed.displayName, "Motu");

  // Another pet with the same texts is not the sample pet.
  std::string copy = sample_text();
  // Six characters is "motu" with its quotes. The first match is the id, which opens the record.
  copy.replace(copy.find("\"motu\""), 6, "\"mimi\"");
  add_pet("mimi", copy);
  ASSERT_EQ(load_pet_localized(data_, "mimi", renamed), std::nullopt);
  EXPECT_EQ(renamed.displayName, "墨团");
  // The copy still holds the sample's own description, so asking with the id "motu" translates it.
  // The language is an argument here, so the interface language need not change.
  EXPECT_EQ(sample_pet_description("motu", renamed.description, "ja"), host_message("pet.motu.desc", "ja"));
}

// ---- Renaming ----

TEST_F(Library, RenameTrimsCountsCharactersAndRewritesTheRecord) {
  add_pet("kit", R"({"id": "kit", "displayName": "Kit", "spritesheetPath": "sheet.png", "author": "me"})");
  Pet pet;
  // U+3000 is the ideographic space; it is trimmed like the ASCII blanks and the line break.
  ASSERT_EQ(rename_pet_file(data_, "kit", "\u3000 Luna  \n", pet), std::nullopt);
  EXPECT_EQ(pet.displayName, "Luna");
  // The record is written anew from the members the library knows: "author" is lost, and absent
  // ones appear with their defaults, such as version number 1.
  EXPECT_EQ(read(data_ / "pets/kit/pet.json"),
            "{\n"
            "  \"id\": \"kit\",\n"
            "  \"displayName\": \"Luna\",\n"
            "  \"description\": \"\",\n"
            "  \"spriteVersionNumber\": 1,\n"
            "  \"spritesheetPath\": \"sheet.png\",\n"
            "  \"revision\": \"\",\n"
            "  \"behavior\": null,\n"
            "  \"fingerprint\": \"\"\n"
            "}");
  // A rename keeps no previous record, unlike installing a package over an existing pet.
  EXPECT_FALSE(fs::exists(data_ / "pets/kit/pet.prev.json"));

  std::string forty;
  // Each of these characters takes three bytes in UTF-8, so the name has 120 bytes. It passes
  // because the limit of 40 counts characters.
  for (int i = 0; i < 40; ++i) forty += "猫";
  ASSERT_EQ(rename_pet_file(data_, "kit", forty, pet), std::nullopt);
  EXPECT_EQ(pet.displayName, forty);
  const std::string before = read(data_ / "pets/kit/pet.json");
  for (const std::string& name : {std::string("   "), std::string(), std::string(41, 'x')})
    EXPECT_EQ(rename_pet_file(data_, "kit", name, pet), "A name needs 1 to 40 characters") << name;
  // The length is given so that the string keeps its NUL; built from the literal alone it would
  // end after "Ki".
  EXPECT_EQ(rename_pet_file(data_, "kit", std::string("Ki\0t", 4), pet), "The text can't contain a NUL character");
  // The file is compared byte for byte, so a refused name must not even lead to the same record
  // being written again in another form.
  EXPECT_EQ(read(data_ / "pets/kit/pet.json"), before);
}

TEST_F(Library, RenameCommandRefreshesOnlyWhenItChangedSomething) {
  add_pet("kit");
  CommandResult result = call(cmd_rename_pet, "rename_pet", {{"id", "kit"}, {"name", "  "}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "A name needs 1 to 40 characters");
  result = call(cmd_rename_pet, "rename_pet", {{"id", "../x"}, {"name", "Luna"}});
  EXPECT_EQ(result.value, "Invalid pet ID");
  EXPECT_TRUE(library_events().empty());

  result = call(cmd_rename_pet, "rename_pet", {{"id", "kit"}, {"name", "Luna"}});
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_EQ(result.value, nullptr);
  const auto events = library_events();
  ASSERT_EQ(events.size(), 1u);
  // The event carries the new state, so the pages get the changed name without asking for it.
  EXPECT_EQ(events[0]["pets"][0]["displayName"], "Luna");
}

// ---- Removing ----

TEST_F(Library, RemovingTheActivePetActivatesTheFirstRemainingOne) {
  // By name the order is Amy, Max, Zoe, that is b, c, a. With "a" gone, "b" is the first one left.
  add_pet("a", minimal_pet_text("a", "Zoe"));
  add_pet("b", minimal_pet_text("b", "Amy"));
  add_pet("c", minimal_pet_text("c", "Max"));
  set([](Settings& s) {
    s.activeId = "a";
    s.visible = true;
    // Both "a" and "c" get an entry in each of the four per-pet maps, so the checks can tell that
    // only the removed pet's entries go.
    for (const char* id : {"a", "c"}) {
      s.behaviors[id] = json::object();
      s.petHorizontalFlip[id] = true;
      s.petActivityPreferences[id] = {"run"};
      s.petWardrobePreferences[id] = PetWardrobePreference{};
    }
  });
  // A link inside the folder goes, what it points at stays.
  write(root_ / "keep.txt", "keep");
  fs::create_symlink(root_ / "keep.txt", data_ / "pets" / "a" / "link.txt");

  ASSERT_TRUE(call(cmd_remove_pet, "remove_pet", {{"id", "a"}}).ok);
  EXPECT_FALSE(fs::exists(data_ / "pets" / "a"));
  EXPECT_EQ(read(root_ / "keep.txt"), "keep");
  Settings after = stored();
  EXPECT_EQ(after.activeId, "b");
  EXPECT_TRUE(after.visible);
  EXPECT_EQ(after.behaviors.count("a"), 0u);
  EXPECT_EQ(after.petHorizontalFlip.count("a"), 0u);
  EXPECT_EQ(after.petActivityPreferences.count("a"), 0u);
  EXPECT_EQ(after.petWardrobePreferences.count("a"), 0u);
  EXPECT_EQ(after.petHorizontalFlip.count("c"), 1u);
  // The file has to match the memory, so the choice of the new pet and the cleaned maps were saved
  // too.
  EXPECT_EQ(read_settings_file(data_), after);
  ASSERT_EQ(library_events().size(), 1u);
  EXPECT_EQ(library_events()[0]["pets"].size(), 2u);

  // Not the active one: the choice stays, its entries go.
  ASSERT_TRUE(call(cmd_remove_pet, "remove_pet", {{"id", "c"}}).ok);
  after = stored();
  EXPECT_EQ(after.activeId, "b");
  EXPECT_TRUE(after.visible);
  EXPECT_TRUE(after.petHorizontalFlip.empty());
  EXPECT_TRUE(pet_shown());

  // The last one: nothing active, nothing shown.
  ASSERT_TRUE(call(cmd_remove_pet, "remove_pet", {{"id", "b"}}).ok);
  after = stored();
  EXPECT_EQ(after.activeId, std::nullopt);
  // The earlier removals left visible on; it is turned off only when no pet remains to be shown.
  EXPECT_FALSE(after.visible);
  EXPECT_FALSE(pet_shown());
}

TEST_F(Library, RemovingAPetThatDoesNotLoadKeepsItsFolder) {
  // This is valid JSON, but the id has the wrong type, so the pet does not load. The command then
  // stops before it touches the folder or the settings.
  add_pet("broken", "{\"id\": 1}");
  const CommandResult result = call(cmd_remove_pet, "remove_pet", {{"id", "broken"}});
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.value.get<std::string>().find("invalid type"), std::string::npos) << result.value;
  EXPECT_TRUE(fs::exists(data_ / "pets/broken/pet.json"));
  EXPECT_TRUE(library_events().empty());
  EXPECT_FALSE(fs::exists(settings_path(data_)));
}

// ---- Off the main thread ----

// While an inbox install holds the library and a save holds the settings,
// the page's library commands are taken on at once and answered when the
// locks come free, so the main thread never waits for them.
TEST_F(Library, LibraryCommandsWaitForBusyLocksOffTheMainThread) {
  add_pet("a");
  add_pet("b");
  add_pet("c");
  // Delivered commands now go through the dispatch, unlike the fixture's call helper, which runs a
  // handler on the test's own thread.
  app_->set_command_hook([](App& app, Invocation& call) { return invoke_dispatch(app, call); });
  const std::pair<const char*, json> calls[] = {
      {"get_state", json::object()},
      {"set_pet_flip", {{"petId", "b"}, {"flipped", true}}},
      {"set_pet_activity_pref", {{"petId", "b"}, {"enabled", nullptr}}},
      {"set_pet_wardrobe_pref", {{"petId", "b"}, {"preference", nullptr}}},
      {"rename_pet", {{"id", "b"}, {"name", "Luna"}}},
      {"remove_pet", {{"id", "a"}}},
  };
  for (const auto& [name, body] : calls) {
    // holding tells the test that the busy thread has both locks, and let_go tells that thread to
    // give them up.
    std::promise<void> holding, let_go;
    std::thread busy([&] {
      std::lock_guard library(pet_library_lock());
      SettingsLock settings(*state_);
      holding.set_value();
      let_go.get_future().wait();
    });
    // The command is sent only after this, so it is sure to find both locks taken.
    holding.get_future().wait();

    std::promise<headless::Reply> replied;
    std::future<headless::Reply> reply = replied.get_future();
    // Delivered from a thread of its own, so that a call that blocks shows up as a timeout below
    // and does not hang the test.
    std::future<void> delivered = std::async(std::launch::async, [&] {
      app_->deliver_command(Invocation{name, body, "nesto", [&](bool ok, json value) {
                                         replied.set_value({ok, std::move(value)});
                                       }});
    });
    // Ten seconds is an upper bound, not a delay. The call has to return while the locks are still
    // held.
    const bool taken_at_once = delivered.wait_for(10s) == std::future_status::ready;
    // The locks are freed and the thread is joined before the first ASSERT below: leaving the test
    // with a thread that can still be joined would end the whole process.
    let_go.set_value();
    busy.join();
    EXPECT_TRUE(taken_at_once) << name << " kept its caller waiting for the locks";
    // The answer's window work comes to this thread, the test's main one.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    // drain runs the work queued for this thread. Simply blocking on the reply could wait for
    // ever, as the answer may itself depend on that work. The deadline ends the loop if no answer
    // comes.
    while (reply.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up)
      headless::drain();
    delivered.wait();
    // Tells the two ways out of the loop apart: an answer that has come, or the deadline. Without
    // it, get() could block.
    ASSERT_EQ(reply.wait_for(0s), std::future_status::ready) << name << " was never answered";
    const headless::Reply answer = reply.get();
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value;
  }
  // The six commands ran one after the other on the same data, so the end state shows that they
  // took effect: "a" is removed, "b" renamed and mirrored.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"b", "c"}));
  Pet renamed;
  ASSERT_EQ(load_pet(data_, "b", renamed), std::nullopt);
  EXPECT_EQ(renamed.displayName, "Luna");
  EXPECT_EQ(stored().petHorizontalFlip.count("b"), 1u);
}

// ---- Mirroring ----

TEST_F(Library, FlipStoresOnlyTrueAndAlwaysSaves) {
  add_pet("kit");
  ASSERT_TRUE(call(cmd_set_pet_flip, "set_pet_flip", {{"petId", "kit"}, {"flipped", true}}).ok);
  EXPECT_EQ(stored().petHorizontalFlip, (std::map<std::string, bool>{{"kit", true}}));
  ASSERT_TRUE(call(cmd_set_pet_flip, "set_pet_flip", {{"petId", "kit"}, {"flipped", false}}).ok);
  // Switching off removes the entry instead of storing false, so the map holds mirrored pets only.
  EXPECT_TRUE(stored().petHorizontalFlip.empty());

  // Nothing to change still saves and refreshes.
  fs::remove(settings_path(data_));
  // The file and the events are cleared first, so whatever is found afterwards comes from the call
  // that changes nothing.
  headless::clear_events();
  ASSERT_TRUE(call(cmd_set_pet_flip, "set_pet_flip", {{"petId", "kit"}, {"flipped", false}}).ok);
  EXPECT_TRUE(fs::exists(settings_path(data_)));
  EXPECT_EQ(library_events().size(), 1u);
}

TEST_F(Library, FlipOfAPetThatDoesNotLoadChangesNothing) {
  // The first id breaks the id rule, the second is well formed but has no folder.
  for (const char* id : {"../x", "ghost"}) {
    const CommandResult result = call(cmd_set_pet_flip, "set_pet_flip", {{"petId", id}, {"flipped", true}});
    EXPECT_FALSE(result.ok) << id;
  }
  EXPECT_FALSE(fs::exists(settings_path(data_)));
  EXPECT_TRUE(library_events().empty());

  add_pet("kit");
  // Now the pet loads and it is the save that fails. The flip must not stay in memory either, or
  // the pages would show something the file does not hold.
  block_saves();
  const CommandResult result = call(cmd_set_pet_flip, "set_pet_flip", {{"petId", "kit"}, {"flipped", true}});
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(stored().petHorizontalFlip.empty());
  EXPECT_TRUE(library_events().empty());
}

// ---- The pet window ----

TEST_F(Library, RefreshShowsAHiddenPetAtItsSavedPlaceSizedToTheSettings) {
  add_pet("kit");
  set([](Settings& s) {
    s.activeId = "kit";
    s.visible = true;
    s.size = 160;
    s.position = PetPosition{300, 400};
    s.positionScale = 1.0;
  });
  ASSERT_EQ(refresh_pet_window(*app_), std::nullopt);
  EXPECT_TRUE(pet_shown());
  EXPECT_EQ(headless::display_moves(), (std::vector<headless::DisplayMove>{{"pet", 300, 400}}));
  DisplayRect rect;
  ASSERT_EQ(display_window_rect("pet", rect), std::nullopt);
  // The height follows the width at 208 to 192: a size of 160 gives 173.3, which becomes 174 here.
  // The size of 192 used further down gives exactly 208.
  EXPECT_EQ(rect, (DisplayRect{300, 400, 160, 174}));
  EXPECT_EQ(headless::webview_memory_level("pet"), WebViewMemory::Normal);

  // Already shown: neither moved nor shown again, but sized.
  set([](Settings& s) {
    s.position = PetPosition{10, 10};
    s.size = 192;
  });
  ASSERT_EQ(refresh_pet_window(*app_), std::nullopt);
  // Still the one move from the first refresh: the new position of 10, 10 is not applied to a pet
  // that is already on screen.
  EXPECT_EQ(headless::display_moves().size(), 1u);
  ASSERT_EQ(display_window_rect("pet", rect), std::nullopt);
  EXPECT_EQ(rect, (DisplayRect{300, 400, 192, 208}));
  // One event for each of the two refreshes; changing the settings through set added none.
  EXPECT_EQ(library_events().size(), 2u);
}

TEST_F(Library, RefreshHidesThePetWithoutAnActivePetAndShowsItInPlaceWithoutAPosition) {
  // The window starts out shown and visible gets set, so it is the missing activeId alone that has
  // to hide it.
  headless::set_display_window_rect("pet", DisplayRect{50, 60, 192, 208});
  show_window("pet");
  set([](Settings& s) { s.visible = true; });
  ASSERT_EQ(refresh_pet_window(*app_), std::nullopt);
  EXPECT_FALSE(pet_shown());

  add_pet("kit");
  set([](Settings& s) { s.activeId = "kit"; });
  ASSERT_EQ(refresh_pet_window(*app_), std::nullopt);
  EXPECT_TRUE(pet_shown());
  // Without a saved position the window is shown where it stands, and no move is made.
  EXPECT_TRUE(headless::display_moves().empty());
}

TEST_F(Library, RefreshDoesNothingWhenTheSnapshotCannotBeBuilt) {
  add_pet("kit");
  set([](Settings& s) {
    s.activeId = "kit";
    s.visible = true;
  });
  // Set by hand to put the state where an exception during a settings change would leave it. It is
  // cleared again below, so that the second half fails for its own reason.
  state_->poisoned = true;
  EXPECT_EQ(refresh_pet_window(*app_), kPoisonedLock);
  EXPECT_FALSE(pet_shown());
  EXPECT_TRUE(library_events().empty());
  state_->poisoned = false;

  // Without the pets folder the listing fails, and with it the snapshot. The window must stay as
  // it was and no event may go out.
  fs::remove_all(data_ / "pets");
  EXPECT_EQ(refresh_pet_window(*app_), "No such file or directory (os error 2)");
  EXPECT_FALSE(pet_shown());
  EXPECT_TRUE(library_events().empty());
}

TEST_F(Library, RefreshWithoutAPetWindowStillTellsThePages) {
  destroy_window("pet");
  ASSERT_EQ(refresh_pet_window(*app_), std::nullopt);
  EXPECT_EQ(library_events().size(), 1u);
}

TEST_F(Library, PreviewShowsThePetThenSendsTheSteps) {
  add_pet("kit");
  set([](Settings& s) { s.activeId = "kit"; });
  const json preview = {{"petId", "kit"}, {"draftId", nullptr}, {"steps", {{{"play", "waving"}}}}};
  ASSERT_TRUE(call(cmd_preview_on_desktop, "preview_on_desktop", {{"preview", preview}}).ok);
  EXPECT_TRUE(stored().visible);
  EXPECT_TRUE(read_settings_file(data_).visible);
  EXPECT_TRUE(pet_shown());
  const auto events = headless::events();
  // The order counts: first the new state to every window, then the steps to the pet window alone.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "library-changed");
  EXPECT_EQ(events[1].target, "pet");
  EXPECT_EQ(events[1].event, "preview-steps");
  EXPECT_EQ(events[1].payload, preview);

  // Already shown: nothing to save, so a save that would fail does not matter.
  headless::clear_events();
  block_saves();
  // A bare 1 is enough as the preview here; the command does not refuse it.
  EXPECT_TRUE(call(cmd_preview_on_desktop, "preview_on_desktop", {{"preview", 1}}).ok);

  // Hidden, and the save fails: no refresh and no steps.
  fs::remove(settings_path(data_));
  set([](Settings& s) { s.visible = false; });
  block_saves();
  headless::clear_events();
  EXPECT_FALSE(call(cmd_preview_on_desktop, "preview_on_desktop", {{"preview", 1}}).ok);
  // The failed save also leaves the settings in memory unchanged, so the pet still counts as
  // hidden.
  EXPECT_FALSE(stored().visible);
  EXPECT_TRUE(headless::events().empty());
}

// ---- The snapshot ----

TEST_F(Library, SnapshotHoldsThePetsTheSettingsAndEmptyTeachingParts) {
  add_pet("kit", R"({"id": "kit", "displayName": "Kit", "spritesheetPath": "s.png", "behavior": {"b": 1, "a": 2}})");
  add_pet("motu", sample_text());
  add_pet("broken", "[");
  set([](Settings& s) { s.size = 200; });

  StateSnapshot snapshot;
  ASSERT_EQ(get_state(*app_, snapshot), std::nullopt);
  const std::string text = state_snapshot_value(snapshot);
  // Compared as text, which pins down the order of the members and the compact form. The keys of
  // behavior come out sorted, so b, a is written as a, b. "broken" does not load and is in neither
  // pets nor custom.
  EXPECT_EQ(text,
            "{\"pets\":[{\"id\":\"kit\",\"displayName\":\"Kit\",\"description\":\"\",\"spriteVersionNumber\":1,"
            "\"spritesheetPath\":\"s.png\",\"revision\":\"\",\"behavior\":{\"a\":2,\"b\":1},\"fingerprint\":\"\"},"
            "{\"id\":\"motu\",\"displayName\":\"Motu\",\"description\":\"" +
                std::string(kSampleDescEn) +
                "\",\"spriteVersionNumber\":2,\"spritesheetPath\":\"spritesheet.webp\",\"revision\":\"\","
                "\"behavior\":null,\"fingerprint\":\"\",\"wardrobe\":{\"outfits\":[{\"id\":\"moon-pajamas\","
                "\"displayName\":\"Moon Pajamas\",\"spritesheetPath\":\"outfits/moon-pajamas.webp\"}],"
                "\"schedule\":[]}}],"
                "\"settings\":" +
                settings_value(stored(), JsonForm::Compact) +
                ",\"drafts\":[],\"custom\":{"
                "\"kit\":{\"history\":{\"current\":0,\"versions\":[]},\"layer\":{\"actions\":{},\"rules\":[]}},"
                "\"motu\":{\"history\":{\"current\":0,\"versions\":[]},\"layer\":{\"actions\":{},\"rules\":[]}}}}");

  const CommandResult result = call(cmd_get_state, "get_state", json::object());
  ASSERT_TRUE(result.ok);
  // Compared as parsed values, so this checks that the command gives the same content, whatever
  // the spacing.
  EXPECT_EQ(result.value, json::parse(text));

  state_->poisoned = true;
  EXPECT_EQ(call(cmd_get_state, "get_state", json::object()).value, kPoisonedLock);
  state_->poisoned = false;
}

// ---- Images by pet id ----

class LibraryAssets : public Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    // Static, so the images are drawn and encoded once for the whole run and not again for each
    // test.
    static const std::string sheet = png_of(drawn_sheet(1));
    static const std::string strip = png_of(drawn_strip(16));
    add_pet("kit", R"({"id": "kit", "displayName": "Kit", "spritesheetPath": "sheet.png", "sleepStrip": "sleep.png",
                       "wardrobe": {"outfits": [{"id": "hat", "displayName": "Hat",
                                                 "spritesheetPath": "outfits/hat.png"}]}})");
    write(data_ / "pets/kit/sheet.png", sheet);
    write(data_ / "pets/kit/sleep.png", strip);
    // "hat" has the same bytes as the pet's own sheet, so comparing contents cannot tell the two
    // looks apart. It has no sleep strip of its own.
    write(data_ / "pets/kit/outfits/hat.png", sheet);
  }

  CommandResult sprite(const json& args) { return call(cmd_read_sprite, "read_sprite", args); }
};

TEST_F(LibraryAssets, SpriteAnswersTheLookThatWasAskedFor) {
  const CommandResult base = sprite({{"id", "kit"}});
  ASSERT_TRUE(base.ok) << base.value;
  EXPECT_TRUE(base.value.get<std::string>().starts_with("data:image/png;base64,"));
  // "default" names the pet's own look, and a null sleep counts like an absent one, so both give
  // the plain sheet again.
  EXPECT_EQ(sprite({{"id", "kit"}, {"outfit", "default"}}).value, base.value);
  EXPECT_EQ(sprite({{"id", "kit"}, {"sleep", nullptr}}).value, base.value);

  const CommandResult sleep = sprite({{"id", "kit"}, {"sleep", true}});
  ASSERT_TRUE(sleep.ok);
  EXPECT_NE(sleep.value, base.value);
  // A look without a strip of its own sleeps with the pet's; asking for its
  // sheet needs the outfit.
  EXPECT_EQ(sprite({{"id", "kit"}, {"sleep", true}, {"outfit", "cape"}}).value, sleep.value);
  EXPECT_EQ(sprite({{"id", "kit"}, {"outfit", "cape"}}).value, "Unknown wardrobe outfit: cape");
  EXPECT_TRUE(sprite({{"id", "kit"}, {"outfit", "hat"}}).ok);
  EXPECT_EQ(sprite({{"id", "../kit"}}).value, "Invalid pet ID");
}

TEST_F(LibraryAssets, AssetsAndThumbnailsComeFromInsideThePetFolder) {
  // pet.json does exist in this folder, so the refusal is about what may be read as an asset and
  // not about a missing file.
  EXPECT_EQ(call(cmd_read_pet_asset, "read_pet_asset", {{"petId", "kit"}, {"path", "pet.json"}}).value,
            "Asset paths must be inside the pet package");
  EXPECT_TRUE(call(cmd_read_pet_asset, "read_pet_asset", {{"petId", "kit"}, {"path", "sleep.png"}}).ok);

  const CommandResult thumbnail = call(cmd_read_pet_thumbnail, "read_pet_thumbnail", {{"id", "kit"}});
  ASSERT_TRUE(thumbnail.ok) << thumbnail.value;
  // The fixture writes no thumbnail, so the file was made by the read itself and stored in the
  // pet's folder.
  EXPECT_TRUE(fs::exists(thumbnail_file_name(data_ / "pets/kit", "sheet.png")));
  EXPECT_EQ(call(cmd_read_outfit_thumbnail, "read_outfit_thumbnail", {{"petId", "kit"}, {"outfitId", ""}}).value,
            thumbnail.value);
  EXPECT_TRUE(
      call(cmd_read_outfit_thumbnail, "read_outfit_thumbnail", {{"petId", "kit"}, {"outfitId", "hat"}}).ok);
  EXPECT_TRUE(fs::exists(outfit_thumbnail_file_name(data_ / "pets/kit", "outfits/hat.png")));

  // A declared file that is a link to elsewhere is not read.
  fs::rename(data_ / "pets/kit/sheet.png", root_ / "sheet.png");
  // The link leads to the very sheet that was read before, so only its being a link out of the
  // folder can cause the refusal.
  fs::create_symlink(root_ / "sheet.png", data_ / "pets/kit/sheet.png");
  EXPECT_EQ(sprite({{"id", "kit"}}).value, "An asset path points outside the pet package");
}

// ---- First run ----

TEST_F(Library, FirstRunMakesTheFirstListedPetActiveAndShown) {
  // The choice goes by the listing, which puts Amy before Zoe and leaves out the broken pet, not
  // by the order in which the pets were added.
  add_pet("b", minimal_pet_text("b", "Zoe"));
  add_pet("a", minimal_pet_text("a", "Amy"));
  add_pet("broken", "{");
  ASSERT_EQ(ensure_settings_file(data_), std::nullopt);
  // ensure_settings_file is given only the folder and not the app, so the result is read from the
  // file and not from the fixture's state.
  const Settings first = read_settings_file(data_);
  EXPECT_EQ(first.activeId, "a");
  EXPECT_TRUE(first.visible);
}

}  // namespace
}  // namespace tovel
