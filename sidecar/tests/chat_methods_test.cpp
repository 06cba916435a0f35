#include "app/chat_methods.hpp"
#include "fake_http.hpp"
#include "harness.hpp"
#include "model_session.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using fake_http::Response;
using harness::SidecarProcess;
using model_session::chunk;
using model_session::config_for;
using model_session::run;
using nlohmann::json;

std::string usage_chunk(int prompt, int completion, int cached) {
  return json{{"choices", json::array()},
              {"usage",
               {{"prompt_tokens", prompt},
                {"completion_tokens", completion},
                {"prompt_tokens_details", {{"cached_tokens", cached}}}}}}
      .dump();
}

std::string joined_deltas(const model_session::Exchange& exchange) {
  std::string text;
  for (const json& params : exchange.of("chat.delta")) text += params["delta"].get<std::string>();
  return text;
}

json chat_params(const std::string& text, json extra = json::object()) {
  json params = {{"text", text},
                 {"token", "turn-1"},
                 {"topic", 4},
                 {"timeNote", "Tuesday evening"},
                 {"history", json::array()},
                 {"pet", {{"displayName", "Motu"}, {"description", "a round cat"}, {"personality", "cheerful"}}},
                 {"sections", {{"profile", "likes tea"}, {"user", ""}, {"notes", ""}, {"catalog", ""}}},
                 {"petActions",
                  {{{"name", "wave"}, {"label", "Wave"}}, {{"name", "nap"}, {"label", "Nap"}, {"sleep", true}}}},
                 {"forceSearch", false}};
  params.update(extra);
  return params;
}

json sent_body(const fake_http::Server& server, std::size_t index) {
  return json::parse(server.received().at(index).body);
}

TEST(ActionFilter, TakesOutOnlyTheActionLine) {
  struct Case {
    std::vector<std::string> deltas;
    std::string shown;
    std::optional<std::string> action;
    bool asked;
  };
  const std::vector<Case> cases = {
      {{"Hello!\n[[act", "ion: wave ]]"}, "Hello!\n", "wave", false},
      {{"Sure.\n", "[[action:nap|asked]]\n"}, "Sure.\n", "nap", true},
      {{"[docs](https://x.example) are here"}, "[docs](https://x.example) are here", std::nullopt, false},
      {{"see [[action:wave]] inline"}, "see [[action:wave]] inline", std::nullopt, false},
      {{"[[action:wave]] and more\nok"}, "[[action:wave]] and more\nok", std::nullopt, false},
      {{"a\n[", "[", "x"}, "a\n[[x", std::nullopt, false},
  };
  for (const Case& entry : cases) {
    sidecar::ActionFilter filter;
    std::string shown;
    for (const std::string& delta : entry.deltas) shown += filter.feed(delta);
    shown += filter.finish();
    EXPECT_EQ(shown, entry.shown) << entry.deltas[0];
    EXPECT_EQ(filter.action(), entry.action) << entry.deltas[0];
    EXPECT_EQ(filter.asked(), entry.asked) << entry.deltas[0];
  }
}

TEST(ChatMethod, StreamsTheAnswerChoosesAnActionAndReportsUsage) {
  fake_http::Server server;
  server.push(Response::sse(
      {chunk("Hi "), chunk("there!\n"), chunk("[[act"), chunk("ion:wave]]"), usage_chunk(20, 5, 4)}, 2ms));
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config_for(server.url("/v1"))));
  json params = chat_params("hello", {{"history", {{{"question", "q0"}, {"answer", "a0"}, {"image_data", "AAAA"}},
                                                   {{"question", "unanswered"}, {"answer", ""}}}}});
  auto exchange = run(sidecar, 1, "chat", params);

  ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
  const json& result = exchange.answer["result"];
  EXPECT_EQ(result["text"], "Hi there!");
  EXPECT_EQ(result["petAction"], (json{{"action", "wave"}, {"reason", "mood"}}));
  EXPECT_EQ(result["answers"], json::array());
  EXPECT_EQ(result["steps"], json::array());
  EXPECT_EQ(result["sources"], json::array());
  EXPECT_EQ(joined_deltas(exchange), "Hi there!\n");
  for (const json& delta : exchange.of("chat.delta")) EXPECT_EQ(delta["token"], "turn-1");

  EXPECT_EQ(exchange.asked("host.usage"), (std::vector<json>{{{"purpose", "chat"}, {"tokens", 25}, {"cacheRead", 4}}}));
  EXPECT_EQ(exchange.of("usage.changed"), (std::vector<json>{{{"token", "turn-1"}}}));
  EXPECT_TRUE(exchange.asked("host.budget").empty());

  const json body = sent_body(server, 0);
  const std::string system = body["messages"][0]["content"];
  for (const char* expected : {"Motu", "a round cat", "cheerful", "likes tea", "Tuesday evening", "wave", "English"})
    EXPECT_NE(system.find(expected), std::string::npos) << expected;
  // The earlier turn without an answer is left out; its picture stays home
  // because the model cannot see.
  ASSERT_EQ(body["messages"].size(), 4u);
  EXPECT_EQ(body["messages"][1], (json{{"role", "user"}, {"content", "q0"}}));
  EXPECT_EQ(body["messages"][2], (json{{"role", "assistant"}, {"content", "a0"}}));
  EXPECT_EQ(body["messages"][3], (json{{"role", "user"}, {"content", "hello"}}));
}

TEST(ChatMethod, PetActionComesOnlyFromTheGivenList) {
  struct Case {
    std::string marker;
    json action;
  };
  const std::vector<Case> cases = {
      {"[[action:nap]]", nullptr},
      {"[[action:nap|asked]]", {{"action", "nap"}, {"reason", "asked"}}},
      {"[[action:dance]]", nullptr},
      {"no action at all", nullptr},
  };
  fake_http::Server server;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config_for(server.url("/v1"))));
  int id = 1;
  for (const Case& entry : cases) {
    server.push(Response::sse({chunk("ok\n" + entry.marker)}));
    auto exchange = run(sidecar, id++, "chat", chat_params("sleep now"));
    ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
    EXPECT_EQ(exchange.answer["result"]["petAction"], entry.action) << entry.marker;
  }
}

TEST(ChatMethod, PicturesNeedAModelThatSees) {
  fake_http::Server server;
  const json picture = {{"image", {{"type", "image"}, {"mimeType", "image/png"}, {"data", "iVBORw0KGgo="}}},
                        {"imageSource", "upload"}};
  {
    SidecarProcess blind;
    ASSERT_TRUE(blind.initialize(config_for(server.url("/v1"))));
    EXPECT_EQ(run(blind, 1, "chat", chat_params("what is this", picture)).answer["error"]["message"], "vision");
    EXPECT_EQ(run(blind, 2, "visionInfo", json::object()).answer["result"], (json{{"canSee", false}}));
  }
  EXPECT_EQ(server.request_count(), 0u);

  json config = config_for(server.url("/v1"));
  config["visionModel"] = "eye-model";
  SidecarProcess seeing;
  ASSERT_TRUE(seeing.initialize(config));
  EXPECT_EQ(run(seeing, 1, "visionInfo", json::object()).answer["result"], (json{{"canSee", true}}));
  server.push(Response::sse({chunk("a cat")}));
  json params = chat_params("what is this", picture);
  params["history"] = {{{"question", "before"}, {"answer", "yes"}, {"image_data", "R0lGODlh"}}};
  auto exchange = run(seeing, 2, "chat", params);
  ASSERT_EQ(exchange.answer["result"]["text"], "a cat") << exchange.answer.dump();
  const json body = sent_body(server, 0);
  EXPECT_EQ(body["model"], "eye-model");
  EXPECT_EQ(body["messages"][1]["content"][1]["image_url"]["url"], "data:image/png;base64,R0lGODlh");
  EXPECT_EQ(body["messages"][3]["content"][1]["image_url"]["url"], "data:image/png;base64,iVBORw0KGgo=");
}

TEST(ChatMethod, BackupModelsTakeOverOnlyWhenARetryCanHelp) {
  fake_http::Server main_server;
  fake_http::Server backup_server;
  json config = config_for(main_server.url("/v1"));
  config["fallbacks"] = {{{"service", "custom"}, {"baseUrl", backup_server.url("/v1/")}, {"model", "backup-model"},
                          {"canSee", false}, {"credentialRef", ""}, {"apiKey", "sk-backup-6062"}}};
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config));

  // The main model streams a little, then fails with a server error.
  main_server.push(Response::sse({chunk("par"), R"({"error":{"message":"busy","type":"server_error"}})"}));
  backup_server.push(Response::sse({chunk("from "), chunk("backup"), usage_chunk(3, 2, 0)}));
  auto exchange = run(sidecar, 1, "chat", chat_params("hello"));
  ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
  EXPECT_EQ(exchange.answer["result"]["text"], "from backup");
  std::vector<std::string> order;
  for (const json& note : exchange.notifications) order.push_back(note["method"]);
  // The failed call had streamed, so it spent tokens it never counted: it
  // is reported without figures, which marks the day as partial.
  const std::vector<std::string> expected = {"chat.delta", "usage.changed", "chat.rewind", "model.fallback",
                                             "chat.delta", "chat.delta", "usage.changed"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(exchange.asked("host.usage"),
            (std::vector<json>{{{"purpose", "chat"}}, {{"purpose", "chat"}, {"tokens", 5}, {"cacheRead", 0}}}));
  EXPECT_EQ(exchange.of("chat.rewind")[0], (json{{"token", "turn-1"}, {"text", ""}}));
  EXPECT_EQ(exchange.of("model.fallback")[0],
            (json{{"token", "turn-1"}, {"model", "backup-model"}, {"service", "custom"}}));
  EXPECT_EQ(backup_server.received().at(0).header("authorization"), "Bearer sk-backup-6062");
  EXPECT_EQ(backup_server.received().at(0).path, "/v1/chat/completions");

  // A rejected key is not a failure a retry fixes: the backup is not asked.
  main_server.push(Response::json(401, R"({"error":{"message":"Incorrect API key provided: sk-main-5150"}})"));
  auto refused = run(sidecar, 2, "chat", chat_params("hello"));
  EXPECT_EQ(refused.answer["error"]["message"], "auth");
  EXPECT_EQ(backup_server.request_count(), 1u);

  // Neither key reaches standard error, whatever failed.
  main_server.push(Response::json(400, R"({"error":{"message":"bad request for key sk-main-5150"}})"));
  auto bad = run(sidecar, 3, "chat", chat_params("hello"));
  EXPECT_EQ(bad.answer["error"]["message"].get<std::string>().find("sk-main-5150"), std::string::npos);
  const std::string errors = sidecar.stderr_text();
  EXPECT_NE(errors.find("model call failed"), std::string::npos);
  EXPECT_EQ(errors.find("sk-main-5150"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("sk-backup-6062"), std::string::npos) << errors;
}

// However many keep-alives a service sends, a call that brings nothing of
// its answer for the quiet limit (a second here, minutes in the program)
// ends with "serviceSilent", in a chat turn the user watches as in a
// scheduled task or a memory review that nobody does; an answer that keeps
// coming is not cut, however long it takes.
TEST(ChatMethod, KeepAlivesAloneEndTheCallAtTheQuietLimit) {
  struct Case {
    std::string what;
    std::string method;
    json params;
  };
  const std::vector<Case> cases = {
      {"a chat turn", "chat", chat_params("hello")},
      {"a scheduled task", "chat", chat_params("water the plants", {{"scheduled", true}, {"token", "scheduled-7"}})},
      {"a memory review", "review", {{"text", "Review these turns."}, {"token", "review-1"}, {"history", json::array()}}},
  };
  fake_http::Server server;
  SidecarProcess sidecar(R"({"quietLimitMs":1000})");
  ASSERT_TRUE(sidecar.initialize(config_for(server.url("/v1"))));
  int id = 0;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    Response kept_alive = Response::sse({chunk("Hel")}, 0ms, false);
    for (int i = 0; i < 600; ++i) kept_alive.body.push_back({": ping\n\n", 50ms});
    server.push(kept_alive);
    auto exchange = run(sidecar, ++id, entry.method, entry.params);
    EXPECT_EQ(exchange.answer["error"]["message"], "serviceSilent") << exchange.answer.dump();
  }

  std::vector<std::string> pieces(40, chunk("a"));
  server.push(Response::sse(pieces, 50ms));
  auto slow = run(sidecar, ++id, "chat", chat_params("hello"));
  ASSERT_TRUE(slow.answer.contains("result")) << slow.answer.dump();
  EXPECT_EQ(slow.answer["result"]["text"], std::string(40, 'a'));
}

TEST(ChatMethod, CancelStopsTheStreamWithinTwoHundredMilliseconds) {
  fake_http::Server server;
  Response slow = Response::sse({chunk("first"), chunk("never")}, 0ms);
  slow.body[1].delay = 5s;
  server.push(slow);
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config_for(server.url("/v1"))));
  std::chrono::steady_clock::time_point cancelled_at;
  auto exchange = run(sidecar, 1, "chat", chat_params("hello"), {}, [&](const json& note) {
    if (note["method"] != "chat.delta" || cancelled_at.time_since_epoch().count()) return;
    cancelled_at = std::chrono::steady_clock::now();
    sidecar.send(harness::request(2, "cancel", {{"id", "turn-1"}}));
  });
  const auto answered_at = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange.answer["error"]["message"], "stopped") << exchange.answer.dump();
  EXPECT_LT(answered_at - cancelled_at, 200ms);
}

TEST(ChatMethod, BackgroundWorkStopsAtTheDailyLimit) {
  fake_http::Server server;
  json config = config_for(server.url("/v1"));
  config["dailyLimit"] = 1000;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config));
  const json scheduled = chat_params("run the task", {{"scheduled", true}, {"token", "scheduled-7"}});

  auto stopped = run(sidecar, 1, "chat", scheduled, {{"host.budget", {{"reached", true}, {"warn", true}}}});
  EXPECT_EQ(stopped.answer["error"]["message"], "budget");
  EXPECT_EQ(stopped.asked("host.budget"), (std::vector<json>{{{"warn", true}}}));
  EXPECT_EQ(stopped.of("usage.limit"), (std::vector<json>{{{"token", "scheduled-7"}}}));
  EXPECT_EQ(server.request_count(), 0u);

  // Past the day's single warning the limit still holds, silently.
  auto quiet = run(sidecar, 2, "chat", scheduled, {{"host.budget", {{"reached", true}, {"warn", false}}}});
  EXPECT_EQ(quiet.answer["error"]["message"], "budget");
  EXPECT_TRUE(quiet.of("usage.limit").empty());

  server.push(Response::sse({chunk("done"), usage_chunk(1, 1, 0)}));
  auto allowed = run(sidecar, 3, "chat", scheduled, {{"host.budget", {{"reached", false}, {"warn", false}}}});
  EXPECT_EQ(allowed.answer["result"]["text"], "done");
  EXPECT_EQ(allowed.asked("host.usage")[0]["purpose"], "scheduled");

  // What the user starts is not held back.
  server.push(Response::sse({chunk("hi")}));
  auto chat = run(sidecar, 4, "chat", chat_params("hello"), {{"host.budget", {{"reached", true}, {"warn", true}}}});
  EXPECT_EQ(chat.answer["result"]["text"], "hi");
  EXPECT_TRUE(chat.asked("host.budget").empty());
}

TEST(ChatMethod, ASearchTheUserAskedForFeedsTheAnswer) {
  fake_http::Server server;
  json config = config_for(server.url("/v1"));
  config["search"] = {{"provider", "searxng"}, {"baseUrl", server.url("/searx")}, {"credentialRef", ""},
                      {"apiKey", ""}};
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config));
  const json params = chat_params("tea news", {{"forceSearch", true}});

  server.push(Response::json(
      200, R"({"results":[{"title":"Tea today","url":"https://tea.example/today","content":"Green tea is in."}]})"));
  server.push(Response::sse({chunk("Green tea is in.")}));
  auto found = run(sidecar, 1, "chat", params, {{"host.reserveSearch", true}, {"host.webResults", nullptr}});
  ASSERT_TRUE(found.answer.contains("result")) << found.answer.dump();
  const json& result = found.answer["result"];
  EXPECT_EQ(result["sources"], (json{{{"url", "https://tea.example/today"}, {"title", "Tea today"}}}));
  ASSERT_EQ(result["steps"].size(), 1u);
  EXPECT_EQ(result["steps"][0]["name"], "web_search");
  EXPECT_EQ(result["steps"][0]["status"], "ok");
  EXPECT_EQ(result["steps"][0]["argument"], "tea news");
  EXPECT_EQ(found.of("chat.steps").size(), 2u);
  EXPECT_EQ(found.of("chat.steps")[0]["steps"][0]["status"], "running");
  EXPECT_EQ(found.of("chat.sources").size(), 1u);
  EXPECT_EQ(found.asked("host.reserveSearch"), (std::vector<json>{{{"token", "turn-1"}}}));
  EXPECT_EQ(found.asked("host.webResults").size(), 1u);
  EXPECT_EQ(server.received().at(0).path.rfind("/searx/search?q=tea", 0), 0u);
  const std::string system = sent_body(server, 1)["messages"][0]["content"];
  EXPECT_NE(system.find("https://tea.example/today"), std::string::npos);

  // Today's allowance is used up: the step fails, the model still answers.
  server.push(Response::sse({chunk("I could not look it up.")}));
  auto refused = run(sidecar, 2, "chat", params, {{"host.reserveSearch", false}});
  ASSERT_TRUE(refused.answer.contains("result")) << refused.answer.dump();
  EXPECT_EQ(refused.answer["result"]["steps"][0]["status"], "failed");
  EXPECT_EQ(refused.answer["result"]["steps"][0]["reason"], "quota");
  EXPECT_EQ(refused.answer["result"]["sources"], json::array());
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(ChatMethod, TheModelMayAskTheUserBeforeItAnswers) {
  fake_http::Server server;
  json config = config_for(server.url("/v1"));
  config["toolCheck"] = {{"baseUrl", server.url("/v1")}, {"model", "main-model"},
                         {"protocol", "openai-completions"}, {"status", "no"}};
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config));

  // A model whose tool test found no tool support is offered no tool at all.
  server.push(Response::sse({chunk("plain")}));
  run(sidecar, 1, "chat", chat_params("hello"));
  EXPECT_FALSE(sent_body(server, 0).contains("tools"));

  config["toolCheck"]["status"] = "yes";
  sidecar.send(harness::request(2, "configure", config));
  const std::string call =
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call-9","function":{"name":"ask_user",)"
      R"("arguments":"{\"question\":\"Tea or coffee?\",\"options\":[\"tea\",\"coffee\"]}"}}]}}]})";
  server.push(Response::sse({chunk("Let me ask.\n"), call}));
  server.push(Response::sse({chunk("Tea it is!")}));
  std::string question_id;
  auto exchange = run(sidecar, 3, "chat", chat_params("a drink?"), {}, [&](const json& note) {
    if (note["method"] != "chat.question") return;
    question_id = note["params"]["id"];
    sidecar.send(harness::request(4, "answer_question",
                                  {{"token", "turn-1"}, {"id", question_id}, {"answer", "tea"}}));
  });
  ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
  const json& result = exchange.answer["result"];
  EXPECT_EQ(result["text"], "Let me ask.\nTea it is!");
  EXPECT_EQ(result["answers"], (json{{{"question", "Tea or coffee?"}, {"answer", "tea"}}}));
  EXPECT_EQ(exchange.of("chat.question"),
            (std::vector<json>{{{"token", "turn-1"}, {"id", question_id}, {"question", "Tea or coffee?"},
                                {"options", {"tea", "coffee"}}}}));
  EXPECT_EQ(exchange.of("chat.questionClosed"), (std::vector<json>{{{"token", "turn-1"}, {"id", question_id}}}));
  bool delivered = false;
  for (const json& other : exchange.other_answers) delivered = delivered || other == json{{"jsonrpc", "2.0"}, {"id", 4}, {"result", true}};
  EXPECT_TRUE(delivered);

  // The second call carries the question and the user's answer.
  const json messages = sent_body(server, 2)["messages"];
  EXPECT_EQ(sent_body(server, 1)["tools"][0]["function"]["name"], "ask_user");
  const json& asked = messages[messages.size() - 2];
  EXPECT_EQ(asked["role"], "assistant");
  EXPECT_EQ(asked["tool_calls"][0]["id"], "call-9");
  EXPECT_EQ(messages.back()["role"], "tool");
  EXPECT_EQ(messages.back()["tool_call_id"], "call-9");
  EXPECT_NE(messages.back()["content"].get<std::string>().find("tea"), std::string::npos);

  // Once closed, the question takes no more answers.
  auto late = run(sidecar, 5, "answer_question", {{"token", "turn-1"}, {"id", question_id}, {"answer", "coffee"}});
  EXPECT_EQ(late.answer["result"], false);
}

TEST(TranslateMethod, PicksTheTargetAndStreamsWithTheToken) {
  struct Case {
    std::string text;
    std::string target;
    std::string into;
    std::string language;
  };
  const std::vector<Case> cases = {
      {"你好，世界", "auto", "en", "English"},
      {"hello world", "auto", "zh", "Simplified Chinese"},
      {"hello world", "ja", "ja", "Japanese"},
  };
  fake_http::Server server;
  json config = config_for(server.url("/v1"));
  config["locale"] = "zh";
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config));
  int id = 1;
  for (const Case& entry : cases) {
    server.push(Response::sse({chunk("trans"), chunk("lated")}));
    auto exchange = run(sidecar, id, "translate",
                        {{"text", entry.text}, {"target", entry.target}, {"token", "tr-1"}, {"action", "translate"},
                         {"tone", nullptr}});
    EXPECT_EQ(exchange.answer["result"], (json{{"text", "translated"}, {"into", entry.into}})) << entry.text;
    EXPECT_EQ(joined_deltas(exchange), "translated");
    EXPECT_EQ(exchange.asked("host.usage").at(0)["purpose"], "translate");
    const std::string system = sent_body(server, id - 1)["messages"][0]["content"];
    EXPECT_NE(system.find(entry.language), std::string::npos) << system;
    ++id;
  }
}

TEST(TranslateMethod, TodoPlanningAnswersACleanJsonArray) {
  fake_http::Server server;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config_for(server.url("/v1"))));
  server.push(Response::sse({chunk("Here you go:\n```json\n[{\"title\":\" Buy milk \",\"day\":\"2025-03-07\","
                                   "\"time\":\"9am\"},{\"title\":\"\"},{\"note\":\"x\"},"),
                             chunk("{\"title\":\"Call mom\",\"time\":\"18:00\",\"note\":\"weekly\"},"),
                             chunk("{\"title\":\"Pay rent\",\"day\":\"2025-3-8\",\"time\":\"9:05\"}]\n```")}));
  auto planned = run(sidecar, 1, "translate", {{"text", "今天：2025-03-07 周五\nbuy milk, call mom"}, {"action", "todo-split"}});
  ASSERT_TRUE(planned.answer.contains("result")) << planned.answer.dump();
  EXPECT_EQ(json::parse(planned.answer["result"]["text"].get<std::string>()),
            json::parse(R"([{"title":"Buy milk","day":"2025-03-07"},{"title":"Call mom","time":"18:00","note":"weekly"},)"
                        R"({"title":"Pay rent","day":"2025-3-8","time":"9:05"}])"));
  EXPECT_TRUE(planned.of("chat.delta").empty());
  EXPECT_EQ(sent_body(server, 0)["messages"][1]["content"], "今天：2025-03-07 周五\nbuy milk, call mom");

  server.push(Response::sse({chunk("I could not find any to-dos.")}));
  // The model answered, only with nothing to plan: an empty list, not a failure.
  auto empty = run(sidecar, 2, "translate", {{"text", "今天：2025-03-07 周五\nhmm"}, {"action", "todo-break"}});
  EXPECT_EQ(empty.answer["result"], (json{{"text", "[]"}})) << empty.answer.dump();
}

}  // namespace

namespace {

TEST(PreviewMethod, GreetsInThePetsOwnVoice) {
  fake_http::Server server;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config_for(server.url("/v1"))));
  server.push(Response::sse({chunk("Mrrp! Hi there.\n")}));
  auto exchange = run(sidecar, 1, "preview",
                      {{"text", "Hello, nice to meet you!"}, {"pet", {{"displayName", "Motu"}, {"personality", "shy"}}}});
  EXPECT_EQ(exchange.answer["result"], (json{{"text", "Mrrp! Hi there."}}));
  const json body = sent_body(server, 0);
  const std::string system = body["messages"][0]["content"];
  EXPECT_NE(system.find("Motu"), std::string::npos);
  EXPECT_NE(system.find("shy"), std::string::npos);
  EXPECT_EQ(body["messages"][1]["content"], "Hello, nice to meet you!");
}

}  // namespace
