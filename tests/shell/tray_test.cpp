// The tray's menu and picture, the items the shell handles itself, and the
// pet's two items, which run the hooks app/ sets.
#include "shell/tray.hpp"

#include "shell/tray_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovel {
namespace {

// Records what the pet's items ask for, and answers `failure_` to each.
class TrayItems : public fixtures::Tray {
 protected:
  // Both closures capture the fixture and end in ran(), so one list keeps the order of the clicks
  // and one failure_ answers both. A test may call hooks() again for another set that records into
  // the same list.
  TrayHooks hooks() override {
    return {.toggle_pet = [this](App&) { return ran("toggle"); }, .recall_pet = [this](App&) { return ran("recall"); }};
  }
  // Records the item before answering, so a refused request is in asked_ too. An empty failure_
  // stands for success; any text is the error handed back to the tray.
  std::optional<std::string> ran(const std::string& item) {
    asked_.push_back(item);
    return failure_;
  }

  std::vector<std::string> asked_;
  std::optional<std::string> failure_;
};

TEST_F(TrayItems, MenuTooltipAndPicture) {
  auto icon = headless::tray(kTrayId);
  ASSERT_TRUE(icon);
  // At four bytes a pixel, 9216 bytes make 2304 pixels, which is 48 by 48 for a square picture.
  EXPECT_EQ(icon->rgba.size(), 9216u);
  std::size_t clear = 0, opaque = 0;
  // Starts at 3 and steps by 4 to read just the alpha byte of each RGBA pixel. Half-transparent
  // edge pixels count for neither side, so the two totals need not add up to the whole picture.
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
  // The fixture has already built the icon under this id, so the returned optional must hold an
  // error.
  EXPECT_TRUE(create_tray(*app_, hooks()).has_value()) << "a second icon is the shell's error";
}

TEST_F(TrayItems, ThePetsItemsRunTheirHooksAndAFailureIsReported) {
  ASSERT_TRUE(click("toggle"));
  ASSERT_TRUE(click("recall"));
  EXPECT_EQ(asked_, (std::vector<std::string>{"toggle", "recall"}));
  // click() drains the main thread's queue before it returns, so a window opened by a late task
  // would be seen here.
  EXPECT_FALSE(headless::window("nesto")) << "nothing to report";

  // The hooks given to the tray in SetUp read failure_ through the captured fixture when they run,
  // so setting it now changes the next click without rebuilding the icon.
  failure_ = "disk full";
  ASSERT_TRUE(click("toggle"));
  ASSERT_TRUE(headless::window("nesto")) << "the hub opens to show the failure";
  headless::advance(std::chrono::seconds(3));  // its page never reports ready here
  // The last matching event decides: a later settings-error with another text would turn this back
  // to false.
  bool reported = false;
  for (const auto& e : headless::events())
    if (e.target == "nesto" && e.event == "settings-error")
      reported = e.payload.get<std::string>() == host_message("host.settingsSave") + ": disk full";
  EXPECT_TRUE(reported);
}

TEST_F(TrayItems, OtherItems) {
  ASSERT_TRUE(click("files"));
  // An assertion rather than an expectation, because the lines below index the first event.
  ASSERT_EQ(headless::events().size(), 1u);
  EXPECT_EQ(headless::events()[0].target, "pet");
  EXPECT_EQ(headless::events()[0].event, "lab-expand");
  EXPECT_EQ(headless::events()[0].payload, true);

  ASSERT_TRUE(click("nesto"));
  ASSERT_TRUE(headless::window("nesto"));
  EXPECT_EQ(headless::window("nesto")->title, "托维 · Tovel");

  // Ids that are not on the menu do nothing when they reach the handler.
  on_tray_menu(*app_, hooks(), "Quit");
  // Ids are matched exactly: "Quit" differs from the menu's "quit" in case alone. Both calls must
  // come before the real quit below, or the status would already be set.
  on_tray_menu(*app_, hooks(), "");
  EXPECT_FALSE(headless::exit_status());

  ASSERT_TRUE(click("quit"));
  EXPECT_EQ(headless::exit_status(), 0);
}

TEST_F(TrayItems, PagesLostAreOfferedBackFromTheTopOfTheMenuUntilBroughtBack) {
  const std::vector<std::string> usual = {"nesto", "toggle", "recall", "files", "quit"};
  // The fixture has made the pet window already, so a window is created here just for the label
  // that lacks one.
  for (const char* label : {"pet", "bubble"}) {
    if (!headless::window(label)) {
      ASSERT_FALSE(create_window(WindowConfig{.label = label}));
    }
    headless::lose_page(*app_, label);
  }
  follow_lost_pages(*app_);
  // Two pages are lost but a single "revive" stands for both, placed ahead of the five usual ids,
  // which keep their order.
  std::vector<std::string> offered = {"revive"};
  offered.insert(offered.end(), usual.begin(), usual.end());
  EXPECT_EQ(ids(), offered);
  EXPECT_EQ(labels()[0], "宠物停下了：点此找回");
  EXPECT_EQ(headless::tray(kTrayId)->tooltip, "托维 · 宠物停下了，可从这里找回");

  // One click brings back both pages and restores menu and tooltip; the test makes no
  // follow_lost_pages call of its own in between.
  ASSERT_TRUE(click("revive"));
  EXPECT_FALSE(headless::window("pet")->page_lost);
  EXPECT_FALSE(headless::window("bubble")->page_lost);
  EXPECT_EQ(ids(), usual);
  EXPECT_EQ(headless::tray(kTrayId)->tooltip, "托维");

  // A lost page whose window goes takes the offer with it.
  headless::lose_page(*app_, "bubble");
  follow_lost_pages(*app_);
  ASSERT_EQ(ids().front(), "revive");
  // The window is destroyed while its page is still lost, so this time the offer ends without a
  // revival.
  destroy_window("bubble");
  follow_lost_pages(*app_);
  EXPECT_EQ(ids(), usual);
}

TEST_F(TrayItems, LanguageChangeRelabelsTrayAndExistingWindows) {
  for (const char* label : {"bubble", "snipcard"}) {
    WindowConfig config;
    config.label = label;
    // A placeholder that no translation yields, so the titles checked below can come only from the
    // retitling.
    config.title = "?";
    ASSERT_FALSE(create_window(config));
  }
  set_window_titles(*app_);
  EXPECT_EQ(headless::window("pet")->title, "托维");
  EXPECT_EQ(headless::window("bubble")->title, "托维 · 对话");

  locale_apply("en");
  // Run from a second thread, the relabelling has to queue its work for the main thread. The join
  // makes sure the call has finished, so the old tooltip seen next means that the work is waiting
  // for the drain and not that the thread is late.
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
