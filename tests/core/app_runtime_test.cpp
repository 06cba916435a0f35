#include "core/app_runtime.hpp"
#include "platform/shell_headless.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tovel {
namespace {

struct Counter {
  int value = 0;
};

AppConfig two_windows() {
  AppConfig config;
  config.identifier = "app.tovel.desktop";
  WindowConfig hub;
  hub.label = "nesto";
  WindowConfig pet;
  pet.label = "pet";
  pet.create_at_start = true;
  pet.visible = false;
  config.windows = {hub, pet};
  return config;
}

TEST(AppRuntime, StatesAreFoundByTypeAndRegisteredOnce) {
  App app(two_windows());
  EXPECT_EQ(app.try_state<Counter>(), nullptr);
  app.manage<Counter>().value = 7;
  EXPECT_EQ(app.state<Counter>().value, 7);
  EXPECT_DEATH(app.manage<Counter>(), "already managed");
}

TEST(AppRuntime, StartCreatesOnlyStartWindowsThenRunsSetupOnce) {
  headless::reset();
  App app(two_windows());
  int setups = 0;
  app.set_setup_hook([&](App&) -> std::optional<std::string> {
    ++setups;
    EXPECT_TRUE(window_exists("pet"));
    return std::nullopt;
  });
  EXPECT_EQ(headless::start(app), std::nullopt);
  EXPECT_EQ(app.run_setup(), std::nullopt);
  EXPECT_EQ(setups, 1);
  EXPECT_FALSE(window_exists("nesto"));
  ASSERT_TRUE(headless::window("pet"));
  EXPECT_FALSE(headless::window("pet")->visible);
}

TEST(AppRuntime, UnhandledNamesAreAnsweredNotFound) {
  headless::reset();
  App app(two_windows());
  app.set_command_hook([](App&, Invocation& call) {
    if (call.name != "known") return false;
    call.reply(true, json{{"from", call.window}});
    return true;
  });
  auto known = headless::invoke(app, "pet", "known", json::object());
  EXPECT_TRUE(known.ok);
  EXPECT_EQ(known.value["from"], "pet");
  auto unknown = headless::invoke(app, "pet", "Known", json::object());
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "Command Known not found");
}

// The bridge's envelopes, hostile ones included: each is read or refused
// with a reply text, and none can crash the reader.
TEST(AppRuntime, PageMessagesAreReadStrictly) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string text;
    std::string refusal;  // empty: read
  };
  const Case cases[] = {
      {R"({"cmd":"get_state","cmd":"quit_app"})", "the bridge could not read the message: duplicate field `cmd`"},
      {R"({"cmd":"memory_edit","args":{"operations":)" + deep + "}}",
       "the bridge could not read the message: recursion limit exceeded"},
      {R"({"emit":"x","payload":)" + deep + "}", "the bridge could not read the message: recursion limit exceeded"},
      {R"({"cmd":"get_state","args":{"a":1,"a":2}})", "the bridge could not read the message: duplicate field `a`"},
      {"not json", "the bridge could not read the message: "},
      {"[1]", "the bridge takes"},
      {R"({"cmd":5})", "the bridge takes"},
      {R"({"cmd":"get_state"})", ""},
  };
  for (const Case& c : cases) {
    auto read = read_page_message(c.text);
    if (c.refusal.empty()) {
      ASSERT_TRUE(std::holds_alternative<PageCommandMessage>(read)) << c.text.substr(0, 60);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text.substr(0, 60);
    EXPECT_TRUE(std::get<std::string>(read).starts_with(c.refusal)) << std::get<std::string>(read);
  }

  auto call = std::get<PageCommandMessage>(read_page_message(R"({"cmd":"rename_pet","args":{"id":"a"}})"));
  EXPECT_EQ(call.name, "rename_pet");
  EXPECT_EQ(call.body, (json{{"id", "a"}}));
  EXPECT_EQ(std::get<PageCommandMessage>(read_page_message(R"({"cmd":"x"})")).body, json::object());
  EXPECT_EQ(std::get<PageCommandMessage>(read_page_message(R"({"cmd":"x","bytes":true})")).body, std::nullopt);
  auto event = std::get<PageEventMessage>(read_page_message(R"({"emit":"nesto-block","payload":{"b":[1]}})"));
  EXPECT_EQ(event.event, "nesto-block");
  EXPECT_EQ(event.payload_text, R"({"b":[1]})");
}

TEST(AppRuntime, TimersRunInDueOrderOnlyWhenTimeMoves) {
  headless::reset();
  std::vector<int> order;
  timer_after(std::chrono::seconds(30), [&] { order.push_back(30); });
  auto cancelled = timer_after(std::chrono::seconds(10), [&] { order.push_back(-1); });
  timer_after(std::chrono::seconds(3), [&] {
    order.push_back(3);
    timer_after(std::chrono::seconds(1), [&] { order.push_back(4); });
  });
  cancel_timer(cancelled);
  headless::advance(std::chrono::milliseconds(2999));
  EXPECT_TRUE(order.empty());
  headless::advance(std::chrono::seconds(30));
  EXPECT_EQ(order, (std::vector<int>{3, 4, 30}));
}

TEST(AppRuntime, RunOnMainWaitsForTheMainThread) {
  headless::reset();
  int value = 0;
  std::thread worker([&] { run_on_main([&] { value = 42; }); });
  while (value == 0) headless::drain();
  worker.join();
  EXPECT_EQ(value, 42);
}

TEST(AppRuntime, EventsToAMissingWindowAreDropped) {
  headless::reset();
  WindowConfig pet;
  pet.label = "pet";
  ASSERT_EQ(create_window(pet), std::nullopt);
  EXPECT_TRUE(create_window(pet).has_value());
  emit_to("pet", "library-changed", json::object());
  emit_to("nesto", "settings-error", "x");
  emit_all("companion-settings", json::object());
  auto seen = headless::events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "pet");
  EXPECT_EQ(seen[1].target, "*");
}

TEST(AppRuntime, DataFolderFollowsXdgDataHome) {
  App app(two_windows());
  const char* home = std::getenv("HOME");
  std::string saved_home = home ? home : "";
  setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(app_data_dir(app), std::filesystem::path("/tmp/xdg-test/app.tovel.desktop"));
  setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored, as the XDG rules say
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(app_data_dir(app), std::filesystem::path("/home/someone/.local/share/app.tovel.desktop"));
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace tovel
