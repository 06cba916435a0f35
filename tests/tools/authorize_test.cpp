#include "tools/authorize.hpp"

#include "brain/host_requests.hpp"
#include "brain/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tovel {
namespace {

struct Posted {
  std::string reply;  // the reply as the supervisor would write it
  std::thread::id thread;
};

// A job whose reply and raised events are captured; the worker shares the
// capture, so it may outlive the test's wait.
struct Capture {
  std::promise<Posted> posted;
  std::mutex mutex;
  std::vector<std::string> events;
};

BrainAuthorizeJob job_for(const std::shared_ptr<Capture>& capture, json id, json params) {
  BrainAuthorizeJob job;
  job.id = std::move(id);
  job.params = std::move(params);
  job.events = [capture](const std::string& method, const json&) {
    std::lock_guard<std::mutex> hold(capture->mutex);
    capture->events.push_back(method);
  };
  job.post_reply = [capture](json reply) { capture->posted.set_value({reply.dump(), std::this_thread::get_id()}); };
  return job;
}

using brain_test::make_context;

struct AuthorizeCase {
  json id;
  json params;
  std::string reply;
};

// Refusals are plain answers, never error objects, and carry the request's
// id whatever its type. No registered conversation can be asked about a
// tool while the tool settings are not loaded, so the user is never asked.
TEST(ToolAuthorizeTest, RefusesWithTheRequestsIdAndWithoutAsking) {
  const auto context = make_context();
  std::optional<TokenRegistration> live;
  ASSERT_EQ(host_token_register(context, "live", "cat", live), std::nullopt);

  const std::vector<AuthorizeCase> cases = {
      {7, {{"token", "nobody"}, {"ticket", "t1"}}, R"({"id":7,"jsonrpc":"2.0","result":false})"},
      {"a-7", {{"ticket", "t1"}}, R"({"id":"a-7","jsonrpc":"2.0","result":false})"},
      {nullptr, nullptr, R"({"id":null,"jsonrpc":"2.0","result":false})"},
      {json::array({1}), {{"token", 1}}, R"({"id":[1],"jsonrpc":"2.0","result":false})"},
      {8, {{"token", "live"}, {"ticket", "t2"}, {"grant", "web"}}, R"({"id":8,"jsonrpc":"2.0","result":false})"},
  };
  for (const AuthorizeCase& c : cases) {
    const auto capture = std::make_shared<Capture>();
    auto posted = capture->posted.get_future();
    host_authorize_thread(job_for(capture, c.id, c.params), context);
    ASSERT_EQ(posted.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.params;
    EXPECT_EQ(posted.get().reply, c.reply);
    EXPECT_TRUE(capture->events.empty()) << c.params;
  }
}

TEST(ToolAuthorizeTest, HookAnswersOnAWorkerOfItsOwn) {
  const auto context = make_context();
  const BrainHost host = host_request_hooks(context);
  const auto capture = std::make_shared<Capture>();
  auto posted = capture->posted.get_future();
  host.authorize(job_for(capture, 3, {{"token", "nobody"}}));
  ASSERT_EQ(posted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const Posted reply = posted.get();
  EXPECT_EQ(reply.reply, R"({"id":3,"jsonrpc":"2.0","result":false})");
  EXPECT_NE(reply.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace tovel
