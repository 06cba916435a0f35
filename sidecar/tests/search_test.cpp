// The web search services against a fake service on 127.0.0.1, and a
// chat's search with its host calls for the daily allowance and the result
// addresses.
#include "fake_http.hpp"
#include "server_rig.hpp"
#include "tools/search.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using namespace sidecar;

// A distinctive value, so that finding it in an error message can only mean that the key was
// passed on.
constexpr const char* kSearchKey = "search-SECRET-77";

// One service's expected request and a sample answer. The test compares path as a prefix, so query
// parameters that follow it are left open.
struct ProviderCase {
  std::string provider;
  std::string method;
  std::string path;  // the start of the path
  std::string key_header;
  std::string key_value;
  json answer;  // two results in the service's own shape
};

// The five answers carry the same two results under different field names, so one expected value
// serves for them all. The first result has a date and the second has none. In the bocha answer
// the first result has both a summary and a snippet, and "alpha" has to win over "short"; the
// second has just the snippet, which is then used.
std::vector<ProviderCase> provider_cases() {
  const std::string bearer = std::string("Bearer ") + kSearchKey;
  return {
      {"glm", "POST", "/api/paas/v4/web_search", "authorization", bearer, json::parse(R"({"search_result":[
          {"title":"A","link":"https://a.example/1","content":"alpha","publish_date":"2026-01-02"},
          {"title":"B","link":"https://b.example/2","content":"beta"}]})")},
      {"bocha", "POST", "/v1/web-search", "authorization", bearer, json::parse(R"({"code":200,"data":{"webPages":{"value":[
          {"name":"A","url":"https://a.example/1","summary":"alpha","snippet":"short","datePublished":"2026-01-02"},
          {"name":"B","url":"https://b.example/2","snippet":"beta"}]}}})")},
      {"brave", "GET", "/res/v1/web/search?q=rain%20today&count=5", "x-subscription-token", kSearchKey,
       json::parse(R"({"web":{"results":[
          {"title":"A","url":"https://a.example/1","description":"alpha","page_age":"2026-01-02"},
          {"title":"B","url":"https://b.example/2","description":"beta"}]}})")},
      {"tavily", "POST", "/search", "authorization", bearer, json::parse(R"({"results":[
          {"title":"A","url":"https://a.example/1","content":"alpha","published_date":"2026-01-02"},
          {"title":"B","url":"https://b.example/2","content":"beta"}]})")},
      {"searxng", "GET", "/sx/search?q=rain%20today&format=json", "authorization", bearer,
       json::parse(R"({"results":[
          {"title":"A","url":"https://a.example/1","content":"alpha","publishedDate":"2026-01-02"},
          {"title":"B","url":"https://b.example/2","content":"beta"}]})")},
  };
}

TEST(SearchServices, EachServiceIsAskedInItsOwnShapeAndRead) {
  for (const ProviderCase& c : provider_cases()) {
    SCOPED_TRACE(c.provider);
    fake_http::Server server;
    server.push(fake_http::Response::json(200, c.answer.dump()));
    // searxng gets an origin with a path of its own, to show that the prefix is kept: "/sx" and
    // "/search" must arrive as "/sx/search".
    const std::string origin = server.url(c.provider == "searxng" ? "/sx" : "");
    SearchOutcome outcome = run_search({c.provider, origin, kSearchKey}, "rain today", nullptr);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const fake_http::Received sent = server.received().at(0);
    EXPECT_EQ(sent.method, c.method);
    // rfind with position 0 looks at the start of the string alone, so a result of 0 means that
    // the path begins with c.path.
    EXPECT_EQ(sent.path.rfind(c.path, 0), 0u) << sent.path;
    EXPECT_EQ(sent.header(c.key_header), c.key_value);
    // The GET services carry the query in the path, already checked above as rain%20today; for
    // POST it has to be looked for in the body.
    if (c.method == "POST") {
      EXPECT_NE(sent.body.find("rain today"), std::string::npos) << sent.body;
    }
    ASSERT_EQ(outcome.hits.size(), 2u);
    // The second hit has no "date" key at all: a missing date is left out and not written as empty
    // or null.
    EXPECT_EQ(hits_value(outcome.hits),
              json::parse(R"([{"title":"A","url":"https://a.example/1","snippet":"alpha","date":"2026-01-02"},
                              {"title":"B","url":"https://b.example/2","snippet":"beta"}])"));
  }
}

TEST(SearchServices, AtMostFiveHitsAndFailuresAreWords) {
  fake_http::Server server;
  json many = {{"results", json::array()}};
  // Eight results with different addresses, of which five may come back.
  for (int i = 0; i < 8; ++i) many["results"].push_back({{"title", "t"}, {"url", "https://x.example/" + std::to_string(i)}});
  server.push(fake_http::Response::json(200, many.dump()));
  SearchService tavily{"tavily", server.url(), kSearchKey};
  EXPECT_EQ(run_search(tavily, "q", nullptr).hits.size(), 5u);

  // The service repeats the key in its refusal. The error must be exactly "auth", so nothing of
  // the body gets through.
  server.push(fake_http::Response::json(401, std::string(R"({"detail":"bad key )") + kSearchKey + "\"}"));
  EXPECT_EQ(run_search(tavily, "q", nullptr).error, "auth");
  server.push(fake_http::Response::json(429, R"({"error":"slow down"})"));
  EXPECT_EQ(run_search(tavily, "q", nullptr).error, "busy");
  // A searxng without its JSON format switched on answers a page.
  server.push(fake_http::Response::json(200, "<html>no</html>"));
  EXPECT_EQ(run_search({"searxng", server.url(), ""}, "q", nullptr).error, "search");
  // A 400 has no fixed word checked here. Its message may say something of the cause, but it must
  // not contain the key and must not be empty.
  server.push(fake_http::Response::json(400, std::string(R"({"message":"key )") + kSearchKey + " refused\"}"));
  const std::string message = run_search(tavily, "q", nullptr).error;
  EXPECT_EQ(message.find(kSearchKey), std::string::npos) << message;
  EXPECT_FALSE(message.empty());
}

TEST(SearchServices, ConfigurationNamesTheService) {
  // Gives the origin of the chosen service, or "none" when the configuration yields no service, so
  // that both outcomes can be compared as strings.
  auto origin_of = [](const json& search) {
    auto service = search_service_from({{"search", search}});
    return service ? service->origin : std::string("none");
  };
  // The configured baseUrl is ignored for brave, which keeps the key from being sent to another
  // host. searxng, in the next case, does take its address from the configuration.
  EXPECT_EQ(origin_of({{"provider", "brave"}, {"baseUrl", "https://evil.example"}, {"apiKey", "k"}}),
            "https://api.search.brave.com");
  // The trailing slash is dropped, so that adding "/search" does not give a double slash.
  EXPECT_EQ(origin_of({{"provider", "searxng"}, {"baseUrl", "http://localhost:8888/"}}), "http://localhost:8888");
  // searxng has no address to fall back on, so an empty one means no service.
  EXPECT_EQ(origin_of({{"provider", "searxng"}, {"baseUrl", ""}}), "none");
  // Provider names are matched with their case: "Brave" is not "brave".
  EXPECT_EQ(origin_of({{"provider", "Brave"}}), "none");
  EXPECT_EQ(origin_of(nullptr), "none");
  EXPECT_EQ(search_service_from({{"search", {{"provider", "glm"}, {"apiKey", kSearchKey}}}})->key, kSearchKey);
}

// A chat's search through a side-car loop whose host is the test.
class ChatSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The method is added before start(), which sets the loop running on its own thread. The
    // handler turns the outcome into a reply, so hits and error words can be read from the
    // protocol answer.
    rig.server().add_method("websearch", [](Request& request, Server& server) {
      SearchOutcome outcome = web_search(*request.config, request.params["query"], request, server);
      return outcome.ok ? Reply::ok(hits_value(outcome.hits)) : Reply::fail(outcome.error);
    });
    rig.start({{"search", {{"provider", "searxng"}, {"baseUrl", service.url()}, {"apiKey", ""}}}});
  }
  // Declared before the rig and so destroyed after it: the rig's destructor joins the loop while
  // the service the loop talks to still exists.
  fake_http::Server service;
  rig::ServerRig rig;
};

TEST_F(ChatSearch, TakesFromTheAllowanceThenReportsTheAddresses) {
  // Three results, of which just the first has an address fit to report: the second is ftp, and
  // the third carries a user name and password.
  service.push(fake_http::Response::json(
      200, R"({"results":[{"title":"A","url":"https://a.example/1"},{"title":"F","url":"ftp://f.example/x"},
                          {"title":"U","url":"https://user:pw@u.example/"}]})"));
  rig.send(harness::request(1, "websearch", {{"token", "tok-1"}, {"query", "rain"}}));
  auto reserve = rig.next();
  ASSERT_TRUE(reserve);
  EXPECT_EQ((*reserve)["method"], "host.reserveSearch");
  EXPECT_EQ((*reserve)["params"], json({{"token", "tok-1"}}));
  EXPECT_EQ(service.request_count(), 0u);  // nothing searched before the grant
  // The grant. The search waits for this answer before it goes to the service.
  rig.answer((*reserve)["id"], true);
  auto report = rig.next();
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["method"], "host.webResults");
  // The ftp address and the one with credentials are missing from the report.
  EXPECT_EQ((*report)["params"], json({{"token", "tok-1"}, {"urls", {"https://a.example/1"}}}));
  rig.answer((*report)["id"], nullptr);
  auto answer = harness::read_answer(rig.out(), 1);
  ASSERT_TRUE(answer);
  // The filter applies to the reported addresses and not to the hits, so all three results still
  // come back to the caller.
  EXPECT_EQ((*answer)["result"].size(), 3u);
}

TEST_F(ChatSearch, UsedUpAllowanceSearchesNothing) {
  rig.send(harness::request(1, "websearch", {{"token", "tok-1"}, {"query", "rain"}}));
  auto reserve = rig.next();
  ASSERT_TRUE(reserve);
  // false means that the allowance is used up: the call fails with "quota" and the service gets no
  // request.
  rig.answer((*reserve)["id"], false);
  auto answer = harness::read_answer(rig.out(), 1);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["error"]["message"], "quota");
  EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
