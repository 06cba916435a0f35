#include "app/command_table.hpp"

#include "brain/companion_fixture.hpp"
#include "core/settings.hpp"
#include "pets/pet_fixtures.hpp"
#include "platform/native_helper.h"
#include "platform/shell_headless.hpp"
#include "reminders/reminders.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using companion_test::CompanionFixture;

// One family of writing commands: a pair of calls that set one of two
// values, where the value is kept and the event that tells the pages of it.
struct Family {
  std::string command;  // the first call's
  std::string then;     // the second call's, when another row of the same family
  std::function<json(bool second)> body;
  std::function<json()> stored;
  std::string event;  // none: the pages learn it from the reply alone
  std::function<json(const json& payload)> told;  // the value as the event gives it
  std::function<json(bool second)> value;
  // The second call's arguments, when they are not the first call's form.
  std::function<json(bool second)> then_body = nullptr;
  // The second call is sent once the first call's value is kept, before the
  // page has heard the answer: a page's old view arriving after the change.
  bool then_once_kept = false;
};

// The value at `where` in an event's payload, null when it is not there.
std::function<json(const json&)> told_at(json::json_pointer where) {
  return [where](const json& payload) { return payload.contains(where) ? payload.at(where) : json(); };
}

// The real command table behind the program's own hook, as the pages reach
// it: the dressed pet "kit" as the active pet, its hidden window, the
// assistant's settings and the test backend's clipboard.
class CommandOrder : public CompanionFixture {
 protected:
  void SetUp() override {
    CompanionFixture::SetUp();
    companion_with(companion_settings_default());
    fixtures::install_dressed_pet(data_dir());
    WindowConfig pet;
    pet.label = "pet";
    pet.url = "index.html?pet";
    pet.visible = false;
    ASSERT_EQ(create_window(pet), std::nullopt);
    ASSERT_EQ(update_settings(app_.state<State>(), [](Settings& s) { s.activeId = "kit"; }), std::nullopt);
    headless::native_reset();
    app_.set_command_hook(route_command);
  }
  void TearDown() override {
    headless::native_reset();
    CompanionFixture::TearDown();
  }

  json file_at(const fs::path& file, const json::json_pointer& where) {
    return at(json::parse(fixtures::read(file)), where);
  }

  // Sends the two calls one after the other without waiting for a reply, as
  // a page that does not queue its calls does, the second once `ready` holds
  // when given, and runs main-thread work until both are answered. The
  // replies' failures, if any.
  std::vector<std::string> send_pair(const std::string& command, const json& first, const std::string& then,
                                     const json& second, const std::function<bool()>& ready = nullptr) {
    std::mutex mutex;
    std::vector<std::string> failures;
    int answered = 0;
    const auto send = [&](const std::string& name, const json& body) {
      app_.deliver_command(Invocation{name, body, "nesto", [&](bool ok, json value) {
                                        std::lock_guard lock(mutex);
                                        ++answered;
                                        if (!ok) failures.push_back(value.dump());
                                      }});
    };
    send(command, first);
    bool sent_second = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      if (!sent_second && (!ready || ready())) {
        send(then, second);
        sent_second = true;
      }
      headless::drain();
      {
        std::lock_guard lock(mutex);
        if (answered == 2) return failures;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        // The replies still to come would write to this frame.
        std::fprintf(stderr, "%s: no reply within 30 s\n", command.c_str());
        std::abort();
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  // The payload of the last `event` sent to every window.
  static json last_told(const std::string& event) {
    json last;
    for (const headless::EmittedEvent& sent : headless::events())
      if (sent.target == "*" && sent.event == event) last = sent.payload;
    return last;
  }

  static json at(const json& document, const json::json_pointer& where) {
    return document.contains(where) ? document.at(where) : json();
  }
};

// Two calls of one family sent back to back end with the later one's value,
// where it is kept and in what the pages were told last, round after round.
TEST_F(CommandOrder, TheLastCallSentWins) {
  const fs::path pets_settings = settings_path(data_dir());
  json reminder;
  ASSERT_EQ(reminder_create(brain_dir(), "kit", "Stretch", Schedule{Schedule::Interval{3600}}, "t:1", 1704067200000,
                            "notify", std::nullopt, std::nullopt, reminder),
            std::nullopt);
  const std::int64_t reminder_id = reminder["id"];
  const std::vector<Family> families = {
      {"set_pet_flip", "", [](bool second) { return json{{"petId", "kit"}, {"flipped", second}}; },
       [&] { return file_at(pets_settings, "/petHorizontalFlip/kit"_json_pointer); }, "library-changed",
       told_at("/settings/petHorizontalFlip/kit"_json_pointer),
       [](bool second) { return second ? json(true) : json(); }},
      {"set_pet_wardrobe_pref", "",
       [](bool second) { return json{{"petId", "kit"}, {"preference", {{"outfit", second ? "summer" : "winter"}}}}; },
       [&] { return file_at(pets_settings, "/petWardrobePreferences/kit/outfit"_json_pointer); }, "library-changed",
       told_at("/settings/petWardrobePreferences/kit/outfit"_json_pointer),
       [](bool second) { return json(second ? "summer" : "winter"); }},
      {"set_pet_activity_pref", "",
       [](bool second) { return json{{"petId", "kit"}, {"enabled", {second ? "jump" : "wave"}}}; },
       [&] { return file_at(pets_settings, "/petActivityPreferences/kit"_json_pointer); }, "library-changed",
       told_at("/settings/petActivityPreferences/kit"_json_pointer),
       [](bool second) { return json::array({second ? "jump" : "wave"}); }},
      {"set_voice_enabled", "", [](bool second) { return json{{"on", second}}; },
       [&] { return file_at(brain_dir() / "voice.json", "/enabled"_json_pointer); }, "voice-changed",
       told_at("/enabled"_json_pointer), [](bool second) { return json(second); }},
      {"set_translation_partner", "", [](bool second) { return json{{"target", second ? "ja" : "fr"}}; },
       [&] { return file_at(brain_dir() / "settings.json", "/translationTarget"_json_pointer); },
       "companion-settings", told_at("/translationTarget"_json_pointer),
       [](bool second) { return json(second ? "ja" : "fr"); }},
      {"manage_reminder", "",
       [&](bool second) { return json{{"petId", "kit"}, {"id", reminder_id}, {"action", second ? "pause" : "resume"}}; },
       [&] {
         json rows;
         EXPECT_EQ(query_reminders(brain_dir(), rows), std::nullopt);
         return rows.at(0).at("paused");
       },
       "", nullptr, [](bool second) { return json(second); }},
      // Two rows that write the system clipboard, one after the other.
      {"clip_copy_text", "copy_translation", [](bool second) { return json{{"text", second ? "later" : "earlier"}}; },
       [] { return json(headless::native_clipboard().text.value_or("")); }, "", nullptr,
       [](bool second) { return json(second ? "later" : "earlier"); }},
      // The voice section saves its form, with the switch it showed, after
      // the switch's own call has written but before its answer came: the
      // switch's value stays.
      {"set_voice_enabled", "save_voice", [](bool second) { return json{{"on", second}}; },
       [&] { return file_at(brain_dir() / "voice.json", "/enabled"_json_pointer); }, "voice-changed",
       told_at("/enabled"_json_pointer), [](bool second) { return json(!second); },
       [](bool second) { return json{{"voice", {{"enabled", second}, {"provider", "openai"}}}}; }, true},
      // The page's settings, a new size with the flip it showed before, saved
      // beside the flip's own call: both stay, and the pages are told both.
      {"set_pet_flip", "save_settings", [](bool second) { return json{{"petId", "kit"}, {"flipped", second}}; },
       [&] {
         const json stored = json::parse(fixtures::read(pets_settings));
         return json{at(stored, "/petHorizontalFlip/kit"_json_pointer), stored.at("size")};
       },
       "library-changed",
       [](const json& payload) {
         return json{at(payload, "/settings/petHorizontalFlip/kit"_json_pointer), at(payload, "/settings/size"_json_pointer)};
       },
       [](bool second) { return json{!second ? json(true) : json(), second ? 200 : 180}; },
       [](bool second) {
         json settings = {{"activeId", "kit"}, {"size", second ? 200 : 180}};
         if (second) settings["petHorizontalFlip"] = {{"kit", true}};
         return json{{"settings", settings}};
       }},
  };
  constexpr int kRounds = 100;
  for (const Family& family : families) {
    const std::string pair = family.command + (family.then.empty() ? "" : " then " + family.then);
    int stale_kept = 0, stale_pages = 0;
    for (int round = 0; round < kRounds; ++round) {
      // Every other round sends the two values the other way round, so a
      // value left from the round before cannot pass for this one's.
      const bool later = round % 2 == 0;
      headless::clear_events();
      const json expected = family.value(later);
      std::function<bool()> first_kept;
      if (family.then_once_kept) first_kept = [&] { return family.stored() == expected; };
      const std::vector<std::string> failures =
          send_pair(family.command, family.body(!later), family.then.empty() ? family.command : family.then,
                    family.then_body ? family.then_body(later) : family.body(later), first_kept);
      ASSERT_TRUE(failures.empty()) << pair << ": " << failures.front();
      if (family.stored() != expected) ++stale_kept;
      if (!family.event.empty() && family.told(last_told(family.event)) != expected) ++stale_pages;
    }
    EXPECT_EQ(stale_kept, 0) << pair << ": rounds that kept the earlier call";
    EXPECT_EQ(stale_pages, 0) << pair << ": rounds whose pages were told the earlier call last";
  }
}

}  // namespace
}  // namespace tovel
