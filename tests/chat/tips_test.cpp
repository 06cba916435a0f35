#include "chat/tips.hpp"

#include "brain/companion_fixture.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;

// The local date `offset` days from today, as the tips write it.
std::string day_from_today(int offset) {
  const std::string today = tips_today();
  const std::chrono::year_month_day date{std::chrono::year(std::stoi(today.substr(0, 4))),
                                         std::chrono::month(unsigned(std::stoi(today.substr(5, 2)))),
                                         std::chrono::day(unsigned(std::stoi(today.substr(8, 2))))};
  const std::chrono::year_month_day moved{std::chrono::sys_days(date) + std::chrono::days(offset)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(moved.year()), unsigned(moved.month()),
                unsigned(moved.day()));
  return text;
}

// The companion (assistant off) with the hub, the pet and a visible bubble
// window, so that every tip arrives as bubble-tip.
class Tips : public companion_test::CompanionFixture {
 protected:
  void SetUp() override {
    CompanionFixture::SetUp();
    companion_with(settings_, false);
    for (const char* label : {"nesto", "pet", "bubble"}) {
      WindowConfig window;
      window.label = label;
      window.visible = std::string(label) == "bubble";
      ASSERT_EQ(create_window(window), std::nullopt);
    }
    for (auto [name, handler] : std::initializer_list<std::pair<std::string_view, CommandHandler>>{
             {"tips_state", cmd_tips_state},
             {"tips_used", cmd_tips_used},
             {"tips_learned", cmd_tips_learned},
             {"tips_off", cmd_tips_off},
             {"tips_guide_shown", cmd_tips_guide_shown},
             {"tips_pet_click", cmd_tips_pet_click},
             {"tips_pet_drawn", cmd_tips_pet_drawn}})
      wire(name, handler, CommandKind::Sync);
    headless::clear_events();
  }

  fs::path file() const { return brain_dir() / "tips.json"; }
  void store(const TipsState& state) { fixtures::write(file(), to_stored_text(tips_state_json(state))); }
  TipsState stored() const { return tips_state_from_text(fixtures::read(file())); }

  // A record whose first day lies `days` days back and which has had no tip.
  void start_days_ago(int days, TipsState state = {}) {
    state.firstDay = day_from_today(-days);
    store(state);
  }

  void set_settings(const CompanionSettings& settings) {
    std::lock_guard<std::mutex> hold(companion_->settings_mutex);
    companion_->settings = settings;
  }

  headless::Reply call(const std::string& name, const json& body = json::object()) {
    return headless::invoke(app_, "nesto", name, body);
  }

  // The tips shown inside the open bubble since the last clear.
  std::vector<std::string> shown() {
    std::vector<std::string> ids;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == "bubble" && event.event == "bubble-tip") ids.push_back(event.payload.get<std::string>());
    return ids;
  }
  // The tips shown once the greeting's own thread has shown one, or after 5 s.
  std::vector<std::string> wait_for_tips() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (shown().empty() && std::chrono::steady_clock::now() < deadline) {
      headless::drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return shown();
  }
  std::vector<json> to_hub(const std::string& name) {
    std::vector<json> found;
    for (const headless::EmittedEvent& event : headless::events())
      if (event.target == "nesto" && event.event == name) found.push_back(event.payload);
    return found;
  }

  // The one tip a plain successful turn brings, or "" for none.
  std::string tip_of(const TurnTipInput& input) {
    headless::clear_events();
    tips_on_turn(app_, input);
    const std::vector<std::string> ids = shown();
    EXPECT_LE(ids.size(), 1u);
    return ids.empty() ? "" : ids.front();
  }
  std::string tip_of(const std::string& text) { return tip_of(TurnTipInput{text, false, {}, false}); }

  CompanionSettings settings_;
};

TEST_F(Tips, FirstOperationWritesTheDefaultRecordWithToday) {
  ASSERT_FALSE(fs::exists(file()));
  const headless::Reply reply = call("tips_state");
  ASSERT_TRUE(reply.ok) << reply.value;
  const std::string today = tips_today();
  EXPECT_EQ(fixtures::read(file()), "{\n"
                                    "  \"guideShown\": false,\n"
                                    "  \"used\": [],\n"
                                    "  \"learned\": [],\n"
                                    "  \"told\": [],\n"
                                    "  \"off\": false,\n"
                                    "  \"lastDay\": \"\",\n"
                                    "  \"firstDay\": \"" + today + "\",\n"
                                    "  \"petClicks\": 0,\n"
                                    "  \"files\": []\n"
                                    "}");
  EXPECT_EQ(reply.value["firstDay"], today);
  EXPECT_EQ(reply.value["used"], json::array());

  // Nothing changed: the file is not written again.
  fs::last_write_time(file(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto before = fs::last_write_time(file());
  ASSERT_TRUE(call("tips_state").ok);
  EXPECT_EQ(fs::last_write_time(file()), before);
}

TEST_F(Tips, RecordRoundTripsAndReadsLeniently) {
  TipsState full;
  full.guideShown = true;
  full.used = {"snip", "panel"};
  full.learned = {"teach"};
  full.told = {"double-click", "menu"};
  full.off = true;
  full.lastDay = "2026-03-04";
  full.firstDay = "2026-01-02";
  full.petClicks = 4294967295u;
  full.files = {18446744073709551615ull, 7};
  const std::string text = to_stored_text(tips_state_json(full));
  EXPECT_EQ(tips_state_from_text(text), full);
  EXPECT_NE(text.find("\"used\": [\n    \"panel\",\n    \"snip\"\n  ]"), std::string::npos) << text;

  // Keys in any order, unknown keys, missing keys.
  const TipsState partial = tips_state_from_text(R"({"told": ["web"], "extra": 1, "off": true})");
  TipsState expected;
  expected.told = {"web"};
  expected.off = true;
  EXPECT_EQ(partial, expected);
}

TEST_F(Tips, DamagedFileReadsAsDefaultAndIsReplaced) {
  const std::vector<std::string> damaged = {
      "not json",
      R"({"off": true, "off": false})",
      R"({"petClicks": -1})",
      R"({"petClicks": 4294967296})",
      R"({"used": "snip"})",
      R"({"files": [1.5]})",
      "\xEF\xBB\xBF{}",
      R"({"guideShown": true,)",
  };
  for (const std::string& text : damaged) {
    EXPECT_EQ(tips_state_from_text(text), TipsState{}) << text;
    fixtures::write(file(), text);
    ASSERT_TRUE(call("tips_state").ok);
    TipsState fresh;
    fresh.firstDay = tips_today();
    EXPECT_EQ(stored(), fresh) << text;
  }
}

// A save replaces the file whole instead of writing into it, so a crash in
// mid-write can never leave a torn record: another name for the old file
// still holds the old record afterwards.
TEST_F(Tips, ASaveReplacesTheFileInsteadOfWritingIntoIt) {
  start_days_ago(3);
  const std::string before = fixtures::read(file());
  fs::create_hard_link(file(), brain_dir() / "tips-before.json");
  ASSERT_TRUE(call("tips_used", {{"feature", "panel"}}).ok);
  EXPECT_EQ(fixtures::read(brain_dir() / "tips-before.json"), before);
  EXPECT_NE(fixtures::read(file()), before);
}

TEST_F(Tips, DailyTipComesOncePerDayInListOrder) {
  settings_.chatShortcut = "Alt+K";
  set_settings(settings_);
  EXPECT_EQ(tip_of("hello there"), "chat-shortcut");
  EXPECT_EQ(to_hub("tips-changed").size(), 1u);
  EXPECT_EQ(stored().lastDay, tips_today());
  EXPECT_EQ(tip_of("hello again"), "");
  EXPECT_EQ(to_hub("tips-changed").size(), 1u) << "sent whether or not a tip came";

  // The next day brings the next one.
  TipsState state = stored();
  state.firstDay = day_from_today(-1);
  state.lastDay = day_from_today(-1);
  store(state);
  EXPECT_EQ(tip_of("hello"), "panel");
  EXPECT_EQ(stored().told, (std::set<std::string>{"chat-shortcut", "panel"}));
}

TEST_F(Tips, ChatShortcutTipNeedsAShortcut) {
  settings_.chatShortcut = " \t";
  set_settings(settings_);
  EXPECT_EQ(tip_of("hello"), "panel");
}

// What the text of a turn makes the tip of the day, long after the first day
// and with no chat shortcut set.
TEST_F(Tips, MessageIntentsChooseTheTip) {
  struct Case {
    std::string text;
    bool search = false;
    std::string tip;
  };
  const std::vector<Case> cases = {
      {"帮我翻译这句话", false, "copy-translate"},
      {"Please TRANSLATE this", false, "copy-translate"},
      {"번역 부탁해", false, "copy-translate"},
      {"把手机里的照片传到电脑", false, "phone"},
      {"照片在我的手機上", false, "phone"},
      {"send it from my phone", false, "phone"},
      {"iPhone の写真を送りたい", false, "phone"},
      {"휴대폰 사진 보내줘", false, "phone"},
      {"手机\n照片", false, "panel"},
      {"I need to Study tonight", false, "focus"},
      {"明天要复习", false, "focus"},
      {"今天有什么新闻", false, "web"},
      {"What's the weather", false, "web"},
      {"今天发生了什么", false, "web"},
      {"今天\n发生了什么", false, "panel"},
      {"latest news", true, "panel"},
      {"明日の予定", false, "panel"},
      {"tell me a joke", false, "panel"},
  };
  for (const Case& c : cases) {
    start_days_ago(10);
    EXPECT_EQ(tip_of(TurnTipInput{c.text, false, {}, c.search}), c.tip) << c.text;
  }
}

TEST_F(Tips, TipsWaitForTheirMinimumDays) {
  start_days_ago(1);
  EXPECT_EQ(tip_of("let me study"), "panel") << "focus needs two days";

  TipsState later;
  later.told = {"panel"};
  start_days_ago(4, later);
  EXPECT_EQ(tip_of("hi"), "focus");
  later.told = {"panel", "focus"};
  start_days_ago(4, later);
  EXPECT_EQ(tip_of("hi"), "teach") << "make-pet needs five days";

  // A first day after today (the clock was set back) allows nothing.
  start_days_ago(-1);
  EXPECT_EQ(tip_of("hi"), "");
  EXPECT_EQ(stored().lastDay, "");
}

TEST_F(Tips, UsedOrLearnedFeaturesSilenceTheirTips) {
  start_days_ago(10);
  ASSERT_TRUE(call("tips_used", {{"feature", "panel"}}).ok);
  ASSERT_TRUE(call("tips_learned", {{"feature", "focus"}}).ok);
  EXPECT_EQ(tip_of("hi"), "teach");

  // Queued features are recorded by the next turn's check.
  queue_tip("memory");
  queue_tip("teach");
  TipsState state = stored();
  state.lastDay = day_from_today(-1);
  store(state);
  EXPECT_EQ(tip_of("hi"), "make-pet") << "teach was told already";
  EXPECT_TRUE(stored().used.count("memory"));
  EXPECT_TRUE(stored().used.count("teach"));
}

TEST_F(Tips, NoDailyTipWhileBusyOrOff) {
  {
    Chat& chat = app_.state<Chat>();
    std::lock_guard<std::mutex> hold(chat.turn_mutex);
    chat.running = RunningTurn{"newer", {}, json::array()};
  }
  EXPECT_EQ(tip_of("hi"), "");
  EXPECT_EQ(stored().lastDay, "");
  EXPECT_EQ(to_hub("tips-changed").size(), 1u);
  {
    Chat& chat = app_.state<Chat>();
    std::lock_guard<std::mutex> hold(chat.turn_mutex);
    chat.running.reset();
  }

  ASSERT_TRUE(call("tips_off", {{"off", true}}).ok);
  EXPECT_EQ(to_hub("tips-changed").back()["off"], true);
  EXPECT_EQ(tip_of("hi"), "");
  ASSERT_TRUE(call("tips_off", {{"off", false}}).ok);
  EXPECT_EQ(tip_of("hi"), "panel");
}

TEST_F(Tips, AttachmentsMakeTheirCandidates) {
  const AttachedFile notes{"notes.txt", "hello"};
  const std::uint64_t print = attached_file_fingerprint(notes);
  EXPECT_EQ(print, 3203702234151330264ull);
  EXPECT_NE(attached_file_fingerprint({"notes.txthello", ""}), print) << "the zero byte separates name and text";

  EXPECT_EQ(tip_of(TurnTipInput{"look", true, {}, false}), "snip");
  start_days_ago(0);
  settings_.vision = false;
  set_settings(settings_);
  EXPECT_EQ(tip_of(TurnTipInput{"look", true, {}, false}), "panel");

  start_days_ago(0);
  EXPECT_EQ(tip_of(TurnTipInput{"read", false, {print}, false}), "file-transfer");
  EXPECT_EQ(stored().files, std::vector<std::uint64_t>{print});

  // The same file twice in one turn, or again in a later turn.
  start_days_ago(0);
  EXPECT_EQ(tip_of(TurnTipInput{"read", false, {5, 5}, false}), "library");
  EXPECT_EQ(stored().files, std::vector<std::uint64_t>{5});
  TipsState earlier;
  earlier.files = {print};
  start_days_ago(0, earlier);
  EXPECT_EQ(tip_of(TurnTipInput{"read", false, {print}, false}), "library");

  // The 51st distinct fingerprint pushes out the oldest.
  std::vector<std::uint64_t> many;
  for (std::uint64_t i = 1; i <= 51; ++i) many.push_back(i);
  start_days_ago(0);
  tips_on_turn(app_, TurnTipInput{"read", false, many, false});
  const std::vector<std::uint64_t> kept = stored().files;
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front(), 2u);
  EXPECT_EQ(kept.back(), 51u);
}

TEST_F(Tips, FeatureNamesAreCheckedExactly) {
  const headless::Reply refused = call("tips_used", {{"feature", "Snip"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "unknown feature Snip");
  EXPECT_FALSE(call("tips_learned", {{"feature", "snip "}}).ok);
  EXPECT_FALSE(fs::exists(file())) << "a refused name touches nothing";
  EXPECT_TRUE(to_hub("tips-changed").empty());

  ASSERT_TRUE(call("tips_used", {{"feature", "snip"}}).ok);
  EXPECT_EQ(stored().used, std::set<std::string>{"snip"});
  ASSERT_EQ(to_hub("tips-changed").size(), 1u);
  EXPECT_EQ(to_hub("tips-changed")[0]["used"], json::array({"snip"}));
  ASSERT_TRUE(call("tips_learned", {{"feature", "menu-translate"}}).ok);
  EXPECT_EQ(stored().learned, std::set<std::string>{"menu-translate"});
  EXPECT_EQ(to_hub("tips-changed").size(), 2u);
}

TEST_F(Tips, ThirdPetClickShowsTheDoubleClickTipOnce) {
  for (int click = 1; click <= 4; ++click) {
    headless::clear_events();
    ASSERT_TRUE(call("tips_pet_click").ok);
    EXPECT_EQ(shown(), click == 3 ? std::vector<std::string>{"double-click"} : std::vector<std::string>{})
        << "click " << click;
  }
  EXPECT_EQ(stored().petClicks, 4u);
  EXPECT_TRUE(to_hub("tips-changed").empty());

  // Switched off at the third click: the first click after switching back on.
  TipsState off;
  off.off = true;
  off.petClicks = 2;
  start_days_ago(0, off);
  ASSERT_TRUE(call("tips_pet_click").ok);
  ASSERT_TRUE(call("tips_off", {{"off", false}}).ok);
  headless::clear_events();
  ASSERT_TRUE(call("tips_pet_click").ok);
  EXPECT_EQ(shown(), std::vector<std::string>{"double-click"});

  TipsState full;
  full.petClicks = 4294967295u;
  full.told = {"double-click"};
  start_days_ago(0, full);
  ASSERT_TRUE(call("tips_pet_click").ok);
  EXPECT_EQ(stored().petClicks, 4294967295u);
}

TEST_F(Tips, HiddenBubbleOpensInTipModeWithoutFocus) {
  hide_window("bubble");
  headless::clear_events();
  tips_on_turn(app_, TurnTipInput{"hi", false, {}, false});
  EXPECT_TRUE(shown().empty());
  std::optional<json> opened;
  for (const headless::EmittedEvent& event : headless::events())
    if (event.target == "bubble" && event.event == "bubble-open") opened = event.payload;
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["mode"], "tip");
  EXPECT_EQ((*opened)["tip"], "panel");
  EXPECT_GT((*opened)["at"].get<std::int64_t>(), 0);
  EXPECT_TRUE(headless::window("bubble")->visible);
  EXPECT_FALSE(headless::window("bubble")->focused);

  // With no bubble window at all the tip cannot be shown; it stays told.
  destroy_window("bubble");
  TipsState state = stored();
  state.lastDay = day_from_today(-1);
  state.firstDay = day_from_today(-10);
  store(state);
  tips_on_turn(app_, TurnTipInput{"hi", false, {}, false});
  EXPECT_TRUE(stored().told.count("focus"));
}

// Whether the greeting has been let through, once the timers due by now ran.
bool greeting_released(App& app) {
  headless::drain();
  std::lock_guard hold(app.state<GreetingGate>().mutex);
  return app.state<GreetingGate>().greeted;
}

TEST_F(Tips, GreetingComesFourHundredMillisecondsAfterStartOnceThePetIsDrawn) {
  app_.manage<GreetingGate>();
  tips_greet_later(app_);
  ASSERT_TRUE(call("tips_pet_drawn").ok);
  headless::advance(std::chrono::milliseconds(399));
  EXPECT_FALSE(greeting_released(app_));

  headless::advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(greeting_released(app_));
  EXPECT_EQ(wait_for_tips(), std::vector<std::string>{"hello"});
  bool waved = false;
  for (const headless::EmittedEvent& event : headless::events())
    if (event.target == "pet" && event.event == "play-action") waved = event.payload == "waving";
  EXPECT_TRUE(waved);
  EXPECT_TRUE(stored().guideShown);
  EXPECT_TRUE(stored().told.empty()) << "hello is never recorded as told";

  // Only once: the guide has been offered now.
  headless::clear_events();
  tips_greet(app_);
  EXPECT_TRUE(headless::events().empty());
}

TEST_F(Tips, GreetingWaitsForAPetDrawnLate) {
  app_.manage<GreetingGate>();
  tips_greet_later(app_);
  headless::advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(greeting_released(app_)) << "the pet has not drawn yet";
  ASSERT_TRUE(call("tips_pet_drawn").ok);
  EXPECT_TRUE(greeting_released(app_));
  EXPECT_EQ(wait_for_tips(), std::vector<std::string>{"hello"});
}

TEST_F(Tips, GreetingComesAfterFiveSecondsWhenThePetNeverDraws) {
  app_.manage<GreetingGate>();
  tips_greet_later(app_);
  headless::advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(greeting_released(app_));
  headless::advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(greeting_released(app_));
  EXPECT_EQ(wait_for_tips(), std::vector<std::string>{"hello"});
}

TEST_F(Tips, GreetingSkipsAnAssistantInUseOrAnOfferedGuide) {
  settings_.enabled = true;
  set_settings(settings_);
  tips_greet(app_);
  EXPECT_TRUE(headless::events().empty());
  EXPECT_TRUE(stored().guideShown);

  // tips_guide_shown came first: no greeting, even with the assistant off.
  settings_.enabled = false;
  set_settings(settings_);
  fs::remove(file());
  ASSERT_TRUE(call("tips_guide_shown").ok);
  headless::clear_events();
  tips_greet(app_);
  EXPECT_TRUE(headless::events().empty());

  // Tips switched off do not stop the greeting.
  TipsState off;
  off.off = true;
  start_days_ago(0, off);
  tips_greet(app_);
  EXPECT_EQ(shown(), std::vector<std::string>{"hello"});
}

}  // namespace
}  // namespace tovel
