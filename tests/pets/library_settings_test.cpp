// Saving the settings as the hub's page sends them: what is normalised, kept
// and refused, and how a failure to write is told.
#include "pets/library.hpp"

#include "core/settings_fixture.hpp"
#include "pets/pet_fixtures.hpp"
#include "shell/nesto_window.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using fixtures::read;
using fixtures::SettingsStore;

// The settings' state beside an open, ready hub, whose page saves them.
class SettingsSave : public SettingsStore {
 protected:
  // Adds the hub's state and then its window under the label "nesto". The check of the
  // settings-error event relies on this window being there.
  void add_before_state() override {
    app_->manage<Nesto>();
    WindowConfig hub;
    hub.label = "nesto";
    ASSERT_EQ(create_window(hub), std::nullopt);
  }

  // Goes through the command handler, so the reading of the arguments and the reply are tested
  // too, which a direct call of update_settings would leave out.
  CommandResult save(const json& settings) { return call(cmd_save_settings, "save_settings", json{{"settings", settings}}); }
};

TEST_F(SettingsSave, FailedWriteKeepsOldRecordAndFileAndReportsIt) {
  const Settings before = stored();
  const std::string old_bytes = read(settings_path(data_));

  // The disk refuses the bytes: the old file stays whole.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG, error 27 on Linux, instead of
  // ending the test process.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tiny = saved;
  // Only the soft limit is lowered, because a process without privileges could not raise its hard
  // limit again.
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const auto too_large = update_settings(*state_, [](Settings& s) { s.visible = true; });
  // The limit and the signal are put back before the outcome is checked: a failing ASSERT leaves
  // the test and would keep the limit on for the rest of the process.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_TRUE(too_large);
  EXPECT_NE(too_large->find("File too large (os error 27)"), std::string::npos) << *too_large;
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(read(settings_path(data_)), old_bytes);
  EXPECT_TRUE(leftovers().empty());

  // The target cannot be replaced.
  fs::remove(settings_path(data_));
  // A file cannot be renamed over a directory, so here the temporary file is written but the last
  // step fails.
  fs::create_directory(settings_path(data_));
  const auto blocked = update_settings(*state_, [](Settings& s) { s.visible = true; });
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(blocked->starts_with("failed to persist temporary file: ")) << *blocked;
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(fs::is_directory(settings_path(data_)));
  EXPECT_TRUE(leftovers().empty());

  // Drops what was sent earlier, so the single event counted below belongs to this call.
  headless::clear_events();
  emit_settings_error(*app_, *blocked);
  const auto events = headless::events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "*");  // the hub is open and ready: sent at once, to every window
  EXPECT_EQ(events[0].event, "settings-error");
  EXPECT_EQ(events[0].payload, "Couldn't save the settings: " + *blocked);
}

TEST_F(SettingsSave, BrokenMutexFailsEveryLaterOperation) {
  // The exception passes through update_settings to the caller and leaves the state poisoned. From
  // then on even the calls that only read answer with kPoisonedLock.
  EXPECT_THROW(update_settings(*state_, [](Settings&) { throw std::runtime_error("boom"); }), std::runtime_error);
  Settings copy;
  EXPECT_EQ(copy_settings(*state_, copy), kPoisonedLock);
  EXPECT_EQ(update_settings(*state_, [](Settings& s) { s.paused = true; }), kPoisonedLock);
  EXPECT_EQ(call(cmd_get_settings, "get_settings", json::object()).value, kPoisonedLock);
  const CommandResult saved = save(json::object());
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.value, kPoisonedLock);
}

TEST_F(SettingsSave, SaveNormalisesWhatThePageSent) {
  auto cards = [](std::initializer_list<const char*> ids) {
    json list = json::array();
    for (const char* id : ids) list.push_back(json{{"id", id}});
    return list;
  };
  // given is the record the page sends, key the one member looked at afterwards, and stored the
  // value expected there.
  struct Case {
    json given;
    const char* key;
    json stored;
  };
  // Unknown names fall back to a default, and cards lose repeats and unknown ids: usage, today,
  // usage, weather becomes usage, today. An empty card list stays empty, while an absent one is
  // stored as null. A size of 1000 is cut to 280, but one below 80 is refused, as
  // RefusedSaveChangesNothing shows.
  const Case cases[] = {
      {{{"theme", "Night"}}, "theme", "system"},
      {{{"theme", "clock"}}, "theme", "clock"},
      {{{"skin", "dark"}}, "skin", "native"},
      {{{"skin", "nesto"}}, "skin", "nesto"},
      {{{"homeCards", cards({"usage", "today", "usage", "weather"})}}, "homeCards", cards({"usage", "today"})},
      {{{"homeCards", json::array()}}, "homeCards", json::array()},
      {{{"paused", true}}, "homeCards", nullptr},
      {{{"size", 80}}, "size", 80},
      {{{"size", 280}}, "size", 280},
      {{{"size", 1000}}, "size", 280},
  };
  for (const Case& c : cases) {
    const CommandResult result = save(c.given);
    ASSERT_TRUE(result.ok) << c.given << ": " << result.value;
    EXPECT_EQ(result.value, nullptr);
    EXPECT_EQ(json(settings_json(stored()))[c.key], c.stored) << c.given;
    EXPECT_EQ(on_disk(), stored());
  }
  // Absent members take their defaults.
  ASSERT_TRUE(save({{"paused", true}}).ok);
  // paused was set by the save just before, so an empty record turning it off shows that absent
  // members are reset and not left as they were.
  ASSERT_TRUE(save(json::object()).ok);
  EXPECT_FALSE(stored().paused);
}

TEST_F(SettingsSave, SaveKeepsThePlaceAndThePerPetChoices) {
  const Settings before = stored();
  json page = json(settings_json(before));
  // The place and the three per-pet choices sent here must be ignored in favour of the stored
  // ones; visible and behaviors, set after them, are taken over.
  page["position"] = {500, 600};
  page["positionScale"] = 2.0;
  page["petHorizontalFlip"] = json::object();
  page["petActivityPreferences"] = {{"q", json::array()}};
  page["petWardrobePreferences"] = {{"p", {{"outfit", "other"}}}};
  page["visible"] = true;
  page["behaviors"] = {{"p", {{"napMinutes", 5}}}};
  ASSERT_TRUE(save(page).ok);

  Settings expected = before;
  expected.visible = true;
  expected.behaviors["p"] = json{{"napMinutes", 5}};
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(on_disk(), expected);
}

TEST_F(SettingsSave, RefusedSaveChangesNothing) {
  const Settings before = stored();
  const std::string old_bytes = read(settings_path(data_));
  // pet.json is made a directory, so "q" fails with error 21, while "ghost" has no folder at all
  // and fails with error 2.
  fs::create_directories(data_ / "pets" / "q" / "pet.json");

  const std::pair<json, std::string> cases[] = {
      {{{"size", 79}}, "Pet size must be between 80 and 280"},
      {{{"size", 0}}, "Pet size must be between 80 and 280"},
      {{{"activeId", "../x"}}, "Invalid pet ID"},
      {{{"activeId", ""}}, "Invalid pet ID"},
      {{{"activeId", "ghost"}}, "No such file or directory (os error 2)"},
      {{{"activeId", "q"}}, "Is a directory (os error 21)"},
      {{{"visible", "yes"}},
       "invalid args `settings` for command `save_settings`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& [given, text] : cases) {
    const CommandResult result = save(given);
    EXPECT_FALSE(result.ok) << given;
    EXPECT_EQ(result.value, text) << given;
    EXPECT_EQ(stored(), before) << given;
    EXPECT_EQ(read(settings_path(data_)), old_bytes) << given;
  }

  // A pet that loads can be made active.
  fixtures::install_test_pet(data_, "p");
  ASSERT_TRUE(save({{"activeId", "p"}, {"visible", true}}).ok);
  EXPECT_EQ(stored().activeId, "p");
}

TEST_F(SettingsSave, SaveFailureFromTheDiskIsTheReply) {
  fs::remove(settings_path(data_));
  fs::create_directory(settings_path(data_));
  const Settings before = stored();
  const CommandResult result = save({{"paused", true}});
  EXPECT_FALSE(result.ok);
  // The reply is the error as the save gives it, without the "Couldn't save the settings" prefix
  // that the settings-error event carries.
  EXPECT_TRUE(result.value.get<std::string>().starts_with("failed to persist temporary file: ")) << result.value;
  EXPECT_EQ(stored(), before);
}

}  // namespace
}  // namespace tovel
