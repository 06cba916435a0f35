// The anthropic-messages, google-generative-ai and openai-responses clients
// against a fake service on 127.0.0.1: what they send, how they read the
// stream, and how a failing service is worded.
#include "fake_http.hpp"
#include "harness.hpp"
#include "model_session.hpp"
#include "model/anthropic_messages.hpp"
#include "model/google_generative_ai.hpp"
#include "model/openai_responses.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace sidecar::model;
using sidecar::CancelToken;

// Distinctive enough that finding it in an error text can only mean that the key leaked through.
constexpr const char* kProtocolKey = "sk-test-SECRET-4242";
// Already base64; the request tests expect this same text, unchanged, in the body of each
// protocol.
constexpr const char* kPng = "iVBORw0KGgo=";

// A stream of named events, each written after `gap`.
fake_http::Response named_events(const std::vector<std::pair<std::string, json>>& events,
                                 std::chrono::milliseconds gap = 0ms) {
  // Built by hand because these events need an "event:" line. Each event is one piece of the body,
  // so a test can drop or delay it alone, and no [DONE] is added. dump() writes no line breaks, so
  // one "data:" line holds the whole object.
  fake_http::Response response;
  response.headers = {{"Content-Type", "text/event-stream"}};
  for (const auto& [name, data] : events)
    response.body.push_back({"event: " + name + "\ndata: " + data.dump() + "\n\n", gap});
  return response;
}

// Usage comes in two parts. The start reports 20 fresh and 5 cached input tokens, which the client
// adds up to 25. The output count is a running total: the 7 in message_delta replaces the 1 from
// the start, so the result is 7 and not 8.
fake_http::Response anthropic_stream(std::chrono::milliseconds gap = 0ms) {
  return named_events(
      {{"message_start",
        {{"type", "message_start"},
         {"message", {{"model", "claude-test-1"}, {"usage", {{"input_tokens", 20}, {"cache_read_input_tokens", 5},
                                                            {"output_tokens", 1}}}}}}},
       {"content_block_start", {{"type", "content_block_start"}, {"index", 0},
                                {"content_block", {{"type", "text"}, {"text", ""}}}}},
       {"ping", {{"type", "ping"}}},
       {"content_block_delta", {{"type", "content_block_delta"}, {"index", 0},
                                {"delta", {{"type", "text_delta"}, {"text", "Hel"}}}}},
       {"content_block_delta", {{"type", "content_block_delta"}, {"index", 0},
                                {"delta", {{"type", "text_delta"}, {"text", "lo"}}}}},
       {"content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}},
       {"message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}},
                          {"usage", {{"output_tokens", 7}}}}},
       {"message_stop", {{"type", "message_stop"}}}},
      gap);
}

// Every chunk repeats the usage so far, so the output count ends at 7, not 1 + 7. The 20 prompt
// tokens already include the 5 cached ones. The end is marked by finishReason, as this stream has
// no [DONE].
fake_http::Response google_stream(std::chrono::milliseconds gap = 0ms) {
  auto chunk = [](const std::string& text, int out) {
    json candidate = {{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}}};
    // The count doubles as the marker of the last chunk: only the call with 7 gets a finish
    // reason.
    if (out == 7) candidate["finishReason"] = "STOP";
    return json{{"candidates", {candidate}},
                {"usageMetadata", {{"promptTokenCount", 20}, {"candidatesTokenCount", out},
                                   {"cachedContentTokenCount", 5}}},
                {"modelVersion", "gemini-test-1"}}
        .dump();
  };
  return fake_http::Response::sse({chunk("Hel", 1), chunk("lo", 7)}, gap, false);
}

// Usage arrives only with response.completed. Its 25 input tokens already contain the 5 cached
// ones, so nothing is added to them.
fake_http::Response responses_stream(std::chrono::milliseconds gap = 0ms) {
  return named_events(
      {{"response.created", {{"type", "response.created"}, {"response", {{"model", "gpt-test-1"}}}}},
       {"response.output_text.delta", {{"type", "response.output_text.delta"}, {"delta", "Hel"}}},
       {"response.output_text.delta", {{"type", "response.output_text.delta"}, {"delta", "lo"}}},
       {"response.completed",
        {{"type", "response.completed"},
         {"response", {{"model", "gpt-test-1"}, {"usage", {{"input_tokens", 25}, {"output_tokens", 7},
                                                          {"input_tokens_details", {{"cached_tokens", 5}}}}}}}}}},
      gap);
}

// One row per protocol: the client under test, a stream it can read, and the results that differ
// between protocols. What they share, such as "Hello", 7 output and 5 cached tokens, is written in
// the tests themselves.
struct ProtocolCase {
  const char* name;
  ProtocolFunction run;
  // A function, so that each test gets a fresh response it may cut or slow down. Default arguments
  // do not pass through a function pointer, so the gap must always be given.
  fake_http::Response (*stream)(std::chrono::milliseconds gap);
  std::string path;  // the request path on a base of "/base"
  // Differs from the requested "m-1", so it can only have come from the answer.
  std::string answered_model;
  // The expected input count with cached tokens included, whichever way the service reports them.
  std::uint64_t input_tokens;
};

// The paths show what each client adds to the base: Anthropic's brings its own "/v1", Google's
// puts the model into the path, and the Responses client adds a single segment.
std::vector<ProtocolCase> protocol_cases() {
  return {
      {"anthropic", run_anthropic_messages, anthropic_stream, "/base/v1/messages", "claude-test-1", 25},
      {"google", run_google_generative_ai, google_stream, "/base/models/m-1:streamGenerateContent?alt=sse",
       "gemini-test-1", 20},
      {"responses", run_openai_responses, responses_stream, "/base/responses", "gpt-test-1", 25},
  };
}

// googletest builds a new fixture for each test and parameter, so the server starts with an empty
// queue and a request count of zero.
class Protocols : public ::testing::TestWithParam<ProtocolCase> {
 protected:
  // The protocol field stays empty because the tests call the client function directly. Sight is
  // on unless a test turns it off.
  Endpoint endpoint(bool can_see = true) const {
    return {"custom", server.url("/base"), "m-1", kProtocolKey, "", can_see};
  }
  // A conversation of three turns, user, assistant, user; the optional picture joins the last
  // turn, after its text.
  static ModelRequest question(bool with_picture = false) {
    ModelRequest request;
    request.system = "Be brief.";
    Message message{"user", {Part::of_text("Say hello")}};
    if (with_picture) message.parts.push_back(Part::of_image({"image/png", kPng}));
    request.messages = {{"user", {Part::of_text("Earlier")}}, {"assistant", {Part::of_text("Yes?")}}, message};
    return request;
  }
  fake_http::Server server;
};

TEST_P(Protocols, StreamsTextAndReadsUsage) {
  const ProtocolCase& c = GetParam();
  // The gap lets the pieces arrive apart, so that the two deltas are seen as separate calls.
  server.push(c.stream(5ms));
  std::vector<std::string> deltas;
  CancelToken cancel;
  ModelResult result = c.run(endpoint(), question(), [&](std::string_view d) { deltas.emplace_back(d); }, &cancel);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(deltas, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(result.text, "Hello");
  EXPECT_EQ(result.model, c.answered_model);
  // 20 + 5 for Anthropic, 20 for Google and 25 for Responses, each taken from the usage in its
  // stream.
  EXPECT_EQ(result.usage.input_tokens, c.input_tokens);
  EXPECT_EQ(result.usage.output_tokens, 7u);
  EXPECT_EQ(result.usage.cache_read, 5u);
  EXPECT_TRUE(result.first_ms.has_value());
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.received()[0].path, c.path);
}

TEST_P(Protocols, StreamCutBeforeItsEndIsALostConnection) {
  const ProtocolCase& c = GetParam();
  fake_http::Response cut = c.stream(0ms);
  // Removes the event that marks the end: message_stop, the chunk with finishReason, or
  // response.completed. Text has arrived by then, yet the result must still be an error. For
  // Anthropic even the stop reason in message_delta is not enough.
  cut.body.pop_back();
  server.push(cut);
  CancelToken cancel;
  // The delta callback is optional; a null one must not stop the client from reading the stream.
  ModelResult result = c.run(endpoint(), question(), nullptr, &cancel);
  EXPECT_EQ(result.error, "network");
}

TEST_P(Protocols, CancelEndsAQuietStreamWithin200Ms) {
  const ProtocolCase& c = GetParam();
  fake_http::Response slow = c.stream(0ms);
  // Quiet for seconds after the first text.
  std::size_t first_text = 0;
  while (slow.body[first_text].bytes.find("Hel") == std::string::npos) ++first_text;
  // The piece with the first text is number 3 for Anthropic, 0 for Google and 1 for Responses.
  // Everything after it waits 3 s, far beyond the 200 ms allowed, so only the cancel can end the
  // call in time.
  for (std::size_t i = first_text + 1; i < slow.body.size(); ++i) slow.body[i].delay = 3s;
  server.push(slow);
  CancelToken cancel;
  // Set by the delta callback and polled by the canceller thread, hence atomic.
  std::atomic<bool> first{false};
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    while (!first) std::this_thread::sleep_for(1ms);
    // Gives the client time to go back to waiting, so the cancel has to interrupt a blocked read
    // rather than be noticed between two pieces.
    std::this_thread::sleep_for(50ms);
    // Stored before cancel() so that the measured time covers the whole reaction. It needs no
    // lock, as the test reads it only after the join.
    cancelled_at = std::chrono::steady_clock::now();
    cancel.cancel();
  });
  ModelResult result = c.run(endpoint(), question(), [&](std::string_view) { first = true; }, &cancel);
  // Taken before the join, so the time to end the thread is not counted.
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_EQ(result.error, "stopped");
  EXPECT_LT(returned - cancelled_at, 200ms);
}

// Keep-alives are bytes, not answer: a stream that brings nothing of its
// answer for the quiet time-out ends with "serviceSilent", the text before
// it shown, whether the service keeps it alive with comments or with
// events of its own (Anthropic's ping).
TEST_P(Protocols, KeepAlivesDoNotHoldACallOpen) {
  const ProtocolCase& c = GetParam();
  for (const std::string keepalive : {": ping\n\n", "event: ping\ndata: {\"type\":\"ping\"}\n\n"}) {
    SCOPED_TRACE(keepalive);
    fake_http::Response stream = c.stream(0ms);
    // The first text, then keep-alives far longer than the limit.
    std::size_t first_text = 0;
    while (stream.body[first_text].bytes.find("Hel") == std::string::npos) ++first_text;
    // Cuts the rest of the answer, leaving the first text as the last real content.
    stream.body.resize(first_text + 1);
    // 600 pieces at 50 ms make 30 s of traffic. Bytes never pause for long, so a limit on idle
    // bytes would not fire; only the 300 ms limit on answer content can end the call, after about
    // six keep-alives.
    for (int i = 0; i < 600; ++i) stream.body.push_back({keepalive, 50ms});
    server.push(stream);
    ModelRequest quick = question();
    quick.options.quiet_timeout = 300ms;
    std::string shown;
    CancelToken cancel;
    ModelResult result = c.run(endpoint(), quick, [&](std::string_view delta) { shown += delta; }, &cancel);
    // A word of its own, apart from "timeout" for a service that sends nothing at all and
    // "network" for a cut stream.
    EXPECT_EQ(result.error, "serviceSilent");
    EXPECT_EQ(shown, "Hel");
  }
}

TEST_P(Protocols, PictureForABlindModelIsRefusedBeforeSending) {
  const ProtocolCase& c = GetParam();
  CancelToken cancel;
  // The picture sits in the last of three messages, so the check has to look beyond the first one.
  EXPECT_EQ(c.run(endpoint(false), question(true), nullptr, &cancel).error, "vision");
  EXPECT_EQ(server.request_count(), 0u);
}

// The words every protocol gives for the common statuses; the error body
// repeats the key, which must not come back.
TEST_P(Protocols, FailingStatusesBecomeFailureWords) {
  const ProtocolCase& c = GetParam();
  // The same body goes with every status below, so the word has to come from the status: 403 gives
  // "forbidden" although the text speaks of a bad key.
  const std::string echo = std::string(R"({"error":{"message":"bad key )") + kProtocolKey + R"("}})";
  const std::vector<std::pair<int, std::string>> cases = {
      {401, "auth"}, {403, "forbidden"}, {404, "notFound"}, {402, "balance"},
      {429, "busy"}, {500, "server"},    {503, "server"},
  };
  for (const auto& [status, word] : cases) {
    server.push(fake_http::Response::json(status, echo));
    CancelToken cancel;
    EXPECT_EQ(c.run(endpoint(), question(), nullptr, &cancel).error, word) << status;
  }
  // A plain 400 has no fixed word here, so the service's own message is passed on, with the key
  // taken out of it.
  server.push(fake_http::Response::json(400, echo));
  CancelToken cancel;
  const std::string message = c.run(endpoint(), question(), nullptr, &cancel).error;
  EXPECT_NE(message.find("bad key"), std::string::npos) << message;
  EXPECT_EQ(message.find(kProtocolKey), std::string::npos) << message;
}

// Failures before or instead of an answer.
TEST_P(Protocols, TransportFailuresBecomeFailureWords) {
  const ProtocolCase& c = GetParam();
  CancelToken cancel;
  // The redirect is reported and not followed, so neither the key nor the conversation goes to
  // another host.
  server.push(fake_http::Response::redirect("https://elsewhere.example/"));
  EXPECT_EQ(c.run(endpoint(), question(), nullptr, &cancel).error, "redirect");

  fake_http::Response silent = c.stream(0ms);
  // Keeps the answer back for 2 s, ten times the idle limit set below, so the call ends while no
  // byte has arrived.
  silent.hold = 2s;
  server.push(silent);
  ModelRequest quick = question();
  quick.options.idle_timeout = 200ms;
  EXPECT_EQ(c.run(endpoint(), quick, nullptr, &cancel).error, "timeout");

  Endpoint closed = endpoint();
  {
    // Lends its address and is destroyed at the end of the block, which leaves a port that was
    // real a moment ago and now has no listener.
    fake_http::Server gone;
    closed.base_url = gone.url("/base");
  }
  // Nothing listens at that address of this machine.
  EXPECT_EQ(c.run(closed, question(), nullptr, &cancel).error, "refused");
  Endpoint remote = endpoint();
  // Plain http is accepted for the fake server on this machine but not for a remote host. The word
  // is "insecure" and not a lookup failure, so the check comes before the name is resolved.
  remote.base_url = "http://models.example/v1";
  EXPECT_EQ(c.run(remote, question(), nullptr, &cancel).error, "insecure");
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Each, Protocols, ::testing::ValuesIn(protocol_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What each protocol puts on the wire for the same question with a picture.
TEST(ProtocolRequests, AnthropicSendsKeyVersionSystemAndBase64Picture) {
  fake_http::Server server;
  server.push(anthropic_stream());
  Endpoint endpoint{"anthropic", server.url("/base"), "m-1", kProtocolKey, "", true};
  ModelRequest request;
  request.system = "Be brief.";
  request.messages = {{"user", {Part::of_text("What is it?"), Part::of_image({"image/png", kPng})}}};
  CancelToken cancel;
  ASSERT_TRUE(run_anthropic_messages(endpoint, request, nullptr, &cancel).ok());
  const fake_http::Received sent = server.received().at(0);
  EXPECT_EQ(sent.header("x-api-key"), kProtocolKey);
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  json body = json::parse(sent.body);
  // The system prompt is a top-level field here and no message, so messages[0] is the user's turn.
  EXPECT_EQ(body["system"], "Be brief.");
  EXPECT_EQ(body["stream"], true);
  // The request sets no limit, but Anthropic's API requires the field, so the client fills in
  // 4096.
  EXPECT_EQ(body["max_tokens"], 4096);
  // Index 1 is the picture, as the order of the parts is kept and the text came first.
  EXPECT_EQ(body["messages"][0]["content"][1],
            json({{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", kPng}}}}));
}

TEST(ProtocolRequests, GoogleSendsKeyInHeaderAndInlinePicture) {
  fake_http::Server server;
  server.push(google_stream());
  // The model already carries the "models/" prefix. The path below must hold it once, while the
  // table above shows it being added to a bare "m-1".
  Endpoint endpoint{"google", server.url("/v1beta"), "models/m-1", kProtocolKey, "", true};
  ModelRequest request;
  request.system = "Be brief.";
  request.messages = {{"user", {Part::of_text("What is it?"), Part::of_image({"image/png", kPng})}},
                      {"assistant", {Part::of_text("A dot.")}}};
  request.options.tools.push_back({"t", "d", {{"type", "object"}, {"additionalProperties", false}}});
  CancelToken cancel;
  ASSERT_TRUE(run_google_generative_ai(endpoint, request, nullptr, &cancel).ok());
  const fake_http::Received sent = server.received().at(0);
  // The exact path also shows that the key is not in the query string; it travels in the header
  // checked next.
  EXPECT_EQ(sent.path, "/v1beta/models/m-1:streamGenerateContent?alt=sse");
  EXPECT_EQ(sent.header("x-goog-api-key"), kProtocolKey);
  json body = json::parse(sent.body);
  EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], "Be brief.");
  EXPECT_EQ(body["contents"][0]["parts"][1], json({{"inlineData", {{"mimeType", "image/png"}, {"data", kPng}}}}));
  // Google's name for the assistant's role; the client has to translate it.
  EXPECT_EQ(body["contents"][1]["role"], "model");
  // additionalProperties was in the schema given above and must be gone: the client strips it
  // before sending.
  EXPECT_EQ(body["tools"][0]["functionDeclarations"][0]["parameters"], json({{"type", "object"}}));
}

TEST(ProtocolRequests, ResponsesSendsBearerInstructionsAndDataUrlPicture) {
  fake_http::Server server;
  server.push(responses_stream());
  Endpoint endpoint{"openai", server.url("/v1"), "m-1", kProtocolKey, "", true};
  ModelRequest request;
  request.system = "Be brief.";
  request.messages = {{"user", {Part::of_text("What is it?"), Part::of_image({"image/png", kPng})}},
                      {"assistant", {Part::of_text("A dot.")}}};
  CancelToken cancel;
  ASSERT_TRUE(run_openai_responses(endpoint, request, nullptr, &cancel).ok());
  const fake_http::Received sent = server.received().at(0);
  EXPECT_EQ(sent.path, "/v1/responses");
  EXPECT_EQ(sent.header("authorization"), std::string("Bearer ") + kProtocolKey);
  json body = json::parse(sent.body);
  EXPECT_EQ(body["instructions"], "Be brief.");
  // Asks the service not to keep the response; the conversation is sent in full with each request
  // instead.
  EXPECT_EQ(body["store"], false);
  // The data URL is a plain string here, whereas the chat completions format wraps it in an object
  // with a "url" member.
  EXPECT_EQ(body["input"][0]["content"][1],
            json({{"type", "input_image"}, {"image_url", std::string("data:image/png;base64,") + kPng}}));
  // Earlier assistant text must be typed as output, unlike text from the user, or the service
  // rejects the input.
  EXPECT_EQ(body["input"][1]["content"][0]["type"], "output_text");
}

// Tool calls as each protocol streams them.
TEST(ProtocolStreams, ToolCallsAreCollected) {
  fake_http::Server server;
  // The three answers are queued in the order of the loop below, and the two must stay in step.
  // Anthropic's arguments come in pieces, "{\"tz\":" and "\"UTC\"}", Google's as a JSON object,
  // and those of Responses as one finished string.
  server.push(named_events(
      {{"content_block_start", {{"type", "content_block_start"}, {"index", 1},
                                {"content_block", {{"type", "tool_use"}, {"id", "tu_1"}, {"name", "clock"}}}}},
       {"content_block_delta", {{"type", "content_block_delta"}, {"index", 1},
                                {"delta", {{"type", "input_json_delta"}, {"partial_json", "{\"tz\":"}}}}},
       {"content_block_delta", {{"type", "content_block_delta"}, {"index", 1},
                                {"delta", {{"type", "input_json_delta"}, {"partial_json", "\"UTC\"}"}}}}},
       {"message_stop", {{"type", "message_stop"}}}}));
  server.push(fake_http::Response::sse(
      {R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"clock","args":{"tz":"UTC"}}}]},"finishReason":"STOP"}]})"},
      0ms, false));
  server.push(named_events({{"response.output_item.done",
                             {{"type", "response.output_item.done"},
                              {"item", {{"type", "function_call"}, {"call_id", "call_9"}, {"name", "clock"},
                                        {"arguments", "{\"tz\":\"UTC\"}"}}}}},
                            {"response.completed", {{"type", "response.completed"}, {"response", json::object()}}}}));
  for (ProtocolFunction run : {run_anthropic_messages, run_google_generative_ai, run_openai_responses}) {
    Endpoint endpoint{"custom", server.url("/base"), "m-1", kProtocolKey, "", false};
    ModelRequest request;
    request.messages = {{"user", {Part::of_text("time?")}}};
    request.options.tools.push_back({"clock", "the time", {{"type", "object"}}});
    CancelToken cancel;
    ModelResult result = run(endpoint, request, nullptr, &cancel);
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.tool_calls.size(), 1u);
    EXPECT_EQ(result.tool_calls[0].name, "clock");
    // Parsed before comparing, because Google's arguments arrive as an object that the client
    // turns into text, so spacing may differ.
    EXPECT_EQ(json::parse(result.tool_calls[0].arguments), json({{"tz", "UTC"}}));
    // Google's stream gives no id for the call, so the client has to supply one.
    EXPECT_FALSE(result.tool_calls[0].id.empty());
  }
}

// Failures that only one protocol words its own way, in the status or in
// the stream.
TEST(ProtocolStreams, ServiceSpecificFailures) {
  // Pairs one answer with the word it must become; the response is moved into the server, so a
  // case can be run once.
  struct Case {
    ProtocolFunction run;
    fake_http::Response response;
    std::string word;
  };
  // The status alone is not enough here: three of these are a 400 yet become "balance", "auth" and
  // "forbidden" from the error body. The streamed failures carry their code in different places,
  // inside response.error for response.failed and at the top level for the "error" event.
  std::vector<Case> cases = {
      {run_anthropic_messages, fake_http::Response::json(529, R"({"type":"error","error":{"type":"overloaded_error"}})"),
       "busy"},
      {run_anthropic_messages,
       fake_http::Response::json(
           400, R"({"type":"error","error":{"type":"invalid_request_error","message":"Your credit balance is too low"}})"),
       "balance"},
      {run_anthropic_messages,
       named_events({{"error", {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}}}),
       "busy"},
      {run_google_generative_ai,
       fake_http::Response::json(400, R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})"),
       "auth"},
      {run_google_generative_ai,
       fake_http::Response::json(
           400, R"({"error":{"code":400,"message":"User location is not supported","status":"FAILED_PRECONDITION"}})"),
       "forbidden"},
      {run_openai_responses,
       named_events({{"response.failed",
                      {{"type", "response.failed"},
                       {"response", {{"error", {{"code", "insufficient_quota"}, {"message", "quota"}}}}}}}}),
       "balance"},
      {run_openai_responses, named_events({{"error", {{"type", "error"}, {"code", "rate_limit_exceeded"}}}}), "busy"},
  };
  fake_http::Server server;
  for (Case& c : cases) {
    // One answer is queued and used up per round, so the shared server cannot hand a case the
    // answer of another.
    server.push(std::move(c.response));
    Endpoint endpoint{"custom", server.url("/base"), "m-1", kProtocolKey, "", false};
    ModelRequest request;
    request.messages = {{"user", {Part::of_text("hi")}}};
    CancelToken cancel;
    EXPECT_EQ(c.run(endpoint, request, nullptr, &cancel).error, c.word) << c.word;
  }
}

// An error streamed inside a 200 answer keeps the service's words but never
// the key that the service echoes in them.
TEST(ProtocolStreams, StreamedErrorTextsHoldNoKey) {
  // The error kinds used below have no word of their own, so the text itself is passed on and the
  // key in it has to be removed.
  const std::string words = std::string("bad key ") + kProtocolKey;
  std::vector<std::pair<ProtocolFunction, fake_http::Response>> cases;
  cases.emplace_back(run_anthropic_messages,
                     named_events({{"error", {{"type", "error"},
                                              {"error", {{"type", "invalid_request_error"}, {"message", words}}}}}}));
  cases.emplace_back(run_google_generative_ai,
                     fake_http::Response::sse(
                         {json{{"error", {{"code", 400}, {"message", words}, {"status", "INVALID_ARGUMENT"}}}}.dump()},
                         0ms, false));
  // Here the details sit in a nested "error" object, while the rate-limit case above has its code
  // at the top level; both shapes must be read.
  cases.emplace_back(run_openai_responses,
                     named_events({{"error", {{"type", "error"},
                                              {"error", {{"code", "invalid_request"}, {"message", words}}}}}}));
  fake_http::Server server;
  for (auto& [run, response] : cases) {
    server.push(std::move(response));
    Endpoint endpoint{"custom", server.url("/base"), "m-1", kProtocolKey, "", false};
    ModelRequest request;
    request.messages = {{"user", {Part::of_text("hi")}}};
    CancelToken cancel;
    const std::string error = run(endpoint, request, nullptr, &cancel).error;
    // Checked together with the next line: an empty or generic error would hide the key too, but
    // would lose the service's words.
    EXPECT_NE(error.find("bad key"), std::string::npos) << error;
    EXPECT_EQ(error.find(kProtocolKey), std::string::npos) << error;
  }
}

// Through the program: a main model whose protocol comes from the service
// table fails in its own way, and a backup of another protocol answers.
TEST(ProtocolBackups, OverloadedAnthropicMainGivesWayToAGoogleBackup) {
  fake_http::Server main_server;
  fake_http::Server backup_server;
  // Starts from the common test settings and then replaces the service and protocol, so the main
  // model no longer follows whatever protocol they named.
  json config = model_session::config_for(main_server.url(""), kProtocolKey);
  config["service"] = "anthropic";
  // Empty means that the protocol is looked up from the service name; the request path checked
  // below shows which one was chosen.
  config["protocol"] = "";
  // An array with one entry. It names no protocol either, so "google" has to lead to Google's
  // client, and it brings its own address and key.
  config["fallbacks"] = {{{"service", "google"}, {"baseUrl", backup_server.url("/v1beta")}, {"model", "backup-1"},
                          {"canSee", false}, {"credentialRef", ""}, {"apiKey", "g-backup-key-31"}}};
  // Anthropic's overload status, which counts as "busy" and lets the next model have a try.
  main_server.push(fake_http::Response::json(529, R"({"type":"error","error":{"type":"overloaded_error"}})"));
  backup_server.push(google_stream());
  harness::SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config));
  json params = {{"text", "hello"}, {"token", "turn-1"}, {"history", json::array()}, {"petActions", json::array()}};
  auto exchange = model_session::run(sidecar, 1, "chat", params);
  ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
  EXPECT_EQ(exchange.answer["result"]["text"], "Hello");
  // The main base URL has no path, so "/v1/messages" is entirely the client's own addition.
  EXPECT_EQ(main_server.received().at(0).path, "/v1/messages");
  EXPECT_EQ(backup_server.received().at(0).path, "/v1beta/models/backup-1:streamGenerateContent?alt=sse");
  // The backup must be called with its own key, not with that of the main model.
  EXPECT_EQ(backup_server.received().at(0).header("x-goog-api-key"), "g-backup-key-31");
  // Exactly one notice for one change of model.
  ASSERT_EQ(exchange.of("model.fallback").size(), 1u);
  const std::vector<json> usage = exchange.asked("host.usage");
  ASSERT_FALSE(usage.empty());
  // 20 input + 7 output from the backup's stream; the 5 cached tokens are already in the 20. The
  // last report is read because it belongs to the model that answered.
  EXPECT_EQ(usage.back()["tokens"], 27);
  EXPECT_EQ(usage.back()["cacheRead"], 5);
}

}  // namespace
