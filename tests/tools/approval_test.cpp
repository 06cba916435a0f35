#include "tools/approval.hpp"

#include "app/host_methods.hpp"
#include "tools/external.hpp"
#include "tools/external_commands.hpp"
#include "brain/host_requests.hpp"
#include "core/json_atomic.hpp"
#include "test_files.hpp"
#include "tools/authorize.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Server kFiles{"files", "npx", {"-y", "files-mcp"}};
const Server kReader{"网页读取", "https://read.example/page", {}};

json grant_json(const Server& server, const std::string& tool) {
  return {{"server", {{"name", server.name}, {"url", server.url}, {"args", server.args}}}, {"tool", tool}};
}

struct ApprovalOutcome {
  std::optional<std::string> failure;
  bool allowed = false;
};

// A context whose tool file switches on kFiles and allows nothing yet, with
// the running conversation "turn", and the notifications it raises.
class ToolApproval : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path brain = dir_.path() / "brain";
    fs::create_directories(brain);
    Config config;
    config.servers = {kFiles, {"off", "uvx", {}}};
    config.enabled = {kFiles};
    ASSERT_EQ(write_json_atomic(brain / "external.json", serialize_external_config(config)), std::nullopt);
    ASSERT_EQ(new_host_context(brain, dir_.path() / "library", context_), std::nullopt);
    ASSERT_EQ(host_token_register(context_, "turn", "cat", turn_), std::nullopt);
    notify_ = [this](const std::string& method, const json& params) {
      std::lock_guard<std::mutex> hold(mutex_);
      notes_.push_back(json{{"method", method}, {"params", params}});
      noted_.notify_all();
    };
  }

  json params(const std::string& ticket, const json& grant, const std::string& token = "turn") {
    return {{"token", token}, {"ticket", ticket}, {"grant", grant}, {"summary", {{"path", "/tmp/a"}}}};
  }

  ApprovalOutcome decide(const json& request, std::chrono::milliseconds wait) {
    ApprovalOutcome outcome;
    outcome.failure = authorize_tool(*context_, request, notify_, wait, outcome.allowed);
    return outcome;
  }
  // The request on a thread of its own, once its question has been asked.
  std::future<ApprovalOutcome> asked(const json& request, std::chrono::milliseconds wait = 10s) {
    const std::size_t before = notes().size();
    auto outcome = std::async(std::launch::async, [this, request, wait] { return decide(request, wait); });
    std::unique_lock<std::mutex> hold(mutex_);
    EXPECT_TRUE(noted_.wait_for(hold, 5s, [&] { return notes_.size() > before; })) << request;
    return outcome;
  }

  std::vector<json> notes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return notes_;
  }
  std::vector<Grant> grants() {
    std::lock_guard<std::mutex> hold(context_->external->config_mutex);
    return context_->external->config.grants;
  }
  fs::path tools_file() const { return context_->brain_dir / "external.json"; }

  fixtures::TempDir dir_{"tovel-approval"};
  std::shared_ptr<HostContext> context_;
  std::optional<TokenRegistration> turn_;
  BrainEventCallback notify_;

 private:
  std::mutex mutex_;
  std::condition_variable noted_;
  std::vector<json> notes_;
};

TEST_F(ToolApproval, DecidesAtOnceWhereTheConfigurationDecides) {
  Server other_args = kFiles;
  other_args.args = {"-y"};
  const Server reader_with_args{"网页读取", kReader.url, {"x"}};
  struct Case {
    const char* what;
    json request;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"no token", {{"ticket", "t"}, {"grant", grant_json(kFiles, "read")}}, "缺少对话编号"},
      {"token not a text", {{"token", 1}, {"ticket", "t"}, {"grant", grant_json(kFiles, "read")}}, "缺少对话编号"},
      {"no ticket", {{"token", "turn"}, {"grant", grant_json(kFiles, "read")}}, "缺少授权编号"},
      {"no grant", {{"token", "turn"}, {"ticket", "t"}}, "工具标识错误"},
      {"grant of a bad server", params("t", {{"server", {{"name", "files"}}}, {"tool", "read"}}), "工具标识错误"},
      {"configured but off", params("t", grant_json({"off", "uvx", {}}, "read")), std::nullopt},
      {"other arguments", params("t", grant_json(other_args, "read")), std::nullopt},
      {"conversation not running", params("t", grant_json(kFiles, "read"), "gone"), std::nullopt},
      {"web reader with arguments", params("t", grant_json(reader_with_args, "web_read")), std::nullopt},
      {"web reader, other tool", params("t", grant_json(kReader, "fetch")), std::nullopt},
      {"web reader, ftp", params("t", grant_json({"网页读取", "ftp://a.example/", {}}, "web_read")), std::nullopt},
      {"web reader, credentials", params("t", grant_json({"网页读取", "https://u:p@a.example/", {}}, "web_read")),
       std::nullopt},
  };
  for (const Case& c : cases) {
    const ApprovalOutcome outcome = decide(c.request, 10s);
    EXPECT_EQ(outcome.failure, c.failure) << c.what;
    EXPECT_FALSE(outcome.allowed) << c.what;
  }
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(context_->external->pending.empty());
}

TEST_F(ToolApproval, EachChoiceAnswersTheQuestionAndClosesIt) {
  auto once = asked(params("t1", grant_json(kFiles, "read")));
  EXPECT_EQ(notes().back().dump(),
            R"({"method":"approval.ask","params":{"args":{"path":"/tmp/a"},"id":"t1","service":"files","token":"turn","tool":"read"}})");
  EXPECT_EQ(approve_tool(*context_, "t1", "Once"), "未知授权选择");  // the question goes on waiting
  EXPECT_EQ(approve_tool(*context_, "t2", "once"), "请求已结束");
  EXPECT_EQ(approve_tool(*context_, "t1", "once"), std::nullopt);
  EXPECT_TRUE(once.get().allowed);
  EXPECT_EQ(notes().back().dump(), R"({"method":"approval.closed","params":{"id":"t1","token":"turn"}})");
  EXPECT_EQ(approve_tool(*context_, "t1", "once"), "请求已结束");

  auto deny = asked(params("t2", grant_json(kFiles, "read")));
  EXPECT_EQ(approve_tool(*context_, "t2", "deny"), std::nullopt);
  EXPECT_FALSE(deny.get().allowed);

  // "always" for an MCP server's tool allows this call only.
  auto always = asked(params("t3", grant_json(kFiles, "read")));
  EXPECT_EQ(approve_tool(*context_, "t3", "always"), std::nullopt);
  EXPECT_TRUE(always.get().allowed);
  EXPECT_TRUE(grants().empty());
  auto again = asked(params("t4", grant_json(kFiles, "read")));
  EXPECT_EQ(approve_tool(*context_, "t4", "deny"), std::nullopt);
  EXPECT_FALSE(again.get().allowed);
}

TEST_F(ToolApproval, TheWebReaderIsAllowedForGoodOnlyForTheSameAddress) {
  // Not switched on anywhere, yet asked about: the web reader is built in.
  auto first = asked(params("w1", grant_json(kReader, "web_read")));
  EXPECT_EQ(approve_tool(*context_, "w1", "always"), std::nullopt);
  EXPECT_TRUE(first.get().allowed);
  ASSERT_EQ(grants(), (std::vector<Grant>{{kReader, "web_read"}}));
  std::shared_ptr<ExternalState> reloaded;
  ASSERT_EQ(load_external_config(context_->brain_dir, reloaded), std::nullopt);
  EXPECT_EQ(reloaded->config.grants, grants());

  const std::size_t asked_before = notes().size();
  const ApprovalOutcome stored = decide(params("w2", grant_json(kReader, "web_read")), 10s);
  EXPECT_EQ(stored.failure, std::nullopt);
  EXPECT_TRUE(stored.allowed);
  EXPECT_EQ(notes().size(), asked_before);

  // Another page of the same site is another address.
  auto other = asked(params("w3", grant_json({"网页读取", "https://read.example/other", {}}, "web_read")));
  EXPECT_EQ(approve_tool(*context_, "w3", "once"), std::nullopt);
  EXPECT_TRUE(other.get().allowed);
  EXPECT_EQ(grants().size(), 1u);
}

TEST_F(ToolApproval, AFailedSaveOfAlwaysRefusesAndKeepsEverything) {
  auto question = asked(params("w1", grant_json(kReader, "web_read")));
  const std::string before = fixtures::read(tools_file());
  fs::rename(tools_file(), dir_.path() / "aside");
  fixtures::write(tools_file() / "keep", "x");
  const std::optional<std::string> failure = approve_tool(*context_, "w1", "always");
  EXPECT_TRUE(failure.has_value());
  EXPECT_FALSE(question.get().allowed);
  EXPECT_TRUE(grants().empty());
  EXPECT_EQ(fixtures::read(tools_file() / "keep"), "x");
}

TEST_F(ToolApproval, NoAnswerInTimeIsARefusal) {
  auto question = asked(params("t1", grant_json(kFiles, "read")), 150ms);
  const ApprovalOutcome outcome = question.get();
  EXPECT_EQ(outcome.failure, std::nullopt);
  EXPECT_FALSE(outcome.allowed);
  EXPECT_EQ(notes().back()["method"], "approval.closed");
  EXPECT_EQ(approve_tool(*context_, "t1", "once"), "请求已结束");
  EXPECT_TRUE(context_->external->pending.empty());

  // An answer that lands after the deadline while the entry still waits.
  auto channel = std::make_shared<ApprovalChannel>();
  {
    std::lock_guard<std::mutex> hold(context_->external->pending_mutex);
    context_->external->pending.emplace(
        "late", PendingApproval{ApprovalSender(channel), "turn", {kFiles, "read"}, std::chrono::steady_clock::now()});
  }
  EXPECT_EQ(approve_tool(*context_, "late", "once"), "请求已超时");
  EXPECT_TRUE(channel->closed);
  EXPECT_FALSE(channel->decision.has_value());
}

TEST_F(ToolApproval, ASecondQuestionWithTheSameTicketIsRefusedAndTheFirstWaits) {
  auto first = asked(params("t1", grant_json(kFiles, "read")));
  const ApprovalOutcome second = decide(params("t1", grant_json(kFiles, "write")), 10s);
  EXPECT_EQ(second.failure, "授权请求重复");
  EXPECT_FALSE(second.allowed);
  EXPECT_EQ(approve_tool(*context_, "t1", "once"), std::nullopt);
  EXPECT_TRUE(first.get().allowed);
}

TEST_F(ToolApproval, QuestionsEndWhenTheirConversationOrServerDoes) {
  std::optional<TokenRegistration> other;
  ASSERT_EQ(host_token_register(context_, "other", "cat", other), std::nullopt);

  // The side-car's cancel ends only its own conversation's questions.
  auto cancelled = asked(params("c1", grant_json(kFiles, "read")));
  auto kept = asked(params("c2", grant_json(kFiles, "read"), "other"));
  const BrainResult answer = host_dispatch(*context_, "host.cancelApproval", {{"token", "turn"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_FALSE(cancelled.get().allowed);
  EXPECT_EQ(kept.wait_for(50ms), std::future_status::timeout);

  // The end of a conversation ends its questions.
  other.reset();
  EXPECT_FALSE(kept.get().allowed);

  // Switching the server off ends its questions; the web reader's stay.
  auto mcp = asked(params("s1", grant_json(kFiles, "read")));
  auto reader = asked(params("s2", grant_json(kReader, "web_read")));
  {
    std::unique_lock<std::mutex> config_lock(context_->external->config_mutex);
    Config next = context_->external->config;
    next.enabled.clear();
    ASSERT_EQ(commit_config(*context_->external, config_lock, std::move(next)), std::nullopt);
  }
  EXPECT_FALSE(mcp.get().allowed);
  EXPECT_EQ(approve_tool(*context_, "s2", "once"), std::nullopt);
  EXPECT_TRUE(reader.get().allowed);

  std::vector<std::string> closed;
  for (const json& note : notes())
    if (note["method"] == "approval.closed") closed.push_back(note["params"]["id"]);
  EXPECT_EQ(closed, (std::vector<std::string>{"c1", "c2", "s1", "s2"}));
}

// The side-car's request through its worker: answered when the user is.
TEST_F(ToolApproval, TheAuthorizeWorkerAnswersWithTheUsersDecision) {
  std::promise<json> posted;
  BrainAuthorizeJob job;
  job.id = 9;
  job.params = params("j1", grant_json(kFiles, "read"));
  job.events = notify_;
  job.post_reply = [&posted](json reply) { posted.set_value(std::move(reply)); };
  auto reply = posted.get_future();
  host_authorize_start(std::move(job), context_);
  for (int i = 0; i < 500 && notes().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(approve_tool(*context_, "j1", "once"), std::nullopt);
  ASSERT_EQ(reply.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reply.get().dump(), R"({"id":9,"jsonrpc":"2.0","result":true})");
}

}  // namespace
}  // namespace tovel
