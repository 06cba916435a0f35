#include "app/command_table.hpp"

#include "brain/companion_fixture.hpp"
#include "pets/pet_fixtures.hpp"
#include "core/settings.hpp"
#include "platform/shell_headless.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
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

// One family of writing commands: a call that sets one of two values, the
// file it is kept in and the event that tells the pages.
struct Family {
  std::string command;
  std::function<json(bool second)> body;
  std::function<fs::path(const fs::path& data_dir, const fs::path& brain_dir)> file;
  json::json_pointer stored;  // where the value sits in the file
  std::string event;
  json::json_pointer told;  // where it sits in the event
  std::function<json(bool second)> value;
};

// The real command table behind the program's own hook, with the dressed
// pet "kit", a hidden pet window and the assistant's
// settings, as the hub's pages reach them.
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
    app_.set_command_hook(route_command);
  }

  // Sends the two calls one after the other without waiting, as a page that
  // does not queue its calls does, and runs main-thread work until both are
  // answered. The replies' failures, if any.
  std::vector<std::string> send_pair(const std::string& command, const json& first, const json& second) {
    std::mutex mutex;
    std::vector<std::string> failures;
    int answered = 0;
    for (const json* body : {&first, &second}) {
      app_.deliver_command(Invocation{command, *body, "nesto", [&](bool ok, json value) {
                                        std::lock_guard lock(mutex);
                                        ++answered;
                                        if (!ok) failures.push_back(value.dump());
                                      }});
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      headless::drain();
      {
        std::lock_guard lock(mutex);
        if (answered == 2) return failures;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << command << ": no reply";
        // The replies still to come write to this frame.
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

// Calls of one command family sent back to back end with the later one's
// value, in the file and in what the pages were told last, round after round.
TEST_F(CommandOrder, TheLastCallSentWins) {
  const auto pets_settings = [](const fs::path& data, const fs::path&) { return settings_path(data); };
  const auto brain_file = [](const char* name) {
    return [name](const fs::path&, const fs::path& brain) { return brain / name; };
  };
  const std::vector<Family> families = {
      {"set_pet_flip", [](bool second) { return json{{"petId", "kit"}, {"flipped", second}}; }, pets_settings,
       "/petHorizontalFlip/kit"_json_pointer, "library-changed", "/settings/petHorizontalFlip/kit"_json_pointer,
       [](bool second) { return second ? json(true) : json(); }},
      {"set_pet_wardrobe_pref",
       [](bool second) { return json{{"petId", "kit"}, {"preference", {{"outfit", second ? "summer" : "winter"}}}}; },
       pets_settings, "/petWardrobePreferences/kit/outfit"_json_pointer, "library-changed",
       "/settings/petWardrobePreferences/kit/outfit"_json_pointer,
       [](bool second) { return json(second ? "summer" : "winter"); }},
      {"set_pet_activity_pref",
       [](bool second) { return json{{"petId", "kit"}, {"enabled", {second ? "jump" : "wave"}}}; }, pets_settings,
       "/petActivityPreferences/kit"_json_pointer, "library-changed",
       "/settings/petActivityPreferences/kit"_json_pointer,
       [](bool second) { return json::array({second ? "jump" : "wave"}); }},
      {"set_voice_enabled", [](bool second) { return json{{"on", second}}; }, brain_file("voice.json"),
       "/enabled"_json_pointer, "voice-changed", "/enabled"_json_pointer, [](bool second) { return json(second); }},
      {"set_translation_partner", [](bool second) { return json{{"target", second ? "ja" : "fr"}}; },
       brain_file("settings.json"), "/translationTarget"_json_pointer, "companion-settings",
       "/translationTarget"_json_pointer, [](bool second) { return json(second ? "ja" : "fr"); }},
  };
  constexpr int kRounds = 100;
  for (const Family& family : families) {
    int stale_files = 0, stale_pages = 0;
    for (int round = 0; round < kRounds; ++round) {
      // Every other round sends the two values the other way round, so a
      // value left from the round before cannot pass for this one's.
      const bool later = round % 2 == 0;
      headless::clear_events();
      const std::vector<std::string> failures =
          send_pair(family.command, family.body(!later), family.body(later));
      ASSERT_TRUE(failures.empty()) << family.command << ": " << failures.front();
      const json expected = family.value(later);
      if (at(json::parse(fixtures::read(family.file(data_dir(), brain_dir()))), family.stored) != expected) ++stale_files;
      if (at(last_told(family.event), family.told) != expected) ++stale_pages;
    }
    EXPECT_EQ(stale_files, 0) << family.command << ": rounds whose file kept the earlier call";
    EXPECT_EQ(stale_pages, 0) << family.command << ": rounds whose pages were told the earlier call last";
  }
}

}  // namespace
}  // namespace tovel
