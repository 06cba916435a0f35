#include "brain/host_requests.hpp"

#include "app/host_methods.hpp"
#include "core/app_runtime.hpp"
#include "brain/test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;

const char* const kUnknown = "未知后台方法";

// Every method the dispatcher routes by name, apart from the usage figures.
const std::vector<std::string> kTableMethods = {
    "host.todo",           "host.focus",          "host.memory",         "host.search",
    "host.webResults",     "host.reserveSearch",  "host.library_read",   "host.library_search",
    "host.mcpConnection",  "host.catalogAllowed", "host.cancelApproval", "host.reminder_create",
    "host.reminder_list",  "host.reminder_edit",  "host.reminder_manage"};

// A context in a fresh brain folder with two running conversations: "talk"
// (no turn stored yet, like a memory review) and "turn" (turn 42 stored).
class HostRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovel-hostreq-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(new_host_context(root_ / "brain" / "shared-v1", root_ / "library", context_), std::nullopt);
    fs::create_directories(context_->brain_dir);
    ASSERT_EQ(host_token_register(context_, "talk", "cat", talk_), std::nullopt);
    ASSERT_EQ(host_token_register(context_, "turn", "cat", turn_), std::nullopt);
    ASSERT_EQ(host_token_attach_turn(*context_, "turn", 42), std::nullopt);
  }
  void TearDown() override {
    talk_.reset();
    turn_.reset();
    fs::remove_all(root_);
  }

  // The failure text, or "ok: <value>" for an answer.
  std::string outcome(const std::string& method, const json& params) {
    const BrainResult result = host_dispatch(*context_, method, params);
    return result.ok ? "ok: " + result.value.dump() : result.error;
  }

  fs::path root_;
  std::shared_ptr<HostContext> context_;
  std::optional<TokenRegistration> talk_, turn_;
};

struct GateCase {
  std::string method;
  json params;
  std::string expected;
};

TEST_F(HostRequestsTest, TokenAndGatesAreCheckedInOrder) {
  const json talk = {{"token", "talk"}};
  const json turn = {{"token", "turn"}};
  const std::vector<GateCase> cases = {
      // No usable token: refused before the method is even looked at.
      {"host.todo", json::object(), "缺少对话编号"},
      {"host.nothing", nullptr, "缺少对话编号"},
      {"host.todo", {{"token", 5}}, "缺少对话编号"},
      {"host.todo", json::array({"talk"}), "缺少对话编号"},
      {"HOST.USAGE", json::object(), "缺少对话编号"},  // names are case-sensitive
      // A conversation that is not (or no longer) registered.
      {"host.nothing", {{"token", "gone"}}, "对话已结束"},
      {"host.todo", {{"token", ""}}, "对话已结束"},
      // Only a registered conversation learns that a method does not exist.
      {"host.nothing", talk, kUnknown},
      {"host.todo ", talk, kUnknown},
      {"host.time", talk, kUnknown},
      {"host.authorize", talk, kUnknown},
      // The gates, with the application handle unset and both switches off.
      {"host.todo", talk, "应用还没准备好"},
      {"host.focus", turn, "应用还没准备好"},
      {"host.memory", turn, "记忆已关闭"},
      {"host.search", talk, "记忆已关闭"},
      {"host.reminder_create", turn, "提醒已关闭"},
      {"host.reminder_list", talk, "提醒已关闭"},
      {"host.reminder_edit", turn, "提醒已关闭"},
      {"host.reminder_manage", turn, "提醒已关闭"},
      // Without a stored turn these methods do not exist for the conversation.
      {"host.reserveSearch", talk, kUnknown},
      {"host.mcpConnection", talk, kUnknown},
      {"host.catalogAllowed", talk, kUnknown},
  };
  for (const GateCase& c : cases) EXPECT_EQ(outcome(c.method, c.params), c.expected) << c.method << " " << c.params;
}

// With every gate open, each method reaches its owner's slot; the owners
// that are not part of the program yet answer like a missing method.
TEST_F(HostRequestsTest, OpenGatesReachTheOwners) {
  App app(AppConfig{});
  context_->app.set(app);
  context_->memory_enabled = true;
  context_->reminders_enabled = true;
  const std::map<std::string, std::string> answered = {
      {"host.search", "ok: []"},
      {"host.webResults", "无效搜索结果"},
      {"host.reserveSearch", "ok: true"},
      {"host.library_read", "文件编号无效"},
      {"host.library_search", "ok: []"},
      {"host.memory", "记忆操作参数错误"},
      {"host.mcpConnection", "无效服务"},
      {"host.cancelApproval", "ok: null"},
      {"host.catalogAllowed", "缺少工具编号"},
      {"host.focus", "未知计时操作"},
      {"host.todo", "disabled"},
      {"host.reminder_create", "提醒时间规则无效"},
      {"host.reminder_list", "ok: []"},
      {"host.reminder_edit", "需要任务编号"},
      {"host.reminder_manage", "提醒编号无效"},
  };
  for (const std::string& method : kTableMethods) {
    const auto owner = answered.find(method);
    EXPECT_EQ(outcome(method, {{"token", "turn"}, {"query", "x"}}), owner == answered.end() ? kUnknown : owner->second)
        << method;
  }
}

TEST_F(HostRequestsTest, ChatHistoryRequestsCheckTheirParameters) {
  context_->memory_enabled = true;
  const json urls = json::array({"https://a.example/"});
  const std::vector<GateCase> cases = {
      {"host.search", {{"token", "talk"}}, "需要关键词"},
      {"host.search", {{"token", "talk"}, {"query", 5}}, "需要关键词"},
      {"host.search", {{"token", "talk"}, {"query", " \u3000"}}, "ok: []"},
      // The addresses are checked before the turn.
      {"host.webResults", {{"token", "talk"}, {"urls", json::array({"ftp://a.example/"})}}, "无效搜索结果"},
      {"host.webResults", {{"token", "talk"}, {"urls", urls}}, "没有当前话题"},
      {"host.webResults", {{"token", "turn"}, {"urls", "https://a.example/"}}, "无效搜索结果"},
      {"host.webResults", {{"token", "turn"}, {"urls", urls}}, "ok: null"},
  };
  for (const GateCase& c : cases) EXPECT_EQ(outcome(c.method, c.params), c.expected) << c.method << " " << c.params;

  // The cap in force is the one the context holds at the moment.
  context_->search_daily_limit = 1;
  EXPECT_EQ(outcome("host.reserveSearch", {{"token", "turn"}}), "ok: true");
  EXPECT_EQ(outcome("host.reserveSearch", {{"token", "turn"}}), "ok: false");
  context_->search_daily_limit = 2;
  EXPECT_EQ(outcome("host.reserveSearch", {{"token", "turn"}}), "ok: true");
}

TEST_F(HostRequestsTest, UsageFiguresNeedNoConversation) {
  const fs::path database = context_->brain_dir / "usage.sqlite3";

  // No limit: answered without a database.
  EXPECT_EQ(outcome("host.budget", {{"warn", true}}), R"(ok: {"reached":false,"warn":false})");
  EXPECT_FALSE(fs::exists(database));

  EXPECT_EQ(outcome("host.usage", {{"purpose", "chat"}, {"tokens", 100}}), "ok: null");
  EXPECT_EQ(outcome("host.usage", {{"purpose", "gossip"}, {"tokens", 100}}), "未知用量分类");
  EXPECT_TRUE(fs::exists(database));

  // The limit in force is the one the context holds at the moment of the
  // request.
  context_->daily_limit = 100;
  EXPECT_EQ(outcome("host.budget", {{"warn", true}}), R"(ok: {"reached":true,"warn":true})");
  EXPECT_EQ(outcome("host.budget", {{"warn", true}, {"token", "gone"}}), R"(ok: {"reached":true,"warn":false})");
  context_->daily_limit = 101;
  EXPECT_EQ(outcome("host.budget", nullptr), R"(ok: {"reached":false,"warn":false})");
}

TEST_F(HostRequestsTest, RequestsAfterTheConversationEndedAreRefused) {
  App app(AppConfig{});
  context_->app.set(app);
  const json params = {{"token", "short"}};

  // Whichever way the conversation's work ends, its requests are refused
  // from then on.
  for (const bool fails : {false, true}) {
    try {
      std::optional<TokenRegistration> held;
      ASSERT_EQ(host_token_register(context_, "short", "cat", held), std::nullopt);
      EXPECT_EQ(outcome("host.todo", params), "disabled");
      if (fails) throw std::runtime_error("turn failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(outcome("host.todo", params), "对话已结束") << fails;
  }

  turn_.reset();
  EXPECT_EQ(outcome("host.reserveSearch", {{"token", "turn"}}), "对话已结束");
}

#ifdef TOVEL_SIDECAR_BIN
// The real side-car asks; what it reports back is exactly what the host wrote.
TEST_F(HostRequestsTest, TheMainSideCarsRequestsAreAnsweredThroughTheHooks) {
  using namespace brain_test;
  const TestMode mode(json{
      {"hostRequests",
        {{{"id", "b"}, {"method", "host.budget"}},
         {{"id", nullptr}, {"method", "host.todo"}, {"params", {{"token", "talk"}}}},
         {{"id", 5}, {"method", "host.authorize"}, {"params", {{"token", "turn"}, {"ticket", "t"}}}},
         {{"id", 6}, {"method", "host.memory"}, {"params", {{"token", "gone"}}}}}}});
  Events events;
  BrainClient client = brain_client_new(TOVEL_SIDECAR_BIN, {}, json::object(), root_ / "logs", events.callback(),
                                        host_request_hooks(context_));
  std::vector<json> answers;
  for (std::size_t n = 1; n <= 4; ++n) answers.push_back(events.wait("test.hostAnswer", n));
  // The authorisation worker's reply may overtake or follow the others.
  auto response_for = [&](const json& id) {
    for (const json& answer : answers)
      if (answer.is_object() && answer["id"] == id) return answer["response"];
    return json();
  };
  EXPECT_EQ(response_for("b").dump(), R"({"id":"b","jsonrpc":"2.0","result":{"reached":false,"warn":false}})");
  EXPECT_EQ(response_for(nullptr).dump(),
            R"({"error":{"code":-32004,"message":"应用还没准备好"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(response_for(5).dump(), R"({"id":5,"jsonrpc":"2.0","result":false})");
  EXPECT_EQ(response_for(6).dump(), R"({"error":{"code":-32004,"message":"对话已结束"},"id":6,"jsonrpc":"2.0"})");
  EXPECT_EQ(events.count("approval.ask"), 0u);
}
#endif

}  // namespace
}  // namespace tovel
