#include "tools/search.hpp"

#include "core/json_reader.hpp"
#include "model/streaming.hpp"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>

namespace sidecar {

using nlohmann::json;

namespace {

constexpr auto kHostTimeout = std::chrono::seconds(10);

std::string percent_encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Walks `path` of member names; null when any step is missing.
const json* dig(const json& root, std::initializer_list<const char*> path) {
  const json* at = &root;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// Reads one list of result objects with the member names the service uses.
std::optional<std::vector<SearchHit>> read_hits(const json* list, const char* title, const char* url,
                                                std::initializer_list<const char*> snippets, const char* date) {
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<SearchHit> hits;
  for (const json& item : *list) {
    if (hits.size() == kSearchHits) break;
    SearchHit hit{model::text_of(item, title), model::text_of(item, url), {}, model::text_of(item, date)};
    if (hit.url.empty()) continue;
    for (const char* key : snippets) {
      hit.snippet = model::text_of(item, key);
      if (!hit.snippet.empty()) break;
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace

std::string search_origin(const std::string& provider) {
  if (provider == "glm") return "https://open.bigmodel.cn";
  if (provider == "bocha") return "https://api.bochaai.com";
  if (provider == "brave") return "https://api.search.brave.com";
  if (provider == "tavily") return "https://api.tavily.com";
  return {};
}

std::optional<SearchService> search_service_from(const json& config) {
  const json* search = dig(config, {"search"});
  if (!search || !search->is_object()) return std::nullopt;
  SearchService service{model::text_of(*search, "provider"), {}, model::text_of(*search, "apiKey")};
  if (service.provider == "searxng") {
    service.origin = without_trailing_slashes(model::text_of(*search, "baseUrl"));
    if (service.origin.empty()) return std::nullopt;
  } else {
    service.origin = search_origin(service.provider);
    if (service.origin.empty()) return std::nullopt;
  }
  return service;
}

SearchCall search_call(const SearchService& s, const std::string& query) {
  const std::pair<std::string, std::string> bearer{"Authorization", "Bearer " + s.key};
  const std::pair<std::string, std::string> json_type{"Content-Type", "application/json"};
  const auto count = static_cast<int>(kSearchHits);
  if (s.provider == "glm")
    return {true, s.origin + "/api/paas/v4/web_search", {bearer, json_type},
            json{{"search_query", query}, {"search_engine", "search_std"}, {"count", count}}.dump()};
  if (s.provider == "bocha")
    return {true, s.origin + "/v1/web-search", {bearer, json_type},
            json{{"query", query}, {"summary", true}, {"freshness", "noLimit"}, {"count", count}}.dump()};
  if (s.provider == "tavily")
    return {true, s.origin + "/search", {bearer, json_type},
            json{{"query", query}, {"max_results", count}, {"search_depth", "basic"}}.dump()};
  if (s.provider == "brave")
    return {false, s.origin + "/res/v1/web/search?q=" + percent_encode(query) + "&count=" + std::to_string(count),
            {{"Accept", "application/json"}, {"X-Subscription-Token", s.key}}, {}};
  // searxng: its JSON format must be switched on in the instance; a key,
  // when given, is for a proxy in front of it.
  SearchCall call{false, s.origin + "/search?q=" + percent_encode(query) + "&format=json",
                  {{"Accept", "application/json"}}, {}};
  if (!s.key.empty()) call.headers.push_back(bearer);
  return call;
}

std::optional<std::vector<SearchHit>> parse_search_answer(const std::string& provider, const std::string& body) {
  json answer = read_json(body).value;
  if (!answer.is_object()) return std::nullopt;
  if (provider == "glm")
    return read_hits(dig(answer, {"search_result"}), "title", "link", {"content"}, "publish_date");
  if (provider == "bocha")
    return read_hits(dig(answer, {"data", "webPages", "value"}), "name", "url", {"summary", "snippet"},
                     "datePublished");
  if (provider == "brave") {
    // A query with no web results comes back without the "web" member.
    if (!answer.contains("web")) return std::vector<SearchHit>{};
    return read_hits(dig(answer, {"web", "results"}), "title", "url", {"description"}, "page_age");
  }
  if (provider == "tavily")
    return read_hits(dig(answer, {"results"}), "title", "url", {"content"}, "published_date");
  if (provider == "searxng")
    return read_hits(dig(answer, {"results"}), "title", "url", {"content"}, "publishedDate");
  return std::nullopt;
}

json hits_value(const std::vector<SearchHit>& hits) {
  json list = json::array();
  for (const SearchHit& hit : hits) {
    json item = {{"title", hit.title}, {"url", hit.url}, {"snippet", hit.snippet}};
    if (!hit.date.empty()) item["date"] = hit.date;
    list.push_back(std::move(item));
  }
  return list;
}

SearchOutcome run_search(const SearchService& service, const std::string& query, CancelToken* cancel) {
  SearchCall call = search_call(service, query);
  http::Request request;
  request.method = call.post ? "POST" : "GET";
  request.url = call.url;
  request.headers = std::move(call.headers);
  request.body = call.body;
  request.total_timeout = std::chrono::seconds(30);
  request.cancel = cancel;
  request.secrets = {service.key};
  http::Response response = http::perform(std::move(request));
  SearchOutcome outcome;
  if (!response.ok()) {
    outcome.error = response.error;
    return outcome;
  }
  auto hits = parse_search_answer(service.provider, response.body);
  if (!hits) {
    outcome.error = "search";
    return outcome;
  }
  outcome.ok = true;
  outcome.hits = std::move(*hits);
  return outcome;
}

SearchOutcome web_search(const json& config, const std::string& query, Request& request, Server& server) {
  SearchOutcome outcome;
  std::optional<SearchService> service = search_service_from(config);
  if (!service) {
    outcome.error = "search";
    return outcome;
  }
  const std::string token = model::text_of(request.params, "token");
  // Without a conversation token (the one-shot search test) there is no
  // allowance to take from and no topic to record the addresses in.
  if (!token.empty()) {
    HostAnswer granted = server.host().call("host.reserveSearch", {{"token", token}}, kHostTimeout, request.cancel.get());
    if (!granted.ok) {
      outcome.error = granted.error;
      return outcome;
    }
    if (granted.result != true) {
      outcome.error = "quota";
      return outcome;
    }
  }
  outcome = run_search(*service, query, request.cancel.get());
  if (!outcome.ok || token.empty()) return outcome;
  json urls = json::array();
  for (const SearchHit& hit : outcome.hits)
    if (http::web_address(hit.url)) urls.push_back(hit.url);
  if (urls.empty()) return outcome;
  HostAnswer recorded = server.host().call("host.webResults", {{"token", token}, {"urls", urls}}, kHostTimeout,
                                           request.cancel.get());
  // The search itself succeeded; a topic that cannot record its sources
  // only means the next turn may read them again.
  if (!recorded.ok) std::cerr << "ruvareriv-izazo: web results not recorded: " << recorded.error << std::endl;
  return outcome;
}

}  // namespace sidecar
