// The tray on a headless shell, as start-up leaves it: the hub's state, the
// application's settings with the pet shown, a shown pet window, and the
// icon built with the hooks that the fixture built on this one gives.
#pragma once

#include "app/app_setup.hpp"
#include "core/locale.hpp"
#include "core/settings.hpp"
#include "platform/shell_headless.hpp"
#include "platform/tray.hpp"
#include "platform/webview_memory.hpp"
#include "shell/nesto_window.hpp"
#include "shell/tray.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::fixtures {

class Tray : public ::testing::Test {
 protected:
  // What the pet's two items do.
  virtual TrayHooks hooks() = 0;
  // The data folder and the settings before the application takes them.
  virtual void prepare(Settings&) {}

  void SetUp() override {
    char pattern[] = "/tmp/tovel-tray-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    data_ = pattern;
    saved_lang_ = locale_current_id();
    locale_apply("zh");
    headless::reset();
    headless::reset_tray();
    headless::reset_webview_memory();
    app_ = std::make_unique<App>(build_app_config());
    app_->manage<Nesto>();
    Settings settings = default_settings();
    settings.visible = true;
    prepare(settings);
    state_ = &app_->manage<State>(data_, settings);
    WindowConfig pet = app_->config().windows[1];
    pet.visible = true;
    ASSERT_FALSE(create_window(pet));
    ASSERT_FALSE(create_tray(*app_, hooks()));
  }
  void TearDown() override {
    headless::reset();
    headless::reset_tray();
    app_.reset();
    locale_apply(saved_lang_);
    std::filesystem::remove_all(data_);
  }

  static std::vector<std::string> labels() {
    std::vector<std::string> seen;
    const auto icon = headless::tray(kTrayId);
    for (const auto& item : icon->menu) seen.push_back(item.label);
    return seen;
  }
  static std::vector<std::string> ids() {
    std::vector<std::string> seen;
    const auto icon = headless::tray(kTrayId);
    for (const auto& item : icon->menu) seen.push_back(item.id);
    return seen;
  }
  std::optional<bool> stored_visible() const {
    if (!std::filesystem::exists(settings_path(data_))) return std::nullopt;
    return json::parse(read(settings_path(data_))).at("visible").get<bool>();
  }
  bool click(std::string_view item) {
    bool found = headless::tray_click(kTrayId, item);
    headless::drain();
    return found;
  }

  std::filesystem::path data_;
  std::string saved_lang_;
  std::unique_ptr<App> app_;
  State* state_ = nullptr;
};

}  // namespace tovel::fixtures
