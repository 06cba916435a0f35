// Answers nested far deeper than any real one, from every kind of service
// the side-car reads: each reader refuses them with its usual failure word
// instead of building a value that a copy or a print would recurse through
// to the end of the stack.
#include "core/json_reader.hpp"
#include "fake_http.hpp"
#include "model/anthropic_messages.hpp"
#include "model/google_generative_ai.hpp"
#include "model/openai_completions.hpp"
#include "model/openai_responses.hpp"
#include "speech/services.hpp"
#include "tools/search.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using fake_http::Response;
using nlohmann::json;
using sidecar::CancelToken;
using sidecar::JsonRead;
using sidecar::limits::kNestingDepth;
using sidecar::read_json;

// `levels` arrays, one inside the other: 200 000 of them make 400 KB.
std::string nested_arrays(std::size_t levels = 200000) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonReader, NestingIsLimitedBeforeAnythingIsBuilt) {
  const JsonRead at_limit = read_json(nested_arrays(kNestingDepth));
  EXPECT_TRUE(at_limit.ok);
  EXPECT_FALSE(at_limit.too_deep);
  const JsonRead over = read_json("{\"a\":" + nested_arrays(kNestingDepth) + "}");
  EXPECT_FALSE(over.ok);
  EXPECT_TRUE(over.too_deep);
  EXPECT_TRUE(over.value.is_null());
  EXPECT_TRUE(read_json(std::string(300000, '{')).too_deep);
  // Brackets inside strings, escaped quotes included, are text.
  const JsonRead quoted = read_json("[\"" + std::string(1000, '[') + "\\\"{\"]");
  ASSERT_TRUE(quoted.ok);
  EXPECT_EQ(quoted.value.at(0).get<std::string>().size(), 1002u);
  // What is not JSON fails without being called deep.
  for (const char* text : {"", "plain words", "{\"a\":1} trailing", "\"\xC3\x28\"", "[1,2"}) {
    SCOPED_TRACE(text);
    const JsonRead read = read_json(text);
    EXPECT_FALSE(read.ok);
    EXPECT_FALSE(read.too_deep);
  }
  EXPECT_EQ(read_json(" [1, {\"b\": null}]\r\n").value, json::parse("[1,{\"b\":null}]"));
}

// Each reader, given the deep answer where it looks first, fails with the
// word it gives for any answer it cannot read.
TEST(DeepAnswers, EachServiceReaderRefusesADeepAnswer) {
  using namespace sidecar::model;
  namespace speech = sidecar::speech;
  const std::string deep = nested_arrays();
  struct Case {
    std::string name;
    Response answer;
    std::function<std::string(const std::string& base)> run;  // the failure word
    std::string word;
  };
  auto chat = [](ProtocolFunction protocol) {
    return [protocol](const std::string& base) {
      ModelRequest request;
      request.messages = {{"user", {Part::of_text("hello")}}};
      CancelToken cancel;
      return protocol({"custom", base, "m-1", "sk-deep", "", false}, request, nullptr, &cancel).error;
    };
  };
  auto models = [](ModelList (*list)(const Endpoint&, CancelToken*)) {
    return [list](const std::string& base) {
      CancelToken cancel;
      return list({"custom", base, "m-1", "sk-deep", "", false}, &cancel).error;
    };
  };
  const std::vector<Case> cases = {
      {"completions event", Response::sse({R"({"error":)" + deep + "}"}), chat(run_openai_completions), "model"},
      {"completions whole answer", Response::json(200, R"({"choices":)" + deep + "}"), chat(run_openai_completions),
       "model"},
      {"anthropic event", Response::sse({R"({"type":"message_start","message":)" + deep + "}"}, {}, false),
       chat(run_anthropic_messages), "model"},
      {"google event", Response::sse({R"({"candidates":)" + deep + "}"}, {}, false), chat(run_google_generative_ai),
       "model"},
      {"responses event", Response::sse({R"({"type":"response.created","response":)" + deep + "}"}, {}, false),
       chat(run_openai_responses), "model"},
      {"failure body", Response::json(400, R"({"error":)" + deep + "}"), chat(run_openai_responses), "model"},
      {"model list", Response::json(200, R"({"data":)" + deep + "}"), models(list_openai_models), "catalog"},
      {"search",
       Response::json(200, R"({"results":)" + deep + "}"),
       [](const std::string& base) { return sidecar::run_search({"tavily", base, "tvly-deep"}, "tea", nullptr).error; },
       "search"},
      {"voice list",
       Response::json(200, R"({"voices":)" + deep + "}"),
       [](const std::string& base) {
         speech::Voice voice;
         voice.provider = "elevenlabs";
         voice.api_key = "xi-deep";
         voice.base_url = base;
         return speech::elevenlabs_voices(voice, nullptr).error;
       },
       "model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_http::Server service;
    service.push(c.answer);
    EXPECT_EQ(c.run(service.url("/v1")), c.word);
    EXPECT_EQ(service.request_count(), 1u);
  }
}

}  // namespace
