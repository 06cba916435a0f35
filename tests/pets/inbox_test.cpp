#include "pets/inbox.hpp"

#include "app/app_setup.hpp"
#include "brain/companion.hpp"
#include "chat/tips.hpp"
#include "pets/housekeeping.hpp"
#include "core/json_io.hpp"
#include "shell/hub_fixtures.hpp"
#include "shell/nesto_window.hpp"
#include "pets/pet_fixtures.hpp"
#include "core/settings.hpp"
#include "pets/sprite_fixtures.hpp"
#include "test_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

std::string pet_text(const std::string& id, const std::string& name) {
  return json{{"id", id}, {"displayName", name}, {"spritesheetPath", "sheet.png"}, {"spriteVersionNumber", 1}}
      .dump();
}

// Sets the entry's modification time `age` into the past (negative: ahead).
void age_entry(const fs::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto since = when.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = secs.count();
  times[0].tv_nsec = times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool exists_entry(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A data folder with an inbox, a hidden pet window, the settings and the hub.
class Inbox : public EnglishTest {
 protected:
  void SetUp() override {
    EnglishTest::SetUp();
    root_ = dir_.path();
    data_ = root_ / "data";
    inbox_ = data_ / "inbox";
    fs::create_directories(inbox_);
    fs::create_directories(data_ / "pets");
    app_ = app_with_pet_window();
    app_->mutable_config().windows = build_app_config().windows;
    state_ = &app_->manage<State>(data_, Settings{});
    nesto_ = &app_->manage<Nesto>();
    context_ = std::make_shared<HousekeepingContext>();
    // The tips hear of the arrivals and the tools take the cards, as in the
    // program.
    context_->hooks.feature_used = tips_feature_used;
    context_->hooks.inbox = inbox_receivers();
  }
  void TearDown() override {
    headless::drain();
    app_.reset();
    headless::reset();
    EnglishTest::TearDown();
  }

  // A pet package delivery for pet `id`.
  fs::path deliver_pet(const std::string& name, const std::string& id, const std::string& display) {
    write(inbox_ / name / "pet.json", pet_text(id, display));
    write(inbox_ / name / "sheet.png", sheet_png());
    return inbox_ / name;
  }

  std::vector<InboxOutcome> pass() { return import_inbox(data_, memory_, inbox_receivers()); }

  // What the hub page got or will get once it loads.
  std::vector<std::pair<std::string, json>> hub_events() { return fixtures::hub_events(*nesto_); }

  ordered_json receipt(const std::string& name) {
    ordered_json value;
    EXPECT_EQ(parse_json(read(inbox_ / (".done-" + name + ".json")), value), std::nullopt) << name;
    return value;
  }

  TempDir dir_{"tovel-inbox"};
  fs::path root_, data_, inbox_;
  std::unique_ptr<App> app_;
  State* state_ = nullptr;
  Nesto* nesto_ = nullptr;
  std::shared_ptr<HousekeepingContext> context_;
  InboxMemory memory_;
};

TEST_F(Inbox, PetDeliveryIsInstalledActivatedAndAnnounced) {
  // outfit.json beside pet.json does not make it an outfit delivery.
  deliver_pet("cat-1", "cat", "Cat");
  write(inbox_ / "cat-1" / "outfit.json", "{}");
  ASSERT_TRUE(housekeeping_round(*app_, context_));

  EXPECT_FALSE(exists_entry(inbox_ / "cat-1"));
  EXPECT_EQ(receipt("cat-1").dump(), R"({"kind":"pet","petId":"cat","name":"Cat","updated":false})");
  EXPECT_TRUE(fs::is_regular_file(data_ / "pets" / "cat" / "pet.json"));
  Settings settings;
  ASSERT_EQ(copy_settings(*state_, settings), std::nullopt);
  EXPECT_EQ(settings.activeId, "cat");
  EXPECT_TRUE(nesto_->loading.load());  // the hub is being opened
  const std::vector<std::pair<std::string, json>> first = {{"pet-arrived", {{"name", "Cat"}, {"updated", false}}}};
  EXPECT_EQ(hub_events(), first);

  // The same pet again replaces it.
  deliver_pet("cat-2", "cat", "Cat");
  ASSERT_TRUE(housekeeping_round(*app_, context_));
  EXPECT_EQ(receipt("cat-2")["updated"], true);
  EXPECT_EQ(hub_events().back().second, json({{"name", "Cat"}, {"updated", true}}));
}

// Only a pet that is new to the library counts as the user having made one.
TEST_F(Inbox, ANewPetRecordsTheMakePetTipAndAReplacementDoesNot) {
  CompanionLoaded loaded;
  ASSERT_EQ(companion_load(data_, loaded, companion_load_steps()), std::nullopt);
  Companion& companion = app_->manage<Companion>(std::move(loaded));
  const fs::path tips = companion.brain_dir / "tips.json";
  const auto used = [&] { return json::parse(read(tips)).at("used"); };

  deliver_pet("cat-1", "cat", "Cat");
  ASSERT_TRUE(housekeeping_round(*app_, context_));
  EXPECT_EQ(used(), json::array({"make-pet"}));

  write(tips, R"({"used": []})");
  deliver_pet("cat-2", "cat", "Cat");
  ASSERT_TRUE(housekeeping_round(*app_, context_));
  EXPECT_EQ(used(), json::array());
}

TEST_F(Inbox, OutfitDeliveryIsAddedToItsPet) {
  deliver_pet("kit-1", "kit", "Kit");
  ASSERT_EQ(pass().size(), 1u);
  const fs::path outfit = inbox_ / "outfit-kit-winter-1";
  write(outfit / "outfit.json",
        json{{"petId", "kit"},
             {"outfit", {{"id", "winter"}, {"displayName", "Winter"}, {"spritesheetPath", "outfits/winter.png"}}}}
            .dump());
  write(outfit / "outfits" / "winter.png", sheet_png());
  ASSERT_TRUE(housekeeping_round(*app_, context_));

  EXPECT_FALSE(exists_entry(outfit));
  EXPECT_EQ(receipt("outfit-kit-winter-1").dump(),
            R"({"kind":"outfit","petId":"kit","outfitId":"winter","displayName":"Winter","updated":false})");
  EXPECT_TRUE(fs::is_regular_file(data_ / "pets" / "kit" / "outfits" / "winter.png"));
  ASSERT_FALSE(hub_events().empty());
  EXPECT_EQ(hub_events().back(),
            (std::pair<std::string, json>{"pet-arrived",
                                          {{"name", "Winter"},
                                           {"updated", false},
                                           {"petId", "kit"},
                                           {"outfitId", "winter"},
                                           {"kind", "outfit"}}}));
}

// Each refused delivery is moved aside with its reason in error.txt, the
// delivered files kept, and nothing installed.
TEST_F(Inbox, RefusedDeliveriesLandInTheirFailureFolders) {
  const fs::path outside = root_ / "outside";
  write(outside / "secret.png", sheet_png());
  const auto pet_with = [this](const std::string& name, const std::string& text) {
    write(inbox_ / name / "pet.json", text);
  };
  std::string deep = "deep";
  for (int i = 0; i < 20; ++i) deep += "/d";

  const struct {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string message;  // a prefix of the reason
  } cases[] = {
      {"empty", [](const fs::path& p) { fs::create_directories(p); },
       "Unknown package: it should contain pet.json (a pet) or teaching.json (a new action)"},
      {"bad-json", [&](const fs::path&) { pet_with("bad-json", "{"); }, "pet.json isn't valid JSON"},
      {"not-utf8", [&](const fs::path&) { pet_with("not-utf8", "{\"id\":\"\xff\"}"); }, "pet.json isn't valid JSON"},
      {"too-deep-json", [&](const fs::path&) { pet_with("too-deep-json", std::string(100000, '[')); },
       "pet.json isn't valid JSON"},
      {"wrong-type", [&](const fs::path&) { pet_with("wrong-type", R"({"id": 5})"); },
       "The pet description is malformed: invalid type: integer `5`, expected a string"},
      {"array", [&](const fs::path&) { pet_with("array", "[1]"); }, "The pet description is malformed: "},
      {"huge", [&](const fs::path&) { pet_with("huge", std::string(131'073, ' ')); },
       "The file is over the size limit"},
      {"no-sheet", [&](const fs::path&) { pet_with("no-sheet", pet_text("cat", "Cat")); },
       "The package has no file sheet.png"},
      {"outfit-garbage", [](const fs::path& p) { write(p / "outfit.json", "[]"); }, "outfit.json invalid: "},
      {"outfit-no-pet",
       [](const fs::path& p) {
         write(p / "outfit.json", R"({"petId":"ghost","outfit":{"id":"a","spritesheetPath":"outfits/a.png"}})");
       },
       "No such file or directory (os error 2)"},
      {"teaching", [](const fs::path& p) { write(p / "teaching.json", "{}"); },
       "teaching.json is malformed: missing field `kind`"},
      {"tool-card",
       [&](const fs::path& p) {
         write(p / "tool.json", "{}");
         pet_with("tool-card", pet_text("cat", "Cat"));  // the tool card wins
       },
       "Invalid tool card delivery ID"},
      {"tool-\xff", [](const fs::path& p) { write(p / "tool.json", "{}"); },
       "The delivery's folder name isn't a valid delivery number"},
      // A pipe where the sheet should be would block any reader for good.
      {"fifo",
       [&](const fs::path& p) {
         pet_with("fifo", pet_text("cat", "Cat"));
         ASSERT_EQ(::mkfifo((p / "sheet.png").c_str(), 0600), 0);
       },
       "A delivery may hold only ordinary files and folders"},
      {"link-out",
       [&](const fs::path& p) {
         pet_with("link-out", pet_text("cat", "Cat"));
         fs::create_symlink(outside / "secret.png", p / "sheet.png");
       },
       "The inbox doesn't accept symbolic links"},
      {"link-in",
       [](const fs::path& p) {
         write(p / "real.json", pet_text("cat", "Cat"));
         write(p / "sheet.png", sheet_png());
         fs::create_symlink("real.json", p / "pet.json");
       },
       "The inbox doesn't accept symbolic links"},
      {"deep", [&](const fs::path& p) { fs::create_directories(p.parent_path() / deep); },
       "The delivery holds too many files or folder levels"},
  };
  for (const auto& c : cases) c.make(inbox_ / c.name);
  // An earlier refusal of the same name is replaced whole.
  write(inbox_ / ".failed-empty" / "error.txt", "old reason");
  write(inbox_ / ".failed-empty" / "stale", "x");

  const std::vector<InboxOutcome> outcomes = pass();
  EXPECT_EQ(outcomes.size(), std::size(cases));
  for (const auto& c : cases) {
    const std::string failed = ".failed-" + (c.name == "tool-\xff" ? std::string("tool-\uFFFD") : c.name);
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(exists_entry(inbox_ / c.name));
    const std::string reason = read(inbox_ / failed / "error.txt");
    EXPECT_TRUE(reason.starts_with(c.message)) << reason;
    const bool reported = std::any_of(outcomes.begin(), outcomes.end(), [&](const InboxOutcome& o) {
      const auto* refused = std::get_if<DeliveryRefused>(&o);
      return refused && refused->message == reason;
    });
    EXPECT_TRUE(reported);
  }
  EXPECT_FALSE(exists_entry(inbox_ / ".failed-empty" / "stale"));
  EXPECT_TRUE(fs::is_symlink(inbox_ / ".failed-link-out" / "sheet.png"));
  EXPECT_EQ(read(outside / "secret.png"), sheet_png());
  EXPECT_TRUE(fs::is_empty(data_ / "pets"));
  EXPECT_TRUE(pass().empty());  // failure folders are never retried
}

TEST_F(Inbox, DeliveryThatIsALinkIsRefusedWithoutFollowingIt) {
  const fs::path elsewhere = root_ / "elsewhere";
  write(elsewhere / "pet.json", pet_text("cat", "Cat"));
  write(elsewhere / "sheet.png", sheet_png());
  fs::create_symlink(elsewhere, inbox_ / "linked");
  // Entries that are not folders are nobody's delivery.
  fs::create_symlink(elsewhere / "pet.json", inbox_ / "file-link");
  write(inbox_ / "plain-file", "x");

  const std::vector<InboxOutcome> outcomes = pass();
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<DeliveryRefused>(outcomes[0]));
  EXPECT_EQ(std::get<DeliveryRefused>(outcomes[0]).message, "The inbox doesn't accept symbolic links");
  EXPECT_TRUE(fs::is_symlink(inbox_ / ".failed-linked"));
  EXPECT_FALSE(exists_entry(elsewhere / "error.txt"));
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "pet.json"));
  EXPECT_TRUE(fs::is_empty(data_ / "pets"));
  EXPECT_TRUE(fs::is_symlink(inbox_ / "file-link"));
  EXPECT_EQ(read(inbox_ / "plain-file"), "x");
}

// A failure folder name longer than the file system allows: the refusal
// cannot be moved aside.
TEST_F(Inbox, DeliveryThatCannotBeMovedAsideIsReportedOnce) {
  ASSERT_EQ(create_window(build_app_config().windows[0]), std::nullopt);  // a hub already open
  const std::string name(250, 'a');
  fs::create_directories(inbox_ / name);
  ASSERT_TRUE(housekeeping_round(*app_, context_));
  EXPECT_EQ(nesto_->generation.load(), 0u);  // a refusal does not open the hub itself
  const auto failed_events = [this] {
    int count = 0;
    for (const auto& [event, payload] : hub_events()) count += event == "draft-failed";
    return count;
  };
  EXPECT_EQ(failed_events(), 1);
  EXPECT_TRUE(exists_entry(inbox_ / name));

  ASSERT_TRUE(housekeeping_round(*app_, context_));
  ASSERT_TRUE(housekeeping_round(*app_, context_));
  EXPECT_EQ(failed_events(), 1);

  // Once the folder changes it is a new delivery, answered again.
  write(inbox_ / name / "pet.json", "{");
  ASSERT_EQ(pass().size(), 1u);
  EXPECT_TRUE(pass().empty());
}

TEST_F(Inbox, LeftoversGoAfterADay) {
  using namespace std::chrono_literals;
  const fs::path target = root_ / "kept";
  write(target / "file", "x");
  write(inbox_ / ".tmp-old" / "inner" / "file", "x");
  age_entry(inbox_ / ".tmp-old", 24h);
  write(inbox_ / ".tmp-recent" / "file", "x");
  age_entry(inbox_ / ".tmp-recent", 23h);
  write(inbox_ / ".done-x.json", "{}");
  age_entry(inbox_ / ".done-x.json", 25h);
  write(inbox_ / ".decision-tool-1.json", "{}");
  age_entry(inbox_ / ".decision-tool-1.json", 25h);
  fs::create_symlink(target, inbox_ / ".failed-link");
  age_entry(inbox_ / ".failed-link", 25h);
  write(inbox_ / ".tmp-ahead" / "file", "x");
  age_entry(inbox_ / ".tmp-ahead", -48h);
  write(inbox_ / ".other", "x");
  age_entry(inbox_ / ".other", 1000h);

  EXPECT_TRUE(pass().empty());
  EXPECT_FALSE(exists_entry(inbox_ / ".tmp-old"));
  EXPECT_FALSE(exists_entry(inbox_ / ".done-x.json"));
  EXPECT_FALSE(exists_entry(inbox_ / ".decision-tool-1.json"));
  EXPECT_FALSE(exists_entry(inbox_ / ".failed-link"));
  EXPECT_EQ(read(target / "file"), "x");  // removed as a link, not followed
  EXPECT_TRUE(exists_entry(inbox_ / ".tmp-recent" / "file"));
  EXPECT_TRUE(exists_entry(inbox_ / ".tmp-ahead" / "file"));
  EXPECT_TRUE(exists_entry(inbox_ / ".other"));
}

TEST_F(Inbox, MissingOrLinkedInboxIsAnEmptyPass) {
  fs::remove_all(inbox_);
  EXPECT_TRUE(pass().empty());
  EXPECT_FALSE(exists_entry(inbox_));

  const fs::path real = root_ / "real-inbox";
  fs::create_directories(real);
  deliver_pet("cat-1", "cat", "Cat");
  fs::rename(inbox_ / "cat-1", real / "cat-1");
  fs::remove(inbox_);
  fs::create_symlink(real, inbox_);
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(exists_entry(real / "cat-1" / "pet.json"));
}

TEST_F(Inbox, FailedSettingsSaveReportsInsteadOfAnnouncing) {
  fs::create_directories(data_ / "settings.json" / "in-the-way");
  deliver_pet("cat-1", "cat", "Cat");
  ASSERT_TRUE(housekeeping_round(*app_, context_));

  EXPECT_TRUE(fs::is_regular_file(data_ / "pets" / "cat" / "pet.json"));
  const auto events = hub_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "settings-error");
  EXPECT_TRUE(events[0].second.get<std::string>().starts_with("Couldn't save the settings: "));
}

TEST_F(Inbox, RoundPostsThePositionCheckAndEndsWithoutState) {
  ASSERT_TRUE(housekeeping_round(*app_, context_));
  headless::drain();  // the posted re-check runs on the main thread
  EXPECT_FALSE(context_->last_seen.monitors.empty());

  auto bare = std::make_unique<App>(AppConfig{});
  EXPECT_FALSE(housekeeping_round(*bare, context_));
  context_->request_stop();
  EXPECT_FALSE(housekeeping_round(*app_, context_));
}

}  // namespace
}  // namespace tovel
