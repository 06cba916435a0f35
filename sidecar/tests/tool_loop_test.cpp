// The chat's tools against a fake model service that calls them, with the
// test playing the host: the request each tool sends, what the model hears
// back, the steps the pages see, and how the loop ends.
#include "fake_http.hpp"
#include "harness.hpp"
#include "model_session.hpp"
#include "tool_streams.hpp"
#include "tools/toolbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using fake_http::Response;
using harness::SidecarProcess;
using model_session::host_error;
using model_session::run;
using nlohmann::json;
using tool_streams::tool_chat;
using tool_streams::tool_config;

json body_of(const fake_http::Server& server, std::size_t index) { return json::parse(server.received().at(index).body); }

bool offers(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every protocol we speak: a streamed call, the host request it makes with
// the token, the host's answer back to the model under the call's id, and
// the step the pages see.
TEST(ToolLoop, EachProtocolRunsAToolAndHandsTheHostsAnswerBack) {
  for (const tool_streams::Protocol& protocol : tool_streams::protocols()) {
    SCOPED_TRACE(protocol.name);
    fake_http::Server server;
    const json arguments = {{"message", "Drink water"},
                            {"mode", "notify"},
                            {"schedule", {{"kind", "daily"}, {"hour", 15}, {"minute", 0}, {"weekdays", nullptr}}}};
    server.push(protocol.call("call-42", "reminder_create", arguments, "On it.\n"));
    server.push(protocol.text("Done!"));
    SidecarProcess sidecar;
    ASSERT_TRUE(sidecar.initialize(tool_config(server.url("/v1"), protocol.name)));
    auto exchange = run(sidecar, 1, "chat", tool_chat("remind me to drink water at 3pm every day"),
                        {{"host.reminder_create", {{"id", 5}, {"nextAt", 1741330800000}}}});
    ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();

    // The google protocol names no call id: the side-car gives one.
    const std::string id = std::string(protocol.name) == "google-generative-ai" ? "call_1" : "call-42";
    const json expected = {{"token", "turn-7"},
                           {"callId", id},
                           {"message", "Drink water"},
                           {"mode", "notify"},
                           {"schedule", {{"kind", "daily"}, {"hour", 15}, {"minute", 0}}}};
    EXPECT_EQ(exchange.asked("host.reminder_create"), std::vector<json>{expected});
    ASSERT_EQ(server.request_count(), 2u);
    const json second = body_of(server, 1);
    EXPECT_EQ(json::parse(protocol.result(second, id, "reminder_create")), (json{{"id", 5}, {"nextAt", 1741330800000}}));
    if (std::string(protocol.name) == "google-generative-ai") {
      EXPECT_NE(second.dump().find("sig-reminder_create"), std::string::npos) << "the thought signature goes back";
    }

    const json& result = exchange.answer["result"];
    EXPECT_EQ(result["text"], "On it.\nDone!");
    ASSERT_EQ(result["steps"].size(), 1u);
    EXPECT_EQ(result["steps"][0]["name"], "reminder_create");
    EXPECT_EQ(result["steps"][0]["status"], "ok");
    EXPECT_EQ(result["steps"][0]["argument"], "Drink water");
    EXPECT_EQ(result["steps"][0]["label"], "Setting a reminder");
    EXPECT_EQ(result["steps"][0]["textOffset"], 7);
    EXPECT_EQ(exchange.of("chat.toolStart"), (std::vector<json>{{{"token", "turn-7"}, {"name", "reminder_create"}}}));
    const std::vector<json> steps = exchange.of("chat.steps");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0]["steps"][0]["status"], "running");
    EXPECT_EQ(steps[1]["steps"][0]["status"], "ok");
    EXPECT_EQ(exchange.of("chat.reminderChanged"), (std::vector<json>{{{"token", "turn-7"}}}));
  }
}

// What each tool's host request carries: only the tool's own arguments,
// with the conversation's token, whatever else the model wrote.
TEST(ToolLoop, EachToolAsksTheHostWithItsArgumentsAndTheToken) {
  struct Case {
    std::string tool;
    json arguments;
    std::string method;
    json params;  // without the token
    std::string notice;  // the notification after it worked
  };
  const json add = {{"book", "user"}, {"action", "add"}, {"content", "Likes green tea"}};
  const std::vector<Case> cases = {
      {"memory", {{"operations", {add}}}, "host.memory", {{"operations", {add}}}, "chat.remembered"},
      {"search_history", {{"query", "tea"}}, "host.search", {{"query", "tea"}}, ""},
      {"reminder_list", json::object(), "host.reminder_list", json::object(), ""},
      {"reminder_edit",
       {{"id", 5}, {"schedule", {{"kind", "once"}, {"after_seconds", 600.0}, {"zone", "Asia/Tokyo"}}}},
       "host.reminder_edit",
       {{"id", 5}, {"schedule", {{"kind", "once"}, {"after_seconds", 600}}}},
       "chat.reminderChanged"},
      {"reminder_manage", {{"id", 5}, {"action", "remove"}}, "host.reminder_manage", {{"id", 5}, {"action", "remove"}},
       "chat.reminderChanged"},
      {"todo",
       {{"action", "add"}, {"title", "Buy milk"}, {"day", "2025-03-07"}, {"token", "forged"}},
       "host.todo",
       {{"action", "add"}, {"title", "Buy milk"}, {"day", "2025-03-07"}, {"key", "turn-7:call-1"}},
       ""},
      {"todo", {{"action", "complete"}, {"id", 9}}, "host.todo", {{"action", "complete"}, {"id", 9}}, ""},
      {"focus", {{"action", "start"}, {"minutes", 25}, {"todo_id", 3}}, "host.focus",
       {{"action", "start"}, {"minutes", 25}, {"todo_id", 3}}, ""},
      {"library_search", {{"query", "green tea"}}, "host.library_search", {{"query", "green tea"}}, ""},
      {"library_read", {{"file", 4}, {"section", 2}, {"count", 3}}, "host.library_read",
       {{"file", 4}, {"section", 2}, {"count", 3}}, ""},
  };
  fake_http::Server server;
  const tool_streams::Protocol& protocol = tool_streams::protocol("openai-completions");
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(server.url("/v1"))));
  int id = 1;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.tool + " " + entry.arguments.dump());
    server.push(protocol.call("call-1", entry.tool, entry.arguments, ""));
    server.push(protocol.text("ok"));
    json expected = entry.params;
    expected["token"] = "turn-7";
    auto exchange = run(sidecar, id++, "chat", tool_chat("please"), {{entry.method, {{"answered", entry.method}}}});
    ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
    EXPECT_EQ(exchange.asked(entry.method), std::vector<json>{expected});
    const json body = body_of(server, server.request_count() - 1);
    EXPECT_EQ(json::parse(protocol.result(body, "call-1", entry.tool)), (json{{"answered", entry.method}}));
    if (!entry.notice.empty()) {
      EXPECT_EQ(exchange.of(entry.notice), (std::vector<json>{{{"token", "turn-7"}}}));
    }
  }
}

// A refusal of the host, a tool that does not exist and arguments that are
// not JSON all come back to the model as a tool error; the turn goes on to
// its answer.
TEST(ToolLoop, RefusalsAndBrokenCallsReachTheModelAsText) {
  struct Case {
    Response call;
    std::string tool;
    std::string result;  // a part of what the model hears back
    bool step;           // whether the pages see a (failed) step
  };
  const tool_streams::Protocol& protocol = tool_streams::protocol("openai-completions");
  const json add = {{"operations", {{{"book", "notes"}, {"action", "add"}, {"content", "x"}}}}};
  std::vector<Case> cases;
  cases.push_back({protocol.call("call-1", "memory", add, ""), "memory", "Error: 记忆已关闭", true});
  cases.push_back({protocol.call("call-1", "launch_rockets", json::object(), ""), "launch_rockets",
                   "Error: there is no tool named \"launch_rockets\"", false});
  cases.push_back({Response::sse({R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call-1","function":)"
                                  R"({"name":"todo","arguments":"{\"action\": \"li"}}]}}]})",
                                  R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"}),
                   "todo", "Error: the arguments were not a JSON object", false});
  // 200 000 levels: refused before a tool could copy them.
  const std::string deep_arguments = R"({\"action\":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  cases.push_back({Response::sse({R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call-1","function":)"
                                  R"({"name":"todo","arguments":")" + deep_arguments + R"("}}]}}]})",
                                  R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"}),
                   "todo", "Error: the arguments nest deeper than 64 levels", false});
  fake_http::Server server;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(server.url("/v1"))));
  int id = 1;
  for (Case& entry : cases) {
    SCOPED_TRACE(entry.tool);
    server.push(std::move(entry.call));
    server.push(protocol.text("Sorry, that did not work."));
    auto exchange = run(sidecar, id++, "chat", tool_chat("remember x"), {{"host.memory", host_error("记忆已关闭")}});
    ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
    EXPECT_EQ(exchange.answer["result"]["text"], "Sorry, that did not work.");
    const std::string heard = protocol.result(body_of(server, server.request_count() - 1), "call-1", entry.tool);
    EXPECT_EQ(heard.rfind(entry.result, 0), 0u) << heard;
    const json& steps = exchange.answer["result"]["steps"];
    ASSERT_EQ(steps.size(), entry.step ? 1u : 0u);
    if (entry.step) {
      EXPECT_EQ(steps[0]["status"], "failed");
      EXPECT_EQ(steps[0]["reason"], "记忆已关闭");
    }
    EXPECT_TRUE(exchange.of("chat.remembered").empty());
  }
}

// A model that never stops calling tools gets a fixed number of rounds,
// then one call that must answer in words; one that still does not ends
// the turn with a failure word instead of a hang.
TEST(ToolLoop, AModelThatLoopsOnToolsIsCutOff) {
  fake_http::Server server;
  const tool_streams::Protocol& protocol = tool_streams::protocol("openai-completions");
  server.set_handler([&](const fake_http::Received&) {
    return protocol.call("call-1", "todo", {{"action", "list"}}, "");
  });
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(server.url("/v1"))));
  auto exchange = run(sidecar, 1, "chat", tool_chat("list my to-dos forever"), {}, {}, 30s);
  ASSERT_TRUE(exchange.answer.contains("error")) << exchange.answer.dump();
  EXPECT_EQ(exchange.answer["error"]["message"], "model");
  EXPECT_EQ(exchange.asked("host.todo").size(), static_cast<std::size_t>(sidecar::tools::kMaxToolRounds));
  ASSERT_EQ(server.request_count(), static_cast<std::size_t>(sidecar::tools::kMaxToolRounds) + 1);
  EXPECT_EQ(body_of(server, server.request_count() - 1)["tool_choice"], "none");
  EXPECT_FALSE(body_of(server, 0).contains("tool_choice"));
  // Every call of the turn had an id of its own for the host.
  std::vector<std::string> ids;
  const json last = body_of(server, server.request_count() - 1);
  for (const json& message : last["messages"])
    if (message["role"] == "tool") ids.push_back(message["tool_call_id"]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

// A cancel while a tool waits for the user's decision answers "stopped"
// at once and withdraws the question.
TEST(ToolLoop, CancelWhileAToolWaitsAnswersWithin200Ms) {
  fake_http::Server server;
  const tool_streams::Protocol& protocol = tool_streams::protocol("openai-completions");
  server.push(protocol.call("call-1", "web_read", {{"url", "https://tea.example/green"}}, ""));
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(server.url("/v1"))));
  std::chrono::steady_clock::time_point cancelled_at;
  auto exchange = run(sidecar, 1, "chat", tool_chat("read that page"), {{"host.authorize", model_session::kHold}},
                      [&](const json& message) {
                        if (message["method"] != "host.authorize") return;
                        std::this_thread::sleep_for(100ms);
                        cancelled_at = std::chrono::steady_clock::now();
                        sidecar.send(harness::request(2, "cancel", {{"id", "turn-7"}}));
                      });
  const auto answered_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(exchange.answer.contains("error")) << exchange.answer.dump();
  EXPECT_EQ(exchange.answer["error"]["message"], "stopped");
  EXPECT_LT(answered_at - cancelled_at, 200ms);
  EXPECT_EQ(exchange.asked("host.cancelApproval"), (std::vector<json>{{{"token", "turn-7"}}}));
  // The step is left running: the host marks it interrupted.
  EXPECT_EQ(exchange.of("chat.steps").back()["steps"][0]["status"], "running");
  EXPECT_EQ(server.request_count(), 1u);
}

// What the request switches on decides what the model is offered.
TEST(ToolLoop, TheRequestsSwitchesDecideTheTools) {
  struct Case {
    std::string what;
    json extra;
    bool with_search;
    std::vector<std::string> offered;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"everything on",
       json::object(),
       false,
       {"ask_user", "memory", "search_history", "reminder_create", "reminder_list", "reminder_edit", "reminder_manage",
        "todo", "focus", "library_search", "library_read", "web_read"},
       {"web_search"}},
      {"memory off", {{"memoryEnabled", false}}, false, {"reminder_create", "todo"}, {"memory", "search_history"}},
      {"reminders off", {{"remindersEnabled", false}}, false, {"memory"}, {"reminder_create", "reminder_list"}},
      {"library off", {{"libraryEnabled", false}}, false, {"todo"}, {"library_search", "library_read"}},
      {"a scheduled run", {{"scheduled", true}, {"memoryEnabled", nullptr}, {"remindersEnabled", nullptr}},
       false, {"todo", "focus", "library_search"}, {"ask_user", "memory", "reminder_create"}},
      {"with a search service", json::object(), true, {"web_search", "web_read"}, {}},
  };
  fake_http::Server server;
  const tool_streams::Protocol& protocol = tool_streams::protocol("openai-completions");
  int id = 1;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    json config = tool_config(server.url("/v1"));
    if (entry.with_search)
      config["search"] = {{"provider", "searxng"}, {"baseUrl", server.url("/searx")}, {"apiKey", ""}};
    SidecarProcess sidecar;
    ASSERT_TRUE(sidecar.initialize(config));
    server.push(protocol.text("hi"));
    auto exchange = run(sidecar, id++, "chat", tool_chat("hello", entry.extra), {{"host.time", 1741330800000}});
    ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
    const json body = body_of(server, server.request_count() - 1);
    const std::vector<std::string> names = protocol.offered(body);
    for (const std::string& name : entry.offered) EXPECT_TRUE(offers(names, name)) << name;
    for (const std::string& name : entry.absent) EXPECT_FALSE(offers(names, name)) << name;
    const std::string system = body["messages"][0]["content"];
    EXPECT_NE(system.find("Now: "), std::string::npos);
    EXPECT_EQ(system.find("#4 tea.md") != std::string::npos, offers(names, "library_search"));
  }

}

// Only a stored "no" for this very model keeps the tools back: a model set
// up before there was a check, or whose check gave no verdict, or a check
// of another model, leaves the question open, and the model is offered them.
TEST(ToolLoop, OnlyAStoredNoForThisModelKeepsTheToolsBack) {
  fake_http::Server server;
  const std::string url = server.url("/v1");
  const json check = {{"baseUrl", url}, {"model", "main-model"}, {"protocol", "openai-completions"}};
  auto with = [&](json changes) {
    json stored = check;
    stored.update(changes);
    return stored;
  };
  struct Case {
    std::string what;
    json tool_check;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"no check stored", nullptr, true},
      {"no check key at all", "absent", true},
      {"a check that found none", with({{"status", "no"}}), false},
      {"the same, stored with a trailing slash", with({{"status", "no"}, {"baseUrl", url + "/"}}), false},
      {"a check that timed out", with({{"status", "unknown"}}), true},
      {"a check that passed", with({{"status", "yes"}}), true},
      {"no for another model", with({{"status", "no"}, {"model", "old-model"}}), true},
      {"no at another address", with({{"status", "no"}, {"baseUrl", "http://127.0.0.1:1/v1"}}), true},
      {"no in another protocol", with({{"status", "no"}, {"protocol", "anthropic-messages"}}), true},
  };
  const tool_streams::Protocol& protocol = tool_streams::protocol("openai-completions");
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    json config = tool_config(url);
    if (entry.tool_check == "absent") config.erase("toolCheck");
    else config["toolCheck"] = entry.tool_check;
    SidecarProcess sidecar;
    ASSERT_TRUE(sidecar.initialize(config));
    server.push(protocol.text("hi"));
    auto exchange = run(sidecar, 1, "chat", tool_chat("hello"));
    ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
    const json body = body_of(server, server.request_count() - 1);
    EXPECT_EQ(offers(protocol.offered(body), "reminder_create"), entry.offered);
    EXPECT_EQ(body["messages"][0]["content"].get<std::string>().find("You have tools") != std::string::npos,
              entry.offered);
  }
}

// A service that will not take a request with tools says so in its error;
// the turn then asks once more as if there were no tools, and its steps
// tell the user why nothing was done with them. Other refusals are the
// turn's answer, as they were.
TEST(ToolLoop, ARefusalOfTheToolsIsAskedAgainWithoutThemOnce) {
  struct Case {
    std::string what;
    Response refusal;
    std::string reason;  // the step's reason; empty: not asked again
    std::string error;   // the failure when not asked again
  };
  const std::vector<Case> cases = {
      {"a local model without tool support",
       Response::json(400, R"({"error":{"message":"registry.ollama.ai/library/gemma3:4b does not support tools"}})"),
       "registry.ollama.ai/library/gemma3:4b does not support tools", ""},
      {"a router with no endpoint for tools",
       Response::json(404, R"({"error":{"message":"No endpoints found that support tool use.","code":404}})"),
       "No endpoints found that support tool use.", ""},
      {"a service that rejects the tool choice",
       Response::json(422, R"({"error":{"message":"Unsupported parameter: 'tool_choice'"}})"),
       "Unsupported parameter: 'tool_choice'", ""},
      {"a refusal streamed in the answer",
       Response::sse({R"({"error":{"message":"this model does not support function calling"}})"}, 0ms, false),
       "this model does not support function calling", ""},
      {"a request too long, partly for its tools",
       Response::json(400, R"({"error":{"message":"This model's maximum context length is 8192 tokens. However, )"
                           R"(your messages resulted in 9000 tokens (8500 in the messages, 500 in the functions). )"
                           R"(Please reduce the length of the messages or functions.","type":"invalid_request_error",)"
                           R"("param":"messages","code":"context_length_exceeded"}})"),
       "",
       "This model's maximum context length is 8192 tokens. However, your messages resulted in 9000 tokens (8500 in "
       "the messages, 500 in the functions). Please reduce the length of the messages or functions."},
      {"a missing model", Response::json(404, R"({"error":{"message":"model not found"}})"), "", "notFound"},
      {"a wrong key", Response::json(401, R"({"error":{"message":"invalid api key for tools"}})"), "", "auth"},
  };
  const tool_streams::Protocol& protocol = tool_streams::protocol("openai-completions");
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    fake_http::Server server;
    server.push(entry.refusal);
    server.push(protocol.text("Sorry, I can't set reminders, but 3pm it is."));
    json config = tool_config(server.url("/v1"));
    config.erase("toolCheck");
    SidecarProcess sidecar;
    ASSERT_TRUE(sidecar.initialize(config));
    auto exchange = run(sidecar, 1, "chat", tool_chat("remind me at 3pm"));
    ASSERT_FALSE(exchange.answer.is_null());
    ASSERT_TRUE(offers(protocol.offered(body_of(server, 0)), "reminder_create"));

    if (entry.reason.empty()) {
      ASSERT_TRUE(exchange.answer.contains("error")) << exchange.answer.dump();
      EXPECT_EQ(exchange.answer["error"]["message"], entry.error);
      EXPECT_EQ(server.request_count(), 1u);
      EXPECT_TRUE(exchange.of("chat.steps").empty());
      continue;
    }
    ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
    ASSERT_EQ(server.request_count(), 2u);
    const json again = body_of(server, 1);
    EXPECT_FALSE(again.contains("tools"));
    EXPECT_FALSE(again.contains("tool_choice"));
    // The same conversation, with the system text of a turn without tools.
    const json first = body_of(server, 0);
    EXPECT_EQ(again["messages"].size(), first["messages"].size());
    EXPECT_EQ(again["messages"].back(), first["messages"].back());
    EXPECT_EQ(again["messages"][0]["content"].get<std::string>().find("You have tools"), std::string::npos);

    const json& result = exchange.answer["result"];
    EXPECT_EQ(result["text"], "Sorry, I can't set reminders, but 3pm it is.");
    const json step = {{"name", "tools_refused"}, {"status", "failed"}, {"label", ""}, {"argument", ""},
                       {"textOffset", 0},          {"reason", entry.reason}};
    EXPECT_EQ(result["steps"], json::array({step}));
    // The pages hear of it while the answer streams; no tool ever started.
    const std::vector<json> published = exchange.of("chat.steps");
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.front()["steps"], json::array({step}));
    EXPECT_TRUE(exchange.of("chat.toolStart").empty());
  }

  // A service that refuses the request without tools too is not asked a third time.
  fake_http::Server stubborn;
  for (int i = 0; i < 3; ++i)
    stubborn.push(Response::json(400, R"({"error":{"message":"function calling is not enabled"}})"));
  json config = tool_config(stubborn.url("/v1"));
  config.erase("toolCheck");
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config));
  auto exchange = run(sidecar, 1, "chat", tool_chat("remind me at 3pm"));
  ASSERT_TRUE(exchange.answer.contains("error")) << exchange.answer.dump();
  EXPECT_EQ(exchange.answer["error"]["message"], "function calling is not enabled");
  EXPECT_EQ(stubborn.request_count(), 2u);
}

}  // namespace
