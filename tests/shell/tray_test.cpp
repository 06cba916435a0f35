#include "shell/tray.hpp"
#include "pets/pet_fixtures.hpp"

#include "app/app_setup.hpp"
#include "core/locale.hpp"
#include "shell/nesto_window.hpp"
#include "platform/shell_headless.hpp"
#include "platform/tray.hpp"
#include "platform/webview_memory.hpp"
#include "core/settings.hpp"
#include "pets/library.hpp"
#include "pets/position.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// The pets' own functions behind the pet's items, as the program sets them.
TrayHooks pet_items() { return {.toggle_pet = toggle_pet_shown, .recall_pet = recall_pet}; }

class Tray : public ::testing::Test {
 protected:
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
    settings.activeId = "motu";
    fixtures::install_test_pet(data_, "motu");
    settings.visible = true;
    state_ = &app_->manage<State>(data_, settings);
    WindowConfig pet = app_->config().windows[1];
    pet.visible = true;
    ASSERT_FALSE(create_window(pet));
    ASSERT_FALSE(create_tray(*app_, pet_items()));
  }
  void TearDown() override {
    headless::reset();
    headless::reset_tray();
    app_.reset();
    locale_apply(saved_lang_);
    fs::remove_all(data_);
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
    std::ifstream in(settings_path(data_));
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str()).at("visible").get<bool>();
  }
  bool click(std::string_view item) {
    bool found = headless::tray_click(kTrayId, item);
    headless::drain();
    return found;
  }

  fs::path data_;
  std::string saved_lang_;
  std::unique_ptr<App> app_;
  State* state_ = nullptr;
};

TEST_F(Tray, MenuTooltipAndPicture) {
  auto icon = headless::tray(kTrayId);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba.size(), 9216u);
  std::size_t clear = 0, opaque = 0;
  for (std::size_t i = 3; i < icon->rgba.size(); i += 4) {
    if (icon->rgba[i] == 0) ++clear;
    if (icon->rgba[i] == 255) ++opaque;
  }
  EXPECT_GT(clear, 100u) << "the picture needs a transparent background";
  EXPECT_GT(opaque, 500u) << "and something drawn on it";

  EXPECT_EQ(icon->tooltip, "托维");
  EXPECT_EQ(ids(), (std::vector<std::string>{"nesto", "toggle", "recall", "files", "quit"}));
  EXPECT_EQ(labels(),
            (std::vector<std::string>{"打开托维", "显示 / 隐藏宠物", "把宠物叫回来", "展开暂存文件", "退出"}));
  EXPECT_TRUE(create_tray(*app_, pet_items()).has_value()) << "a second icon is the shell's error";
}

TEST_F(Tray, ToggleFlipsTheStoredFlagAndThePetWindow) {
  ASSERT_TRUE(click("toggle"));
  EXPECT_EQ(stored_visible(), false);
  EXPECT_FALSE(headless::window("pet")->visible);
  EXPECT_FALSE(state_->settings.visible);

  ASSERT_TRUE(click("toggle"));
  EXPECT_EQ(stored_visible(), true);
  EXPECT_TRUE(headless::window("pet")->visible);
  EXPECT_EQ(headless::webview_memory_level("pet"), WebViewMemory::Normal);
}

TEST_F(Tray, ToggleThatCannotSaveChangesNothingAndReportsIt) {
  // A folder in the file's place makes the final rename fail.
  fs::create_directories(settings_path(data_) / "blocker");
  ASSERT_TRUE(click("toggle"));

  EXPECT_TRUE(state_->settings.visible);
  EXPECT_TRUE(headless::window("pet")->visible);
  ASSERT_TRUE(headless::window("nesto")) << "the hub opens to show the failure";
  headless::advance(std::chrono::seconds(3));  // its page never reports ready here
  bool reported = false;
  for (const auto& e : headless::events())
    if (e.target == "nesto" && e.event == "settings-error")
      reported = e.payload.get<std::string>().starts_with(host_message("host.settingsSave") + ": ");
  EXPECT_TRUE(reported);
}

TEST_F(Tray, OtherItems) {
  ASSERT_TRUE(click("files"));
  ASSERT_EQ(headless::events().size(), 1u);
  EXPECT_EQ(headless::events()[0].target, "pet");
  EXPECT_EQ(headless::events()[0].event, "lab-expand");
  EXPECT_EQ(headless::events()[0].payload, true);

  ASSERT_TRUE(click("nesto"));
  ASSERT_TRUE(headless::window("nesto"));
  EXPECT_EQ(headless::window("nesto")->title, "托维 · Tovel");

  // Ids that are not on the menu do nothing when they reach the handler.
  on_tray_menu(*app_, pet_items(), "Quit");
  on_tray_menu(*app_, pet_items(), "");
  EXPECT_FALSE(headless::exit_status());

  ASSERT_TRUE(click("quit"));
  EXPECT_EQ(headless::exit_status(), 0);
}

TEST_F(Tray, RecallWithoutActivePetOpensTheHub) {
  ASSERT_FALSE(update_settings(*state_, [](Settings& s) { s.activeId.reset(); }));
  ASSERT_TRUE(click("recall"));
  EXPECT_TRUE(headless::window("nesto"));
}

TEST_F(Tray, LanguageChangeRelabelsTrayAndExistingWindows) {
  for (const char* label : {"bubble", "snipcard"}) {
    WindowConfig config;
    config.label = label;
    config.title = "?";
    ASSERT_FALSE(create_window(config));
  }
  set_window_titles(*app_);
  EXPECT_EQ(headless::window("pet")->title, "托维");
  EXPECT_EQ(headless::window("bubble")->title, "托维 · 对话");

  locale_apply("en");
  std::thread saver([this] { relabel_for_language(*app_); });
  saver.join();
  EXPECT_EQ(headless::tray(kTrayId)->tooltip, "托维") << "relabelled only on the main thread";
  headless::drain();

  EXPECT_EQ(labels(), (std::vector<std::string>{"Open Tovel", "Show / hide pet", "Call the pet back",
                                                "Show held files", "Quit"}));
  EXPECT_EQ(headless::tray(kTrayId)->tooltip, "Tovel");
  EXPECT_EQ(headless::window("pet")->title, "Tovel");
  EXPECT_EQ(headless::window("bubble")->title, "Tovel · Chat");
  EXPECT_EQ(headless::window("snipcard")->title, "Tovel · Screenshot");
  EXPECT_FALSE(headless::window("chat")) << "absent windows are skipped, not created";

  ASSERT_TRUE(click("nesto"));
  EXPECT_EQ(headless::window("nesto")->title, "Tovel") << "a window made later takes the new language";
}

}  // namespace
}  // namespace tovel
