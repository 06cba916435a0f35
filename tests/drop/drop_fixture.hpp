// A headless application with a pet window, the settings, and a file drop
// set up in a data folder of its own; $TMPDIR points into the same folder so
// that the test decides what is a temporary place.
#pragma once

#include "core/settings.hpp"
#include "drop/geometry.hpp"
#include "drop/state.hpp"
#include "pets/pet_fixtures.hpp"
#include "phone/outbox.hpp"
#include "platform/display.hpp"
#include "platform/shell_headless.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovel::drop_test {

class DropFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = fixtures::app_with_pet_window();
    app_->mutable_config().identifier = "app.tovel.desktop";
    std::filesystem::create_directories(tmp());
    std::filesystem::create_directories(home());
    saved_tmp_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    saved_cache_ = std::getenv("XDG_CACHE_HOME") ? std::optional<std::string>(std::getenv("XDG_CACHE_HOME")) : std::nullopt;
    ::setenv("TMPDIR", tmp().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmp_) ::setenv("TMPDIR", saved_tmp_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    if (saved_cache_) ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    headless::reset();
    headless::reset_display();
    headless::reset_input_shape();
    phone_set_held_paths(nullptr);
  }

  void start(std::uint32_t size = 192) {
    Settings settings;
    settings.size = size;
    app_->manage<State>(data(), settings);
    ASSERT_EQ(lab_setup(*app_), std::nullopt);
    set_pet_window_holder(*app_, lab_pet_window_holder());
  }

  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::filesystem::path folder() const { return data() / "file-transfer"; }
  std::filesystem::path staged() const { return dir_.path() / "cache" / "app.tovel.desktop" / "file-transfer-staged"; }
  std::filesystem::path tmp() const { return dir_.path() / "tmp"; }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  Lab& lab() { return app_->state<Lab>(); }

  static std::vector<json> sent(const std::string& target, const std::string& event) {
    std::vector<json> out;
    for (const headless::EmittedEvent& e : headless::events())
      if (e.target == target && e.event == event) out.push_back(e.payload);
    return out;
  }

  fixtures::TempDir dir_{"tovel-drop"};
  std::unique_ptr<App> app_;
  std::optional<std::string> saved_tmp_, saved_cache_;
};

}  // namespace tovel::drop_test
