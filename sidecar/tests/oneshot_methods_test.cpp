// The one-shot side-car methods test, test_tools, models and search_test,
// each on a loop started with the configuration the host gives it, against
// a fake service.
#include "app/oneshot_methods.hpp"
#include "fake_http.hpp"
#include "server_rig.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Distinctive enough that finding it in a header, path, answer or standard error can only mean the
// key itself got there.
constexpr const char* kOneshotKey = "sk-oneshot-SECRET-9";

// The model entry of a one-shot configuration, with its key.
json model_config(const fake_http::Server& service, const std::string& protocol, const std::string& base = "/v1") {
  // The added slash makes the base end in one, as in "/v1/"; the paths the tests expect, such as
  // /v1/responses, show that it must not be doubled.
  return {{"service", "custom"}, {"baseUrl", service.url(base) + "/"}, {"model", "m-1"}, {"visionModel", ""},
          {"canSee", true}, {"contextWindow", 32768}, {"protocol", protocol}, {"apiKey", kOneshotKey}};
}

// Runs one method on a fresh loop and gives its whole answer.
json run_oneshot(const json& config, const std::string& method) {
  // A new rig for each call keeps one configuration from leaking into the next. The methods are
  // registered before the loop starts. A missing answer is recorded with EXPECT, because ASSERT
  // cannot be used in a function that returns a value, and then comes back as null JSON.
  rig::ServerRig rig;
  sidecar::register_oneshot_methods(rig.server());
  rig.start(config);
  auto answer = rig.call(1, method, json::object());
  EXPECT_TRUE(answer) << method;
  return answer.value_or(json());
}

// Builds a streamed answer of two server-sent events, a text delta and the completion that names
// the model. The blank line after each one ends the event. With empty text the stream still
// completes properly, which is how a model that says nothing is played.
fake_http::Response responses_text(const std::string& text) {
  fake_http::Response response;
  response.headers = {{"Content-Type", "text/event-stream"}};
  response.body.push_back({"event: response.output_text.delta\ndata: " +
                           json{{"type", "response.output_text.delta"}, {"delta", text}}.dump() + "\n\n"});
  response.body.push_back({"data: " +
                           json{{"type", "response.completed"}, {"response", {{"model", "m-1-2026"}}}}.dump() + "\n\n"});
  return response;
}

// The reported model is "m-1-2026" from the completion event, not the configured "m-1". The time
// is checked only for being an integer, since its value differs from run to run.
TEST(OneshotTest, AnswersModelFirstMsAndCanSee) {
  fake_http::Server service;
  service.push(responses_text("OK"));
  json answer = run_oneshot(model_config(service, "openai-responses"), "test");
  ASSERT_TRUE(answer.contains("result")) << answer;
  EXPECT_EQ(answer["result"]["model"], "m-1-2026");
  EXPECT_TRUE(answer["result"]["firstMs"].is_number_integer());
  EXPECT_EQ(answer["result"]["canSee"], true);
  EXPECT_EQ(service.received().at(0).path, "/v1/responses");
}

// Each failure is reduced to one word in the error message: 401 gives "auth", a completed stream
// without text gives "model", and 429 gives "busy". The service is shared, so each response is
// pushed just before the run that uses it.
TEST(OneshotTest, FailuresComeBackAsTheirWords) {
  fake_http::Server service;
  service.push(fake_http::Response::json(401, R"({"error":{"message":"no"}})"));
  EXPECT_EQ(run_oneshot(model_config(service, "openai-responses"), "test")["error"]["message"], "auth");
  service.push(responses_text(""));
  EXPECT_EQ(run_oneshot(model_config(service, "openai-responses"), "test")["error"]["message"], "model");
  // An empty protocol follows the service's row of the service table.
  json anthropic = model_config(service, "", "");
  // With the protocol left empty, the service name alone has to select the Anthropic path and key
  // header checked below. The base is empty here because the expected path brings its own /v1.
  anthropic["service"] = "anthropic";
  service.push(fake_http::Response::json(429, R"({"error":{"type":"rate_limit_error"}})"));
  EXPECT_EQ(run_oneshot(anthropic, "test")["error"]["message"], "busy");
  // Earlier runs left their requests in the same list, so the newest one is read from the back.
  EXPECT_EQ(service.received().back().path, "/v1/messages");
  EXPECT_EQ(service.received().back().header("x-api-key"), kOneshotKey);
}

// Covers three outcomes: a function call in the stream means "yes", plain text means "no", and a
// 400 whose message says tools are not supported becomes an error instead of a toolStatus.
TEST(OneshotTestTools, ToolSupportFromTheModelsAnswer) {
  fake_http::Server service;
  fake_http::Response called;
  called.headers = {{"Content-Type", "text/event-stream"}};
  called.body.push_back({"data: " +
                         json{{"type", "response.output_item.done"},
                              {"item", {{"type", "function_call"}, {"call_id", "c1"}, {"name", "get_current_time"},
                                        {"arguments", "{}"}}}}
                             .dump() +
                         "\n\n"});
  called.body.push_back({"data: {\"type\":\"response.completed\",\"response\":{}}\n\n"});
  service.push(called);
  EXPECT_EQ(run_oneshot(model_config(service, "openai-responses"), "test_tools")["result"],
            json({{"toolStatus", "yes"}}));
  // The first request shows that the tool was really offered, under the same name the scripted
  // call uses; without that, a "yes" would prove little.
  json sent = json::parse(service.received().at(0).body);
  EXPECT_EQ(sent["tools"][0]["name"], "get_current_time");

  service.push(responses_text("It is noon."));
  EXPECT_EQ(run_oneshot(model_config(service, "openai-responses"), "test_tools")["result"],
            json({{"toolStatus", "no"}}));
  service.push(fake_http::Response::json(400, R"({"error":{"message":"this model does not support tools"}})"));
  EXPECT_EQ(run_oneshot(model_config(service, "openai-responses"), "test_tools")["error"]["message"],
            "unsupportedTools");
}

// All four lists must come out as a, b although each service sends b first. The first case also
// repeats "a", which must appear once. The Google case needs the "models/" prefix removed, and
// "models/embed" dropped because it lists embedContent but not generateContent.
TEST(OneshotModels, EachProtocolsListIsReadSorted) {
  struct Case {
    std::string protocol;
    std::string answer;
    std::string path;
    std::string key_header;
  };
  const std::vector<Case> cases = {
      {"openai-completions", R"({"data":[{"id":"b"},{"id":"a"},{"id":"a"}]})", "/v1/models", "authorization"},
      {"openai-responses", R"({"object":"list","data":[{"id":"b"},{"id":"a"}]})", "/v1/models", "authorization"},
      {"anthropic-messages", R"({"data":[{"id":"b","type":"model"},{"id":"a","type":"model"}],"has_more":false})",
       "/v1/models?limit=1000", "x-api-key"},
      {"google-generative-ai",
       R"({"models":[{"name":"models/b","supportedGenerationMethods":["generateContent"]},
                     {"name":"models/embed","supportedGenerationMethods":["embedContent"]},
                     {"name":"models/a","supportedGenerationMethods":["countTokens","generateContent"]}]})",
       "/v1/models?pageSize=1000", "x-goog-api-key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    // A server for each case makes the request at index 0 the one this case sent.
    fake_http::Server service;
    service.push(fake_http::Response::json(200, c.answer));
    EXPECT_EQ(run_oneshot(model_config(service, c.protocol), "models")["result"],
              json({{"models", {"a", "b"}}, {"source", "service"}}));
    const fake_http::Received sent = service.received().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, c.path);
    // A substring search lets one check serve all protocols, since the authorization header
    // carries a scheme word before the key. The next check makes sure the key did not also travel
    // in the URL, where a query parameter could hold it.
    EXPECT_NE(sent.header(c.key_header).find(kOneshotKey), std::string::npos);
    EXPECT_EQ(sent.path.find(kOneshotKey), std::string::npos);
  }
}

// A failed listing is still a successful call: the word arrives inside "result", not as a JSON-RPC
// error. A 404 and a 200 whose "models" is a string both give "catalog", while a 401 gives "auth".
// The words in the loop follow the order of the pushes.
TEST(OneshotModels, ServicesWithoutAReadableListSayWhy) {
  fake_http::Server service;
  service.push(fake_http::Response::json(404, R"({"error":{"message":"no such route"}})"));
  service.push(fake_http::Response::json(200, R"({"models":"soon"})"));
  service.push(fake_http::Response::json(401, R"({"error":{"message":"bad"}})"));
  for (const char* word : {"catalog", "catalog", "auth"})
    EXPECT_EQ(run_oneshot(model_config(service, "openai-completions"), "models")["result"], json({{"error", word}}));
}

TEST(OneshotSearchTest, AsksTheSearchServiceWithoutHostCalls) {
  fake_http::Server service;
  service.push(fake_http::Response::json(200, R"({"results":[{"title":"A","url":"https://a.example/"}]})"));
  // The configuration the host gives a search test: a placeholder model and
  // the search service.
  json config = {{"service", "custom"}, {"model", ""}, {"baseUrl", ""}, {"apiKey", ""},
                 {"search", {{"provider", "searxng"}, {"baseUrl", service.url("/sx")}, {"apiKey", ""}}}};
  EXPECT_EQ(run_oneshot(config, "search_test")["result"], json({{"provider", "searxng"}, {"results", 1}}));
  // rfind with position 0 matches only at the start, so this is a prefix check that leaves the
  // query text open.
  EXPECT_EQ(service.received().at(0).path.rfind("/sx/search?q=", 0), 0u);

  service.push(fake_http::Response::json(403, "{}"));
  EXPECT_EQ(run_oneshot(config, "search_test")["error"]["message"], "forbidden");
  // No response is queued for this run: an unknown provider has to end in "search", unlike the
  // service's own 403 above, which gives "forbidden".
  config["search"]["provider"] = "duck";
  EXPECT_EQ(run_oneshot(config, "search_test")["error"]["message"], "search");
}

}  // namespace

namespace {

// The built program: a key that the service echoes in its error reaches
// neither the answer nor the program's standard error.
TEST(OneshotProgram, KeysStayOutOfAnswersAndStandardError) {
  fake_http::Server service;
  const std::string echo = std::string(R"({"error":{"message":"key )") + kOneshotKey + R"( is not valid here"}})";
  // Queued in the order of the calls below: test, models, then search_test, whose error body has a
  // different shape.
  service.push(fake_http::Response::json(400, echo));
  service.push(fake_http::Response::json(400, echo));
  service.push(fake_http::Response::json(422, std::string(R"({"message":"key )") + kOneshotKey + "\"}"));
  harness::SidecarProcess sidecar;
  json config = model_config(service, "anthropic-messages");
  // The search service gets the same key and the same server, so one search for the key covers
  // both the model and the search configuration.
  config["search"] = {{"provider", "searxng"}, {"baseUrl", service.url()}, {"apiKey", kOneshotKey}};
  ASSERT_TRUE(sidecar.initialize(config));
  std::string answers;
  for (const auto& [id, method] : std::vector<std::pair<int, std::string>>{{1, "test"}, {2, "models"}, {3, "search_test"}}) {
    auto answer = sidecar.call(id, method, json::object());
    ASSERT_TRUE(answer) << method;
    // Whole answers are joined, so the key is looked for in results and errors alike.
    answers += answer->dump();
  }
  // Three requests show that every method reached the service, and the next check that its wording
  // was passed on. Without these two, the key could be absent merely because nothing was echoed.
  EXPECT_EQ(service.request_count(), 3u);
  EXPECT_NE(answers.find("is not valid here"), std::string::npos) << answers;
  EXPECT_EQ(answers.find(kOneshotKey), std::string::npos) << answers;
  EXPECT_EQ(sidecar.stderr_text().find(kOneshotKey), std::string::npos);
}

}  // namespace
