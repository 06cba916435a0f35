// The memory review: the model proposes a batch from the turns and the
// books, and the side-car hands it to the host through host.memory.
#include "fake_http.hpp"
#include "harness.hpp"
#include "model_session.hpp"
#include "tool_streams.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using fake_http::Response;
using harness::SidecarProcess;
using model_session::chunk;
using model_session::config_for;
using model_session::run;
using nlohmann::json;

// The two turns and the books are made to disagree: the user book says the cat is Pim while the
// first turn corrects it to Pom. That gives the patch with old_text "named Pim" something to
// replace. The token has to come back unchanged in host.memory and in chat.remembered.
json review_params() {
  return {{"text", "回顾这六轮对话。"},
          {"token", "review-42"},
          {"memoryEnabled", true},
          {"sections", {{"profile", "I teach music."}, {"user", "- Has a cat named Pim"}, {"notes", ""}}},
          {"history",
           {{{"question", "My cat is called Pom, not Pim."}, {"answer", "Sorry! Pom it is."}},
            {{"question", "I started learning Korean."}, {"answer", "화이팅!"}}}}};
}

// With a daily limit, so that the side-car asks whether it is reached; the
// model's tool check found no tool support, so the batch comes as text.
json limited_config(const std::string& url) {
  json config = config_for(url);
  config["dailyLimit"] = 1000;
  config["toolCheck"] = {{"baseUrl", url}, {"model", "main-model"}, {"protocol", "openai-completions"}, {"status", "no"}};
  return config;
}

// Scripted host answers, keyed by method name. host.memory reports saved whatever batch it is
// given, so the tests have to compare what the side-car asked with what they expect; a successful
// review alone does not prove that the right operations were sent.
const model_session::HostScript kAllowed = {{"host.budget", {{"reached", false}, {"warn", false}}},
                                            {"host.memory", {{"saved", true}, {"userUsed", 40}, {"notesUsed", 0}}}};

TEST(ReviewMethod, SendsTheProposedBatchToTheHostAndTellsThePages) {
  fake_http::Server server;
  // The JSON sits in a Markdown fence, which the reader has to get past. Of the four operations
  // the third names a book that does not exist, and the fourth removes without an old_text to say
  // what goes, so both must drop out without spoiling the two before them.
  const std::string answer =
      "```json\n{\"operations\": ["
      "{\"book\": \"user\", \"action\": \"patch\", \"old_text\": \"named Pim\", \"content\": \"named Pom\"},"
      "{\"book\": \"user\", \"action\": \"add\", \"content\": \"Is learning Korean\"},"
      "{\"book\": \"diary\", \"action\": \"add\", \"content\": \"not a book\"},"
      "{\"book\": \"notes\", \"action\": \"remove\"}]}\n```";
  server.push(Response::sse({chunk(answer)}));
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(limited_config(server.url("/v1"))));

  auto exchange = run(sidecar, 1, "review", review_params(), kAllowed);
  ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();

  // Only the two well-formed operations travel, under the review token.
  const json expected = {{"token", "review-42"},
                         {"operations",
                          {{{"book", "user"}, {"action", "patch"}, {"old_text", "named Pim"}, {"content", "named Pom"}},
                           {{"book", "user"}, {"action", "add"}, {"content", "Is learning Korean"}}}}};
  // Comparing whole vectors checks the number of calls as well as the content: a second
  // host.memory call, a changed order of operations or an extra field would fail here.
  EXPECT_EQ(exchange.asked("host.memory"), std::vector<json>{expected});
  EXPECT_EQ(exchange.of("chat.remembered"), (std::vector<json>{json{{"token", "review-42"}}}));
  // Background work: the daily limit is asked first and the tokens are
  // filed as a review.
  EXPECT_EQ(exchange.asked("host.budget").size(), 1u);
  // This has to stop the test on failure, because the next line reads element 0.
  ASSERT_EQ(exchange.asked("host.usage").size(), 1u);
  EXPECT_EQ(exchange.asked("host.usage")[0]["purpose"], "review");
  // The model's answer is streamed, yet none of it may reach the pages as chat text.
  EXPECT_TRUE(exchange.of("chat.delta").empty());

  // The model saw the books and the turns.
  const json body = json::parse(server.received().at(0).body);
  // The content is dumped to text so that the search below works whether it is a string or a list
  // of parts. dump() leaves UTF-8 as it is by default, so the Korean can be looked for literally.
  const std::string asked = body["messages"].back()["content"].dump();
  // The parts cover the profile, the user book, both questions and the second answer, so losing
  // one of these sources from the prompt shows up by name.
  for (const char* part : {"I teach music.", "Has a cat named Pim", "not Pim", "learning Korean", "화이팅"})
    EXPECT_NE(asked.find(part), std::string::npos) << part;
}

TEST(ReviewMethod, ChangesNothingWhenTheModelProposesNothingOrAnswersNonsense) {
  struct Case {
    std::string answer;
    // True when the review should end with a result, false when it should end with an error.
    bool ok;
  };
  // An empty list is a valid proposal and succeeds with nothing to do. Prose without JSON, and
  // operations that are not a list, count as failures of the review.
  const std::vector<Case> cases = {
      {"{\"operations\": []}", true},
      {"Nothing to change here.", false},
      {"{\"operations\": \"none\"}", false},
      // 200 000 levels: refused before they are copied.
      {"{\"operations\": [{\"book\": \"user\", \"action\": \"add\", \"content\": " + std::string(200000, '[') +
           std::string(200000, ']') + "}]}",
       false},
  };
  int id = 1;
  for (const Case& entry : cases) {
    // A new fake service and a new side-car for each case, so that no queued response or recorded
    // call carries over into the next one.
    fake_http::Server server;
    server.push(Response::sse({chunk(entry.answer)}));
    SidecarProcess sidecar;
    ASSERT_TRUE(sidecar.initialize(limited_config(server.url("/v1"))));
    auto exchange = run(sidecar, id++, "review", review_params(), kAllowed);
    // The nested case is over 400 000 characters long, so failure messages show just the start of
    // the answer.
    const std::string shown = entry.answer.substr(0, 80);
    EXPECT_TRUE(exchange.answer.contains(entry.ok ? "result" : "error"))
        << shown << " → " << exchange.answer.dump().substr(0, 300);
    // This holds for the successful case too: an empty batch ends the review without asking the
    // host to save it.
    EXPECT_TRUE(exchange.asked("host.memory").empty()) << shown;
    EXPECT_TRUE(exchange.of("chat.remembered").empty()) << shown;
  }
}

TEST(ReviewMethod, StopsAtTheDailyLimitBeforeAskingTheModel) {
  // No response is queued, and the script below has no answer for host.memory, since a review
  // stopped by the limit should get to neither.
  fake_http::Server server;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(limited_config(server.url("/v1"))));
  auto exchange = run(sidecar, 1, "review", review_params(), {{"host.budget", {{"reached", true}, {"warn", false}}}});
  ASSERT_TRUE(exchange.answer.contains("error")) << exchange.answer.dump();
  EXPECT_EQ(exchange.answer["error"]["message"], "budget");
  EXPECT_TRUE(server.received().empty());
  EXPECT_TRUE(exchange.asked("host.memory").empty());
}

// A model that uses tools makes its changes with the memory tool, hears the
// host's refusal, and mends the batch.
TEST(ReviewMethod, AModelWithToolsUsesTheMemoryToolAndHearsRefusals) {
  fake_http::Server server;
  const tool_streams::Protocol& protocol = tool_streams::protocol("anthropic-messages");
  // The text is not really too long. The refusal comes from the test's own count of calls further
  // down, so what matters is just that this batch differs from the mended one.
  const json too_long = {{"operations", {{{"book", "user"}, {"action", "add"}, {"content", "A very long entry"}}}}};
  const json mended = {{"operations", {{{"book", "user"}, {"action", "patch"}, {"old_text", "named Pim"},
                                        {"content", "named Pom"}}}}};
  // The three responses are used in order, one for each request: the batch that is refused, the
  // mended batch once the refusal has been heard, and a closing text without a tool call, which
  // ends the exchange.
  server.push(protocol.call("tu_1", "memory", too_long, ""));
  server.push(protocol.call("tu_2", "memory", mended, ""));
  server.push(protocol.text("Updated the cat's name."));
  json config = tool_streams::tool_config(server.url(""), protocol.name);
  config["dailyLimit"] = 1000;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config));

  int memory_calls = 0;
  // host.memory is held back from the script because its answer must change from call to call; the
  // callback below sends it instead.
  const model_session::HostScript script = {{"host.budget", {{"reached", false}, {"warn", false}}},
                                             {"host.memory", model_session::kHold}};
  auto exchange = run(sidecar, 1, "review", review_params(), script, [&](const json& message) {
                        if (message["method"] != "host.memory") return;
                        // The first batch is refused, the second saved.
                        json answer = ++memory_calls == 1
                                          ? json{{"error", {{"code", -32004}, {"message", "关于你超出 12 个字符"}}}}
                                          : json{{"result", {{"saved", true}, {"userUsed", 30}, {"notesUsed", 0}}}};
                        answer["jsonrpc"] = "2.0";
                        // The id is echoed from the side-car's request, as JSON-RPC pairs an
                        // answer with its request by id.
                        answer["id"] = message["id"];
                        sidecar.send(answer);
                      });
  ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
  // Two batches were proposed and one was accepted, so the refused one adds nothing to the count.
  EXPECT_EQ(exchange.answer["result"]["saved"], 1);
  const std::vector<json> asked = exchange.asked("host.memory");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["token"], "review-42");
  EXPECT_EQ(asked[1]["operations"], mended["operations"]);
  // One notice for two host.memory calls: the refused batch must not tell the pages that something
  // was remembered.
  EXPECT_EQ(exchange.of("chat.remembered"), (std::vector<json>{json{{"token", "review-42"}}}));
  const json second = json::parse(server.received().at(1).body);
  // Request 1 is the one sent after the first tool call, so it carries the result of tu_1. The
  // model gets the host's own message with "Error: " in front, which is what lets it mend the
  // batch.
  EXPECT_EQ(protocol.result(second, "tu_1", "memory"), "Error: 关于你超出 12 个字符");
  EXPECT_EQ(protocol.offered(second), std::vector<std::string>{"memory"});
  for (const json& usage : exchange.asked("host.usage")) EXPECT_EQ(usage["purpose"], "review");
}

// A model never checked is offered the memory tool; when its service will
// not take it, the batch is asked for as text instead.
TEST(ReviewMethod, AServiceThatRefusesTheMemoryToolIsAskedForTheBatchAsText) {
  fake_http::Server server;
  // The refusal has to be queued first: it answers the request with the tool, and the streamed
  // batch then answers the second request, made without it.
  server.push(Response::json(400, R"({"error":{"message":"this model does not support tools"}})"));
  server.push(Response::sse({chunk(R"({"operations": [{"book": "user", "action": "add", "content": "Learns Korean"}]})")}));
  json config = limited_config(server.url("/v1"));
  // Without the stored "no" the side-car does not know whether the model takes tools, so it starts
  // by offering one.
  config.erase("toolCheck");
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config));

  auto exchange = run(sidecar, 1, "review", review_params(), kAllowed);
  ASSERT_TRUE(exchange.answer.contains("result")) << exchange.answer.dump();
  EXPECT_EQ(exchange.answer["result"]["saved"], 1);
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(tool_streams::completions().offered(json::parse(server.received().at(0).body)),
            std::vector<std::string>{"memory"});
  const json text_ask = json::parse(server.received().at(1).body);
  // The fallback must leave the tools out altogether, or the same service would refuse again. The
  // instruction checked below is what asks for the batch as JSON text in their place.
  EXPECT_FALSE(text_ask.contains("tools"));
  EXPECT_NE(text_ask["messages"][0]["content"].get<std::string>().find("Answer with nothing but a JSON object"),
            std::string::npos);
  const json added = {{"book", "user"}, {"action", "add"}, {"content", "Learns Korean"}};
  EXPECT_EQ(exchange.asked("host.memory"),
            std::vector<json>{json({{"token", "review-42"}, {"operations", {added}}})});
}

}  // namespace
