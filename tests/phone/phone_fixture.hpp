// A headless application with the phone transfer's states: a companion
// folder of its own, a Downloads folder, the pet and bubble windows, and the
// interface in English.
#pragma once

#include "app/command_table.hpp"
#include "brain/companion.hpp"
#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "core/dispatch.hpp"
#include "core/file_identity.hpp"
#include "core/locale.hpp"
#include "core/settings.hpp"
#include "pets/pet_fixtures.hpp"
#include "phone/settings.hpp"
#include "phone/state.hpp"
#include "platform/paths.hpp"
#include "platform/shell_headless.hpp"
#include "platform/shell_open.hpp"
#include "shell/permissions.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tovel::phone_test {

// The held-files source of a file drop that holds these paths, each as the
// file it names now.
inline std::vector<HeldFile> held_now(const std::vector<std::string>& paths) {
  std::vector<HeldFile> out;
  for (const std::string& path : paths) out.push_back({path, file_identity(path)});
  return out;
}

class PhoneFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = fixtures::app_with_pet_window();
    app_->mutable_config().windows.push_back(bubble_window_config());
    std::filesystem::create_directories(brain());
    CompanionLoaded loaded;
    loaded.brain_dir = brain();
    app_->manage<Companion>(std::move(loaded));
    fixtures::install_test_pet(dir_.path() / "data", "Mochi");
    Settings settings;
    settings.activeId = "Mochi";
    app_->manage<State>(dir_.path() / "data", settings);
    app_->manage<Chat>();
    app_->manage<Phone>();
    app_->manage<Permissions>().folder = companion_folder;
    app_->set_command_hook(invoke_dispatch);
    headless::set_downloads_folder(dir_.path() / "Downloads");
    headless::reset_shell_open();
    saved_lang_ = locale_current_id();
    locale_apply("en");
  }
  void TearDown() override {
    locale_apply(saved_lang_);
    headless::set_downloads_folder(std::nullopt);
    headless::reset_shell_open();
    headless::reset();
  }

  std::filesystem::path brain() const { return dir_.path() / "brain"; }
  std::filesystem::path phone_json() const { return brain() / "phone.json"; }
  std::filesystem::path received() const { return dir_.path() / "Downloads" / "Tovel"; }
  PhoneSettings stored() const { return phone_settings_from_file(phone_json()); }
  Phone& phone() { return app_->state<Phone>(); }

  // The payloads of `event` sent to `target` ("*": every window), in order.
  static std::vector<json> sent(const std::string& target, const std::string& event) {
    std::vector<json> out;
    for (const headless::EmittedEvent& e : headless::events())
      if (e.target == target && e.event == event) out.push_back(e.payload);
    return out;
  }

  // Runs `work` on another thread while this one serves the main-thread work
  // it waits for, as the shell's loop would.
  template <class Work>
  auto off_main(Work work) {
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) headless::drain();
    return future.get();
  }

  fixtures::TempDir dir_{"tovel-phone"};
  std::unique_ptr<App> app_;
  std::string saved_lang_;
};

}  // namespace tovel::phone_test
