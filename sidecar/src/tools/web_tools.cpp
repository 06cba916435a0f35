#include "tools/web_tools.hpp"

#include "core/http.hpp"
#include "core/json_reader.hpp"
#include "tools/local_address.hpp"
#include "tools/search.hpp"
#include "tools/web_page.hpp"

#include <atomic>
#include <iostream>

namespace sidecar::tools {

using nlohmann::json;

namespace {

// The host waits up to 120 s for the user's decision; a little longer here,
// so that its answer comes first.
constexpr auto kDecisionWait = std::chrono::seconds(130);

using Run = ToolRun (*)(ToolTurn& turn, const json& arguments, const model::ToolCall& call);

ToolRun search_run(ToolTurn& turn, const json& arguments, const model::ToolCall&);
ToolRun read_run(ToolTurn& turn, const json& arguments, const model::ToolCall&);

ToolEntry entry_for(std::string name, std::string description, std::string_view locale, Run run) {
  ToolEntry entry;
  entry.tool = {name,
                std::move(description),
                {{"type", "object"},
                 {"properties", {{name == "web_read" ? "url" : "query", {{"type", "string"}}}}},
                 {"required", {name == "web_read" ? "url" : "query"}}}};
  entry.step = name;
  entry.label = step_label(name, locale);
  const char* key = name == "web_read" ? "url" : "query";
  entry.argument = [key](const json& arguments) { return text_arg(arguments, key); };
  entry.run = run;
  return entry;
}

ToolRun search_run(ToolTurn& turn, const json& arguments, const model::ToolCall&) {
  const std::string query = text_arg(arguments, "query");
  if (query.empty()) return ToolRun::failure("the query is empty");
  SearchOutcome outcome = web_search(*turn.request.config, query, turn.request, turn.server);
  if (!outcome.ok)
    return ToolRun::failure(outcome.error == "quota" ? "today's web search allowance is used up" : outcome.error);
  json pages = json::array();
  for (const SearchHit& hit : outcome.hits) pages.push_back({{"url", hit.url}, {"title", hit.title}});
  turn.add_sources(pages);
  return ToolRun::success(hits_value(outcome.hits).dump(-1, ' ', false, json::error_handler_t::replace));
}

ToolRun read_run(ToolTurn& turn, const json& arguments, const model::ToolCall&) {
  const std::string url = text_arg(arguments, "url");
  if (!http::web_address(url)) return ToolRun::failure("only http and https addresses can be read");
  // The address may come from a page the model read; a local one needs the
  // user's own word. An address written as a number is refused before the
  // user is asked; a name only once it is resolved. A scheduled task's
  // instruction was written by the model, not typed by the user in this
  // turn: it names no host.
  const std::string user_message =
      flag_of(turn.request.params, "scheduled") ? std::string() : text_arg(turn.request.params, "text");
  if (literal_local_address(url) && !message_names_address(user_message, url))
    return ToolRun::failure(local_address_refusal(url));
  std::string refusal;
  const json reader = {{"name", kWebReaderName}, {"url", url}, {"args", json::array()}};
  if (!user_allows(turn, reader, "web_read", url, refusal)) return ToolRun::failure(refusal);
  WebPage page = read_web_page(url, turn.request.cancel.get(), user_message);
  if (!page.ok()) return ToolRun::failure(page.error);
  const json pages = json::array({{{"url", url}, {"title", page.title}}});
  turn.add_sources(pages);
  HostAnswer recorded = turn.ask_host("host.webResults", {{"urls", {url}}});
  if (!recorded.ok && !turn.cancelled())
    std::cerr << "ruvareriv-izazo: read page not recorded: " << recorded.error << std::endl;
  ToolRun run = ToolRun::success("Title: " + page.title + "\nAddress: " + url + "\n\n" + page.text);
  run.pages = pages;
  return run;
}

}  // namespace

bool user_allows(ToolTurn& turn, const json& server, const std::string& tool, const json& summary,
                 std::string& refusal) {
  static std::atomic<std::uint64_t> next_ticket{1};
  const std::string ticket = turn.token + "/" + std::to_string(next_ticket++);
  HostAnswer answer = turn.ask_host(
      "host.authorize", {{"ticket", ticket}, {"grant", {{"server", server}, {"tool", tool}}}, {"summary", summary}},
      kDecisionWait);
  if (turn.cancelled()) {
    // The question must not stay in the bubble for a turn that is over.
    turn.server.host().post("host.cancelApproval", {{"token", turn.token}});
    refusal = "stopped";
    return false;
  }
  if (!answer.ok) {
    refusal = answer.error;
    return false;
  }
  if (answer.result != true) {
    refusal = "the user did not allow it";
    return false;
  }
  return true;
}

void add_web_search_tool(Toolbox& box, std::string_view locale) {
  box.add(entry_for("web_search",
                    "Search the web for current information. Each search uses one of the user's daily searches, so "
                    "search only when it helps. Cite the pages you use by their address.",
                    locale, search_run));
}

void add_web_read_tool(Toolbox& box, std::string_view locale) {
  box.add(entry_for("web_read",
                    "Read the text of one web page (an http or https address). The user is asked first and may "
                    "refuse.",
                    locale, read_run));
}

}  // namespace sidecar::tools
