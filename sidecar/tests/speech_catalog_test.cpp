// "voice_catalog" on a one-shot side-car: each service's own voice list,
// asked at the host of the service address the hub shows, in the shape the
// hub reads ({voices: [{id, name}], note}).
#include "fake_http.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

namespace {

using fake_http::Response;
using harness::SidecarProcess;
using nlohmann::json;

// Distinctive enough to be searched for in a whole dumped answer, as the last test does. It is the
// default key of catalog_params, so a case without a key must pass an empty one itself.
constexpr const char* kCatalogKey = "sk-list-SECRET-7";

json catalog_params(const std::string& provider, const std::string& base_url, const std::string& key = kCatalogKey) {
  return {{"provider", provider}, {"baseUrl", base_url}, {"model", ""}, {"resourceId", ""}, {"apiKey", key}};
}

// The fake's address with the WebSocket scheme the speech services use.
std::string ws(const fake_http::Server& server, const std::string& path) {
  return "ws" + server.url(path).substr(4);
}

// Each question gets a fresh process, so an answer cannot come from a list fetched for an earlier
// case. When no answer comes the result is a null json, in which contains("result") is false.
json ask(const json& params) {
  SidecarProcess sidecar;
  EXPECT_TRUE(sidecar.initialize({{"apiKey", ""}}));
  return sidecar.call(1, "voice_catalog", params).value_or(json());
}

TEST(SpeechCatalog, EachServiceIsAskedForItsOwnList) {
  struct Case {
    std::string provider;
    std::string base_path;  // of the speech address
    std::string method;
    std::string path;       // where the list is asked for
    std::string key_header;
    std::string key_value;
    json body;              // what is sent, when anything
    json answer;
    json voices;
    bool has_note;
  };
  const std::string bearer = std::string("Bearer ") + kCatalogKey;
  // The answers hold the awkward entries as well: an empty or missing name gives way to the id
  // ("b2", "my-clone"), and a voice still DEPLOYING is left out, in the one case that also expects
  // a note.
  const std::vector<Case> cases = {
      {"elevenlabs", "/v1", "GET", "/v1/voices", "xi-api-key", kCatalogKey, nullptr,
       json::parse(R"({"voices":[{"voice_id":"a1","name":"Rachel","category":"premade"},{"voice_id":"b2","name":""}]})"),
       json::parse(R"([{"id":"a1","name":"Rachel"},{"id":"b2","name":"b2"}])"), false},
      {"minimax", "/ws/v1/t2a_v2_bidi", "POST", "/v1/get_voice", "authorization", bearer, {{"voice_type", "all"}},
       json::parse(R"({"system_voice":[{"voice_id":"male-qn-qingse","voice_name":"青涩青年音色"}],
                       "voice_cloning":[{"voice_id":"my-clone","description":[]}],
                       "base_resp":{"status_code":0,"status_msg":"success"}})"),
       json::parse(R"([{"id":"male-qn-qingse","name":"青涩青年音色"},{"id":"my-clone","name":"my-clone"}])"), false},
      {"aliyun", "/api-ws/v1/inference", "POST", "/api/v1/services/audio/tts/customization", "authorization", bearer,
       {{"model", "voice-enrollment"}, {"input", {{"action", "list_voice"}, {"page_index", 0}, {"page_size", 100}}}},
       json::parse(R"({"output":{"voice_list":[{"voice_id":"cosyvoice-v3-flash-me-1","status":"OK"},
                                               {"voice_id":"cosyvoice-v3-flash-me-2","status":"DEPLOYING"}]}})"),
       json::parse(R"([{"id":"cosyvoice-v3-flash-me-1","name":"cosyvoice-v3-flash-me-1"}])"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    fake_http::Server service;
    service.push(Response::json(200, c.answer.dump()));
    // The address passed in is the one used for speech, WebSocket scheme and all. The side-car has
    // to turn it into the list's address: "/ws/v1/t2a_v2_bidi" must lead to a request for
    // "/v1/get_voice" on the same host.
    const json answer = ask(catalog_params(c.provider, ws(service, c.base_path)));
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(answer["result"]["voices"], c.voices);
    EXPECT_EQ(!answer["result"]["note"].get<std::string>().empty(), c.has_note);
    // at(0) throws when nothing reached the fake, which fails the test instead of reading a
    // request that is not there.
    const fake_http::Received sent = service.received().at(0);
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.path, c.path);
    EXPECT_EQ(sent.header(c.key_header), c.key_value);
    // A null body in the table means there is nothing to compare, as for the GET.
    if (!c.body.is_null()) {
      EXPECT_EQ(json::parse(sent.body), c.body);
    }
  }
}

TEST(SpeechCatalog, ServicesWithoutAListAnswerWithoutAsking) {
  const json openai = ask(catalog_params("openai", "", ""));
  ASSERT_TRUE(openai.contains("result"));
  // Just the first built-in voice is compared, so the rest of the list may change without touching
  // this test.
  EXPECT_EQ(openai["result"]["voices"].at(0), (json{{"id", "alloy"}, {"name", "Alloy"}}));
  EXPECT_EQ(openai["result"]["note"], "OpenAI 内置音色");
  // Another server behind the same interface has voices of its own.
  fake_http::Server local;
  // The same provider with an address of its own gets neither the built-in voices nor their note.
  EXPECT_EQ(ask(catalog_params("openai", local.url("/v1")))["result"],
            (json{{"voices", json::array()}, {"note", ""}}));
  EXPECT_EQ(ask(catalog_params("volcengine", ""))["result"], (json{{"voices", json::array()}, {"note", ""}}));
  // The fake has no answer queued; the count shows that the lookup above did not even try it.
  EXPECT_EQ(local.request_count(), 0u);
}

TEST(SpeechCatalog, FailuresAreWordsAndTheKeyNeverShows) {
  fake_http::Server service;
  // The refusal repeats the key in its message, so passing the service's text on would show it.
  // The answer must carry the word "auth" instead.
  service.push(Response::json(
      401, std::string(R"({"detail":{"status":"invalid_api_key","message":"bad key )") + kCatalogKey + "\"}}"));
  const json refused = ask(catalog_params("elevenlabs", ws(service, "/v1")));
  EXPECT_EQ(refused["error"]["message"], "auth");
  EXPECT_EQ(refused.dump().find(kCatalogKey), std::string::npos);

  // The HTTP status is 200 here; the refusal is in the body's status_code, so success cannot be
  // judged by the HTTP status alone.
  service.push(Response::json(200, R"({"base_resp":{"status_code":1004,"status_msg":"login fail"}})"));
  EXPECT_EQ(ask(catalog_params("minimax", ws(service, "/ws")))["error"]["message"], "auth");
  // Both queued answers are used up by now, so this word has to come from the empty key itself.
  EXPECT_EQ(ask(catalog_params("aliyun", ws(service, "/x"), ""))["error"]["message"], "missingKey");
  EXPECT_EQ(ask(catalog_params("elevenlabs", "ftp://127.0.0.1/v1"))["error"]["message"], "endpoint");
}

}  // namespace
