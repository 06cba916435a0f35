// Web search through the service the user chose (glm, bocha, brave, tavily
// or a searxng instance of their own).
#pragma once

#include "core/http.hpp"
#include "rpc/server.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace sidecar {

// One search service, ready to ask.
struct SearchService {
  std::string provider;  // "glm", "bocha", "brave", "tavily" or "searxng"
  std::string origin;    // scheme, host and optional path, no trailing "/"
  std::string key;       // may be empty for searxng
};

struct SearchHit {
  std::string title;
  std::string url;
  std::string snippet;
  std::string date;  // as the service wrote it; often empty
};

// A request to one search service, before it is sent.
struct SearchCall {
  bool post = true;
  std::string url;
  http::Headers headers;
  std::string body;                  // empty for GET
};

// What a search gave: hits, or a failure word ("auth", "busy", "network",
// ...; "quota" when today's allowance is used up).
struct SearchOutcome {
  bool ok = false;
  std::vector<SearchHit> hits;
  std::string error;
};

constexpr std::size_t kSearchHits = 5;

// The service that the configuration's "search" names, or nothing when
// there is none or its provider is unknown. The four hosted services always
// use their public origin; searxng uses the configured address.
std::optional<SearchService> search_service_from(const nlohmann::json& config);

// The public origin of a hosted provider ("" for searxng or an unknown one).
std::string search_origin(const std::string& provider);

// The request that asks `service` for `query`.
SearchCall search_call(const SearchService& service, const std::string& query);

// Reads a service's answer into at most kSearchHits hits; nothing when the
// answer is not the shape that service writes.
std::optional<std::vector<SearchHit>> parse_search_answer(const std::string& provider, const std::string& body);

// Sends the search and reads its answer. No host calls.
SearchOutcome run_search(const SearchService& service, const std::string& query, CancelToken* cancel);

// The hits as the model reads them: [{title, url, snippet, date?}].
nlohmann::json hits_value(const std::vector<SearchHit>& hits);

// One web search for a chat: takes one search from today's allowance
// (host.reserveSearch) when the request carries a conversation token, asks
// the configured service, and reports the result addresses with
// host.webResults.
SearchOutcome web_search(const nlohmann::json& config, const std::string& query, Request& request, Server& server);

}  // namespace sidecar
