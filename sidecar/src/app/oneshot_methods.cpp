/*
 * Tries a configured model or search service with one request per method, before the host relies
 * on it. Each model method first has the request's configuration turned into an endpoint, then
 * calls the function of that endpoint's protocol and boils the result down to a small JSON reply.
 * Failures come back as short words such as "endpoint" or "search", or as the error the lower
 * layer gave. Nothing is kept between calls, so the methods need no order among themselves.
 */
#include "app/oneshot_methods.hpp"

#include "model/anthropic_messages.hpp"
#include "model/google_generative_ai.hpp"
#include "model/openai_responses.hpp"
#include "model/streaming.hpp"
#include "tools/search.hpp"

#include <algorithm>

namespace sidecar {

using nlohmann::json;

namespace {

// A question every chat model can answer in one word.
constexpr const char* kTestPrompt = "Reply with the single word: OK";
constexpr const char* kToolPrompt = "What time is it now? Use the get_current_time tool to find out.";
constexpr const char* kSearchQuery = "weather";

// Builds a single user message with a limit of 300 s for the whole exchange; a caller that must
// answer sooner lowers the limit afterwards.
model::ModelRequest one_question(const char* text) {
  model::ModelRequest request;
  request.messages.push_back({"user", {model::Part::of_text(text)}});
  request.options.total_timeout = std::chrono::seconds(300);
  return request;
}

Reply test_method(Request& request, Server&) {
  auto endpoint = oneshot_endpoint(*request.config);
  if (!endpoint) return Reply::fail("endpoint");
  model::ModelResult result =
      model::protocol_function(endpoint->protocol)(*endpoint, one_question(kTestPrompt), nullptr, request.cancel.get());
  if (!result.ok()) return Reply::fail(result.error);
  // An exchange without an error may still bring no text, which counts as a failure here.
  if (result.text.empty()) return Reply::fail("model");
  // The name the service reports wins over the configured one, and firstMs is null when no time
  // was measured.
  return Reply::ok({{"model", result.model.empty() ? endpoint->model : result.model},
                    {"firstMs", result.first_ms ? json(*result.first_ms) : json()},
                    {"canSee", endpoint->can_see}});
}

Reply test_tools_method(Request& request, Server&) {
  auto endpoint = oneshot_endpoint(*request.config);
  if (!endpoint) return Reply::fail("endpoint");
  model::ModelRequest question = one_question(kToolPrompt);
  // The host waits 70 s for this answer: give up first, so that the host
  // hears "timeout" from the side-car instead of nothing.
  question.options.total_timeout = std::chrono::seconds(60);
  question.options.tools.push_back({"get_current_time", "Returns the current local date and time.",
                                    {{"type", "object"}, {"properties", json::object()}}});
  model::ModelResult result =
      model::protocol_function(endpoint->protocol)(*endpoint, question, nullptr, request.cancel.get());
  if (!result.ok()) return Reply::fail(result.error);
  // A model that answers in words when it was told to use the tool cannot
  // be relied on to use tools in a chat either.
  return Reply::ok({{"toolStatus", result.tool_calls.empty() ? "no" : "yes"}});
}

Reply models_method(Request& request, Server&) {
  auto endpoint = oneshot_endpoint(*request.config);
  // Failures of this method travel inside a successful reply, as an "error" member, so the caller
  // must look there and not for a failed request.
  if (!endpoint) return Reply::ok({{"error", "endpoint"}});
  model::ModelList list;
  // Every protocol other than these two is listed the OpenAI way.
  if (endpoint->protocol == model::kAnthropicMessages) list = model::list_anthropic_models(*endpoint, request.cancel.get());
  else if (endpoint->protocol == model::kGoogleGenerativeAi) list = model::list_google_models(*endpoint, request.cancel.get());
  else list = model::list_openai_models(*endpoint, request.cancel.get());
  if (!list.error.empty()) return Reply::ok({{"error", list.error}});
  // unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes a, b,
  // b and then a, b.
  std::sort(list.models.begin(), list.models.end());
  list.models.erase(std::unique(list.models.begin(), list.models.end()), list.models.end());
  return Reply::ok({{"models", list.models}, {"source", "service"}});
}

Reply search_test_method(Request& request, Server&) {
  std::optional<SearchService> service = search_service_from(*request.config);
  if (!service) return Reply::fail("search");
  SearchOutcome outcome = run_search(*service, kSearchQuery, request.cancel.get());
  if (!outcome.ok) return Reply::fail(outcome.error);
  // A search that succeeds without hits still passes, with results 0.
  return Reply::ok({{"provider", service->provider}, {"results", outcome.hits.size()}});
}

}  // namespace

std::optional<model::Endpoint> oneshot_endpoint(const json& config) {
  model::Endpoint endpoint;
  endpoint.service = model::text_of(config, "service");
  endpoint.base_url = model::text_of(config, "baseUrl");
  while (!endpoint.base_url.empty() && endpoint.base_url.back() == '/') endpoint.base_url.pop_back();
  endpoint.model = model::text_of(config, "model");
  endpoint.api_key = model::text_of(config, "apiKey");
  endpoint.protocol = model::text_of(config, "protocol");
  // A protocol named in the configuration wins; the service's own is looked up only when none is
  // given.
  if (endpoint.protocol.empty()) endpoint.protocol = model::service_protocol(endpoint.service);
  // Only the JSON value true counts; the string "true" or the number 1 leaves it false.
  endpoint.can_see = config.is_object() && config.contains("canSee") && config["canSee"] == true;
  // The callers call the protocol's function without a check of their own, so an unknown protocol
  // must end here.
  if (!model::protocol_function(endpoint.protocol)) return std::nullopt;
  return endpoint;
}

void register_oneshot_methods(Server& server) {
  server.add_method("test", test_method);
  server.add_method("test_tools", test_tools_method);
  server.add_method("models", models_method);
  server.add_method("search_test", search_test_method);
}

}  // namespace sidecar
