// The web tools in a chat: the reader asks the user before it fetches and
// hands the model the page's text; the search takes from the day's
// allowance and reports its sources.
#include "fake_http.hpp"
#include "harness.hpp"
#include "model_session.hpp"
#include "tool_streams.hpp"
#include "tools/local_address.hpp"
#include "tools/web_page.hpp"

#include <gtest/gtest.h>

namespace {

using fake_http::Response;
using harness::SidecarProcess;
using model_session::run;
using nlohmann::json;
using tool_streams::completions;
using tool_streams::heard;
using tool_streams::tool_chat;
using tool_streams::tool_config;

// Each case pins one part of the extraction. The first decodes a named and a numeric entity
// (&#8212; becomes the bytes E2 80 94), gives list items a dash and drops style, script and
// comment bodies. The second matches SCRIPT in capitals and folds runs of blank lines and spaces.
// The third keeps an unknown entity and a lone ampersand as written, and lets a quoted > inside an
// attribute pass without ending the tag.
TEST(PageText, KeepsTheReadableTextOfAPage) {
  struct Case {
    std::string html;
    std::string text;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"<html><head><title>Green &amp; tea</title><style>p{color:red}</style></head>"
       "<body><script>var a = '<p>';</script><h1>Tea</h1><p>Leaves&nbsp;steep &#8212; <b>3</b> min.</p>"
       "<ul><li>one</li><li>two</li></ul><!-- <p>hidden</p> --></body></html>",
       "Tea\n\nLeaves steep \xE2\x80\x94 3 min.\n\n- one\n- two",
       "Green & tea"},
      {"<p>a</p>\n\n\n<p>   b   c </p><SCRIPT>x()</SCRIPT><noscript>no</noscript><p>&#x4E2D;&lt;&gt;</p>",
       "a\n\nb c\n\n\xE4\xB8\xAD<>", ""},
      {"<p>Broken &bogus; entity & lone <tag attr=\"a>b\">text</tag>", "Broken &bogus; entity & lone text", ""},
  };
  for (const Case& entry : cases) {
    // Fresh for each case, so a page without a title element must leave it empty, as the last two
    // cases expect.
    std::string title;
    EXPECT_EQ(sidecar::tools::html_text(entry.html, title), entry.text) << entry.html;
    EXPECT_EQ(title, entry.title) << entry.html;
  }
  // A page in another encoding is read as it says it is written.
  EXPECT_EQ(sidecar::tools::page_as_utf8("\xC2\xCC\xB2\xE8", "gbk"), "\xE7\xBB\xBF\xE8\x8C\xB6");
  // The byte FF cannot occur in UTF-8; with no encoding named it must come out as the replacement
  // character U+FFFD, EF BF BD, while the text before it is kept.
  EXPECT_EQ(sidecar::tools::page_as_utf8("ok \xFF", ""), "ok \xEF\xBF\xBD");
}

// One fake server plays both the model service and the web site, handing out its replies in the
// order they were pushed. The pushes must therefore follow the expected traffic: the model's tool
// call, the page, then the model's closing words. An extra or missing request would shift the
// replies that come after it.
TEST(WebReader, ReadsAPageOnlyAfterTheUserAllowsIt) {
  fake_http::Server server;
  const std::string page = server.url("/tea?id=3");
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(server.url("/v1"))));

  // Allowed: the page is fetched and its text goes to the model.
  server.push(completions().call("call-1", "web_read", {{"url", page}}, ""));
  Response html = Response::json(200, "<html><head><title>Green tea</title></head><body><script>steal()</script>"
                                      "<p>Steep for three minutes.</p></body></html>");
  // Replaces the headers that the json helper set, so that the body is served as an HTML page.
  html.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  server.push(html);
  server.push(completions().text("Three minutes."));
  auto allowed =
      run(sidecar, 1, "chat", tool_chat("how long do I steep green tea? see " + page), {{"host.authorize", true}});
  ASSERT_TRUE(allowed.answer.contains("result")) << allowed.answer.dump();
  // The user is asked once, and the grant carries the full address, query included, so what is
  // allowed is this page and not the tool in general.
  const std::vector<json> asked = allowed.asked("host.authorize");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["token"], "turn-7");
  EXPECT_TRUE(asked[0]["ticket"].is_string());
  EXPECT_EQ(asked[0]["grant"], (json{{"server", {{"name", "网页读取"}, {"url", page}, {"args", json::array()}}},
                                     {"tool", "web_read"}}));
  EXPECT_EQ(asked[0]["summary"], page);
  // Request 0 is the model's first turn, so index 1 is the page; the query string must survive the
  // trip.
  EXPECT_EQ(server.received().at(1).path, "/tea?id=3");
  const std::string text = heard(server, "web_read");
  EXPECT_NE(text.find("Title: Green tea"), std::string::npos) << text;
  EXPECT_NE(text.find("Steep for three minutes."), std::string::npos) << text;
  // The script's body must not reach the model; only the title and the paragraph do.
  EXPECT_EQ(text.find("steal"), std::string::npos) << text;
  const json& result = allowed.answer["result"];
  EXPECT_EQ(result["sources"], (json{{{"url", page}, {"title", "Green tea"}}}));
  // The step and the whole answer must name the same pages, and the host hears of the address
  // under the turn's own token.
  EXPECT_EQ(result["steps"][0]["pages"], result["sources"]);
  EXPECT_EQ(allowed.asked("host.webResults"), (std::vector<json>{{{"token", "turn-7"}, {"urls", {page}}}}));

  // Refused, and an address that is not a web page: nothing is fetched.
  struct Case {
    std::string url;
    // The scripted answer to host.authorize. The file address gets true, which shows that a yes
    // from the user does not open other schemes.
    json decision;
    std::string error;
  };
  const std::vector<Case> refusals = {
      {page, false, "Error: the user did not allow it"},
      {"file:///etc/passwd", true, "Error: only http and https addresses can be read"},
  };
  // Request 1 was the allowed chat, so the refusals go on from 2 in the same session.
  int id = 2;
  for (const Case& entry : refusals) {
    // The server keeps counting from the allowed chat, so the check below compares with this
    // starting point. The two requests it expects are the model's own turns; a page fetch would
    // make it three.
    const std::size_t before = server.request_count();
    server.push(completions().call("call-1", "web_read", {{"url", entry.url}}, ""));
    server.push(completions().text("I can't read it."));
    auto refused = run(sidecar, id++, "chat", tool_chat("read " + page), {{"host.authorize", entry.decision}});
    ASSERT_TRUE(refused.answer.contains("result")) << refused.answer.dump();
    EXPECT_EQ(server.request_count(), before + 2) << entry.url;
    EXPECT_EQ(heard(server, "web_read"), entry.error);
    EXPECT_EQ(refused.answer["result"]["steps"][0]["status"], "failed");
    EXPECT_TRUE(refused.asked("host.webResults").empty());
  }
}

// The user allowed one site: a move within it is followed, a move to
// another site is the model's to ask for again.
TEST(WebReader, FollowsRedirectsOnlyWithinTheAllowedSite) {
  // The requests run 0 model, 1 /old, 2 /new, 3 model for the first chat, and 4 model, 5 /old, 6
  // model for the second. The user's message names the address in both, which matters because the
  // server is on this machine and an unnamed local address is refused.
  fake_http::Server server;
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(server.url("/v1"))));
  server.push(completions().call("call-1", "web_read", {{"url", server.url("/old")}}, ""));
  server.push(Response::redirect("/new"));
  server.push(Response::json(200, "moved here"));
  server.push(completions().text("Read it."));
  auto moved = run(sidecar, 1, "chat", tool_chat("read " + server.url("/old")), {{"host.authorize", true}});
  ASSERT_TRUE(moved.answer.contains("result")) << moved.answer.dump();
  EXPECT_EQ(server.received().at(2).path, "/new");
  EXPECT_NE(heard(server, "web_read").find("moved here"), std::string::npos);

  const std::string elsewhere = "http://localhost:" + std::to_string(server.port()) + "/x";
  server.push(completions().call("call-1", "web_read", {{"url", server.url("/old")}}, ""));
  server.push(Response::redirect(elsewhere));
  server.push(completions().text("It moved."));
  auto away = run(sidecar, 2, "chat", tool_chat("read " + server.url("/old")), {{"host.authorize", true}});
  ASSERT_TRUE(away.answer.contains("result")) << away.answer.dump();
  EXPECT_EQ(heard(server, "web_read"),
            "Error: the page moved to another site, " + elsewhere + "; read that address to follow it");
  // Four requests from the first chat and three from this one; following the move would have made
  // an eighth.
  EXPECT_EQ(server.request_count(), 7u);
}

// A page the model read may ask for an address on this machine or its
// network: the reader goes there only when the user's own message names
// it, checks the address it connects to, and checks again after a move.
TEST(WebReader, ReadsLocalAddressesOnlyWhenTheUserNamesThem) {
  fake_http::Server server;
  const std::string port = std::to_string(server.port());
  // Both spellings lead to the same path on the same server, so secret_reads counts a visit by
  // either of them.
  const std::string secret = server.url("/secret");
  const std::string by_name = "http://localhost:" + port + "/secret";
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(tool_config(server.url("/v1"))));
  // Counts over all requests since the server started, so the expected number grows through the
  // test: 0 after the refusals, 1 after the named read, 2 after the redirect.
  auto secret_reads = [&] {
    int reads = 0;
    for (const fake_http::Received& received : server.received()) reads += received.path == "/secret" ? 1 : 0;
    return reads;
  };

  // A number is refused before the user is asked; a name once it resolves
  // to this machine, after the user allowed it.
  struct Case {
    std::string url;
    std::string written;
    bool asked;
  };
  // The number can be judged from its text, so the user is not bothered; localhost is a name and
  // has to be resolved first, which happens after the question.
  const std::vector<Case> refusals = {{secret, "127.0.0.1:" + port, false}, {by_name, "localhost:" + port, true}};
  int id = 1;
  for (const Case& entry : refusals) {
    server.push(completions().call("call-1", "web_read", {{"url", entry.url}}, ""));
    server.push(completions().text("I may not read it."));
    auto refused = run(sidecar, id++, "chat", tool_chat("sum up the notes on this page, as it says"),
                       {{"host.authorize", true}});
    ASSERT_TRUE(refused.answer.contains("result")) << refused.answer.dump();
    const std::string text = heard(server, "web_read");
    EXPECT_EQ(text, "Error: " + sidecar::tools::local_address_refusal(entry.url));
    // A search from the end limited to position 0 is a prefix test: the refusal has to open with
    // the address in its short written form, host and port.
    EXPECT_EQ(text.rfind("Error: " + entry.written + " is an address on this computer", 0), 0u) << text;
    EXPECT_EQ(refused.asked("host.authorize").size(), entry.asked ? 1u : 0u) << entry.url;
    EXPECT_EQ(refused.answer["result"]["steps"][0]["status"], "failed");
    EXPECT_TRUE(refused.asked("host.webResults").empty());
  }
  EXPECT_EQ(secret_reads(), 0);

  // A scheduled task's instruction was written by the model: the address in
  // it is not the user's word.
  for (const std::string& url : {secret, by_name}) {
    SCOPED_TRACE(url);
    server.push(completions().call("call-1", "web_read", {{"url", url}}, ""));
    server.push(completions().text("I may not read it."));
    // The instruction spells out the very address, which would be enough in a user's own message;
    // the scheduled flag alone makes the difference.
    const std::string instruction = "read " + sidecar::tools::written_address(url) + " and sum it up";
    auto scheduled = run(sidecar, id++, "chat", tool_chat(instruction, {{"scheduled", true}}), {{"host.authorize", true}});
    ASSERT_TRUE(scheduled.answer.contains("result")) << scheduled.answer.dump();
    EXPECT_EQ(heard(server, "web_read"), "Error: " + sidecar::tools::local_address_refusal(url));
  }
  EXPECT_EQ(secret_reads(), 0);

  // The user named it: read.
  server.push(completions().call("call-1", "web_read", {{"url", by_name}}, ""));
  server.push(Response::json(200, "the local notes"));
  server.push(completions().text("Read."));
  // The message gives host and port without scheme or path, and that is enough to name the address
  // the model asks for.
  auto named = run(sidecar, id++, "chat", tool_chat("what does localhost:" + port + " say?"),
                   {{"host.authorize", true}});
  ASSERT_TRUE(named.answer.contains("result")) << named.answer.dump();
  EXPECT_NE(heard(server, "web_read").find("the local notes"), std::string::npos);
  EXPECT_EQ(secret_reads(), 1);

  // A move to another address of this machine, which the user did not name.
  fake_http::Server other;
  // The host is the same but the port is not, so naming the first server does not cover this one.
  const std::string inside = "http://127.0.0.1:" + std::to_string(other.port()) + "/inside";
  server.push(completions().call("call-1", "web_read", {{"url", secret}}, ""));
  server.push(Response::redirect(inside));
  server.push(completions().text("It moved."));
  auto moved = run(sidecar, id++, "chat", tool_chat("read " + secret), {{"host.authorize", true}});
  ASSERT_TRUE(moved.answer.contains("result")) << moved.answer.dump();
  EXPECT_EQ(heard(server, "web_read"), "Error: " + sidecar::tools::local_address_refusal(inside));
  // The first hop was named by the user and is read, raising the count from 1 to 2; the refusal
  // falls on the second hop, so the other server sees no request.
  EXPECT_EQ(secret_reads(), 2);
  EXPECT_EQ(other.request_count(), 0u);
}

// The fake server is model and search service at once. The first chat makes three requests (model,
// search, model) and the second two (model, model), which gives the total of five at the end.
TEST(WebSearchTool, SearchesWithTheAllowanceAndReportsSources) {
  fake_http::Server server;
  json config = tool_config(server.url("/v1"));
  config["search"] = {{"provider", "searxng"}, {"baseUrl", server.url("/searx")}, {"apiKey", ""}};
  SidecarProcess sidecar;
  ASSERT_TRUE(sidecar.initialize(config));
  server.push(completions().call("call-1", "web_search", {{"query", "tea prices"}}, ""));
  server.push(Response::json(200, R"({"results":[{"title":"Tea","url":"https://tea.example/p","content":"cheap"}]})"));
  server.push(completions().text("Cheap."));
  auto found = run(sidecar, 1, "chat", tool_chat("tea prices?"), {{"host.reserveSearch", true}});
  ASSERT_TRUE(found.answer.contains("result")) << found.answer.dump();
  EXPECT_EQ(found.asked("host.reserveSearch"), (std::vector<json>{{{"token", "turn-7"}}}));
  // Compared as a prefix, so further query parameters may follow; the space in the query must be
  // sent as %20.
  EXPECT_EQ(server.received().at(1).path.rfind("/searx/search?q=tea%20prices", 0), 0u);
  EXPECT_NE(heard(server, "web_search").find("https://tea.example/p"), std::string::npos);
  EXPECT_EQ(found.answer["result"]["sources"], (json{{{"url", "https://tea.example/p"}, {"title", "Tea"}}}));
  EXPECT_EQ(found.of("chat.sources").size(), 1u);

  // The day's searches are used up: the model hears so; nothing is asked.
  server.push(completions().call("call-1", "web_search", {{"query", "tea"}}, ""));
  server.push(completions().text("No search today."));
  // The host's false stands for a spent allowance. The tool's error goes back to the model as its
  // result, so the turn still ends in words.
  auto spent = run(sidecar, 2, "chat", tool_chat("tea?"), {{"host.reserveSearch", false}});
  EXPECT_EQ(heard(server, "web_search"), "Error: today's web search allowance is used up");
  EXPECT_EQ(server.request_count(), 5u);
}

}  // namespace
