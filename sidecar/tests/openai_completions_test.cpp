/*
 * Runs run_openai_completions against an in-process fake HTTP server and checks both sides of the
 * exchange: the request that went out and the ModelResult that came back. A test queues its answer
 * with push before the call, the client uses it up, and received() then holds the requests in the
 * order they arrived. endpoint_at, ask and model_chunk build the usual endpoint, request and
 * stream piece, so a test spells out only what is special to it. Failures are compared as short
 * words in ModelResult::error, such as "vision" or "network".
 */
#include "fake_http.hpp"
#include "model/protocol.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using fake_http::Response;
using nlohmann::json;
using namespace sidecar::model;

// The base ends in "/v1" and the client adds "/chat/completions" to it. Sight is off by default,
// so a picture test has to ask for it.
Endpoint endpoint_at(const fake_http::Server& server, bool can_see = false) {
  return Endpoint{"custom", server.url("/v1"), "m-1", "sk-secret-77", std::string(kOpenAiCompletions), can_see};
}

// The chunk names "m-1-0613" while the endpoint asks for "m-1", so a test can tell that
// result.model was read from the stream. The brace depth matters: "choices" must become an array
// holding one object.
std::string model_chunk(const std::string& content) {
  return json{{"model", "m-1-0613"}, {"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}}.dump();
}

ModelRequest ask(std::vector<Part> parts) {
  ModelRequest request;
  request.system = "be brief";
  request.messages.push_back(Message{"user", std::move(parts)});
  return request;
}

TEST(OpenAiCompletions, StreamsDeltasAndReadsUsage) {
  fake_http::Server server;
  // The usage chunk comes last and has an empty "choices" array, so the reader must not expect a
  // first choice in it.
  server.push(Response::sse({model_chunk("Hel"), model_chunk("lo"),
                             R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15,)"
                             R"("prompt_tokens_details":{"cached_tokens":8}}})"},
                            5ms));
  std::vector<std::string> deltas;
  ModelResult result = run_openai_completions(
      endpoint_at(server), ask({Part::of_text("hi")}), [&](std::string_view d) { deltas.emplace_back(d); }, nullptr);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.text, "Hello");
  // Compared apart from the joined text, so a client that held the pieces back and delivered
  // "Hello" at once would fail here.
  EXPECT_EQ(deltas, (std::vector<std::string>{"Hel", "lo"}));
  // 12 prompt + 3 completion = 15. The 8 cached tokens are part of the 12 and must not be added
  // again, which would give 23.
  EXPECT_EQ(result.usage.total(), 15u);
  EXPECT_EQ(result.usage.cache_read, 8u);
  EXPECT_EQ(result.model, "m-1-0613");
  EXPECT_TRUE(result.first_ms.has_value());

  const auto sent = server.received().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/v1/chat/completions");
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-secret-77");
  const json body = json::parse(sent.body);
  EXPECT_EQ(body["model"], "m-1");
  EXPECT_EQ(body["stream"], true);
  // Without this option the service sends no usage chunk in a streamed answer.
  EXPECT_EQ(body["stream_options"]["include_usage"], true);
  EXPECT_EQ(body["messages"][0], (json{{"role", "system"}, {"content", "be brief"}}));
  // A message of text alone goes out as a plain string; the array of typed parts appears once a
  // picture is in it.
  EXPECT_EQ(body["messages"][1], (json{{"role", "user"}, {"content", "hi"}}));
  EXPECT_FALSE(body.contains("tools"));
}

TEST(OpenAiCompletions, SendsAPictureOnlyToAModelThatSees) {
  fake_http::Server server;
  const auto picture = Part::of_image(Image{"image/png", "iVBORw0KGgo="});
  ModelResult refused = run_openai_completions(endpoint_at(server, false), ask({Part::of_text("what is it"), picture}),
                                               {}, nullptr);
  EXPECT_EQ(refused.error, "vision");
  // Nothing was queued for the first call; a count of zero shows that the refusal came before any
  // connection.
  EXPECT_EQ(server.request_count(), 0u);

  server.push(Response::sse({model_chunk("a cat")}));
  ModelResult seen =
      run_openai_completions(endpoint_at(server, true), ask({Part::of_text("what is it"), picture}), {}, nullptr);
  ASSERT_TRUE(seen.ok()) << seen.error;
  // Index 0 is the second call's request, as the refused one never reached the server. messages[1]
  // is the user's turn, after the system prompt.
  const json content = json::parse(server.received().at(0).body)["messages"][1]["content"];
  EXPECT_EQ(content, (json::array({{{"type", "text"}, {"text", "what is it"}},
                                   {{"type", "image_url"},
                                    {"image_url", {{"url", "data:image/png;base64,iVBORw0KGgo="}}}}})));
}

TEST(OpenAiCompletions, ReadsErrorsToolCallsAndWholeAnswers) {
  fake_http::Server server;
  // An error inside a 200 stream, after some text.
  server.push(
      Response::sse({model_chunk("par"), R"({"error":{"message":"quota exceeded","type":"insufficient_quota"}})"}));
  // The error's type decides the word, although the status was 200 and "par" had already arrived.
  EXPECT_EQ(run_openai_completions(endpoint_at(server), ask({Part::of_text("x")}), {}, nullptr).error, "balance");

  // Tool call arguments arrive in pieces.
  server.push(Response::sse(
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"get_time","arguments":"{\"zo"}}]}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"ne\":1}"}}]}}]})"}));
  ModelRequest with_tool = ask({Part::of_text("time?")});
  with_tool.options.tools.push_back(Tool{"get_time", "the time", json{{"type", "object"}}});
  ModelResult called = run_openai_completions(endpoint_at(server), with_tool, {}, nullptr);
  ASSERT_TRUE(called.ok()) << called.error;
  // Both pieces carry index 0, which joins them into one call; the second has neither id nor name,
  // so those must be kept from the first.
  ASSERT_EQ(called.tool_calls.size(), 1u);
  EXPECT_EQ(called.tool_calls[0].id, "c1");
  EXPECT_EQ(called.tool_calls[0].name, "get_time");
  // "{\"zo" followed by "ne\":1}" gives the finished JSON text.
  EXPECT_EQ(called.tool_calls[0].arguments, "{\"zone\":1}");
  // Index 1, because the quota call above was request 0 on the same server.
  EXPECT_EQ(json::parse(server.received().at(1).body)["tools"][0]["function"]["name"], "get_time");

  // A server that ignores "stream" and answers with one JSON object.
  server.push(Response::json(
      200, R"({"model":"m-1","choices":[{"message":{"content":"whole"}}],"usage":{"prompt_tokens":2,"completion_tokens":1}})"));
  std::string streamed;
  ModelResult whole = run_openai_completions(endpoint_at(server), ask({Part::of_text("x")}),
                                             [&](std::string_view d) { streamed += d; }, nullptr);
  EXPECT_EQ(whole.text, "whole");
  // The callback gets the text even when nothing was streamed, so a caller that only shows deltas
  // still shows the answer.
  EXPECT_EQ(streamed, "whole");
  // This body has no total_tokens, so the 3 has to come from 2 + 1.
  EXPECT_EQ(whole.usage.total(), 3u);
}

// A stream that stops before it says it is done is a lost connection, not a
// shorter answer; a finish reason without the closing [DONE] still counts.
TEST(OpenAiCompletions, StreamCutBeforeItsEndIsALostConnection) {
  fake_http::Server server;
  // The last argument leaves out the closing [DONE], and model_chunk sets no finish reason, so
  // nothing marks the end.
  server.push(Response::sse({model_chunk("par")}, 0ms, false));
  EXPECT_EQ(run_openai_completions(endpoint_at(server), ask({Part::of_text("x")}), {}, nullptr).error, "network");

  server.push(Response::sse(
      {model_chunk("whole"), R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"}, 0ms, false));
  ModelResult finished = run_openai_completions(endpoint_at(server), ask({Part::of_text("x")}), {}, nullptr);
  EXPECT_TRUE(finished.ok()) << finished.error;
  EXPECT_EQ(finished.text, "whole");
}

TEST(OpenAiCompletions, EndsAtDoneEvenWhenTheConnectionStaysOpen) {
  fake_http::Server server;
  Response lingering = Response::sse({model_chunk("all here")});
  // A comment line sent 5 s after [DONE]. A client that read until the connection closed would
  // need those 5 s and miss the 1 s bound below.
  lingering.body.push_back(fake_http::Piece{": still open\n\n", 5s});
  server.push(lingering);
  const auto start = std::chrono::steady_clock::now();
  ModelResult result = run_openai_completions(endpoint_at(server), ask({Part::of_text("x")}), {}, nullptr);
  EXPECT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.text, "all here");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
