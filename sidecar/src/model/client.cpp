/*
 * Reads endpoints out of the request's JSON configuration and tries them in turn until one
 * answers; call_model holds the loop and the other functions serve it. Each attempt goes through
 * the function of the endpoint's protocol and replaces the previous ModelResult whole, and its
 * error word decides whether the next endpoint gets a turn. The host is asked about the budget
 * before the first attempt and, when usage is metered, told the figures after each attempt that
 * the service answered. Pages learn of limits, usage and backups through server notifications.
 */
#include "model/client.hpp"

#include "core/http.hpp"
#include "core/json_reader.hpp"
#include "model/streaming.hpp"

#include <iostream>

namespace sidecar::model {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Bounds the budget question and the usage report alike, so a silent host delays a model call but
// cannot hang it.
constexpr auto kHostCallTimeout = 10s;

// Paths are appended with their own slash, such as "/chat/completions", so "base//" has to become
// "base". A value made of slashes alone ends up empty, and endpoint_of then rejects it.
std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::optional<Endpoint> endpoint_of(const json& entry, std::string protocol) {
  Endpoint endpoint;
  endpoint.service = text_of(entry, "service");
  endpoint.base_url = without_trailing_slashes(text_of(entry, "baseUrl"));
  endpoint.model = text_of(entry, "model");
  endpoint.api_key = text_of(entry, "apiKey");
  endpoint.can_see = flag_of(entry, "canSee");
  endpoint.protocol = protocol.empty() ? std::string(service_protocol(endpoint.service)) : std::move(protocol);
  if (endpoint.base_url.empty() || endpoint.model.empty()) return std::nullopt;
  return endpoint;
}

// The day's limit matters only when one is set.
bool has_daily_limit(const json& config) {
  if (!config.is_object()) return false;
  auto limit = config.find("dailyLimit");
  // Only a positive integer counts: 50000 is a limit, while 0, -1, 1.5 or a quoted "50000" read as
  // no limit, and the host is not asked.
  return limit != config.end() && limit->is_number_unsigned() && limit->get<std::uint64_t>() > 0;
}

json token_params(const CallPurpose& purpose) {
  json params = json::object();
  if (!purpose.token.empty()) params["token"] = purpose.token;
  return params;
}

// "budget" when the day's limit is reached, else empty. A host that cannot
// answer does not stop the work: the limit is the host's to keep.
std::string check_budget(const CallPurpose& purpose, Request& rpc, Server& server) {
  HostAnswer answer = server.host().call("host.budget", {{"warn", true}}, kHostCallTimeout, rpc.cancel.get());
  if (!answer.ok) {
    // A cancelled wait must end the call here; every other host failure is logged and lets the
    // model call go on.
    if (answer.error == "stopped") return "stopped";
    std::cerr << "ruvareriv-izazo: host.budget failed: " << answer.error << std::endl;
    return {};
  }
  if (!flag_of(answer.result, "reached")) return {};
  if (flag_of(answer.result, "warn")) server.notify("usage.limit", token_params(purpose));
  return "budget";
}

void report_usage(const ModelResult& result, const CallPurpose& purpose, Server& server) {
  json params = {{"purpose", purpose.purpose}};
  if (auto total = result.usage.total()) params["tokens"] = *total;
  if (result.usage.cache_read) params["cacheRead"] = *result.usage.cache_read;
  // Reported even when the call is being stopped: the tokens were spent.
  HostAnswer answer = server.host().call("host.usage", std::move(params), kHostCallTimeout);
  if (!answer.ok) {
    std::cerr << "ruvareriv-izazo: host.usage failed: " << answer.error << std::endl;
    return;
  }
  // Comes after the host has accepted the figures; when the report fails, the pages are told
  // nothing.
  server.notify("usage.changed", token_params(purpose));
}

// Tells the pages that a backup model writes this answer.
void announce_backup(const Endpoint& endpoint, const CallPurpose& purpose, Server& server) {
  json params = token_params(purpose);
  params["model"] = endpoint.model;
  params["service"] = endpoint.service;
  server.notify("model.fallback", std::move(params));
}

// A call counts as spent when the service answered with text or figures.
bool service_answered(const ModelResult& result) {
  // A failed call can count too: a stream that broke off after some text has still used tokens.
  return result.ok() || result.usage.total() || !result.text.empty();
}

}  // namespace

std::vector<Endpoint> endpoints_from(const json& config, bool for_image) {
  std::vector<Endpoint> endpoints;
  if (!config.is_object()) return endpoints;
  // Backups stand in for a configured model, never for a missing one.
  std::optional<Endpoint> main = endpoint_of(config, text_of(config, "protocol"));
  if (!main) return endpoints;
  const std::string vision_model = text_of(config, "visionModel");
  // The main endpoint has already passed endpoint_of, so a configuration with visionModel but no
  // ordinary model still gives an empty list. Setting can_see matters because the protocol
  // functions refuse images without it.
  if (for_image && !vision_model.empty()) {
    main->model = vision_model;
    main->can_see = true;
  }
  endpoints.push_back(std::move(*main));
  auto fallbacks = config.find("fallbacks");
  if (fallbacks != config.end() && fallbacks->is_array())
    for (const json& entry : *fallbacks)
      if (auto backup = endpoint_of(entry, {})) endpoints.push_back(std::move(*backup));
  return endpoints;
}

bool retry_can_fix(std::string_view error) {
  return error == "busy" || error == "server" || error == "network" || error == "timeout" ||
         error == "serviceSilent";
}

ModelResult call_model(const ModelRequest& request, const CallPurpose& purpose, Request& rpc, Server& server,
                       const DeltaCallback& on_delta, const std::function<void()>& on_rewind) {
  // Both branches give a temporary, which the reference keeps alive until the function returns.
  const json& config = rpc.config ? *rpc.config : json();
  ModelResult result;
  const std::vector<Endpoint> endpoints = endpoints_from(config, request.has_image());
  if (endpoints.empty()) {
    result.error = "model";
    return result;
  }
  if (!purpose.user_started && has_daily_limit(config)) {
    result.error = check_budget(purpose, rpc, server);
    if (!result.error.empty()) return result;
  }
  const bool metered = flag_of(config, "meterUsage");
  for (std::size_t index = 0; index < endpoints.size(); ++index) {
    const Endpoint& endpoint = endpoints[index];
    ProtocolFunction run = protocol_function(endpoint.protocol);
    if (!run) {
      result = ModelResult{};
      result.error = "endpoint";
      break;
    }
    // Belongs to one attempt: it keeps the backup notice to one per endpoint and tells the end of
    // the loop whether shown text must be taken back.
    bool streamed = false;
    DeltaCallback forward = [&](std::string_view delta) {
      if (!streamed && index > 0) announce_backup(endpoint, purpose, server);
      streamed = true;
      if (on_delta) on_delta(delta);
    };
    result = run(endpoint, request, forward, rpc.cancel.get());
    if (metered && service_answered(result)) report_usage(result, purpose, server);
    // Tested after the usage report, so an empty answer is still accounted for. The word "model"
    // is not one that retry_can_fix accepts, so no backup is tried.
    if (result.ok() && result.text.empty() && result.tool_calls.empty()) result.error = "model";
    if (result.ok()) {
      // An answer made of tool calls alone never reaches the forward callback, so the backup is
      // announced here instead.
      if (index > 0 && !streamed) announce_backup(endpoint, purpose, server);
      if (result.model.empty()) result.model = endpoint.model;
      return result;
    }
    std::cerr << "ruvareriv-izazo: model call failed (" << endpoint.service << ", " << endpoint.model
              << "): " << result.error << std::endl;
    if (rpc.cancel->cancelled()) {
      result.error = "stopped";
      return result;
    }
    // The last endpoint leaves before the rewind, so text it had already streamed stays on show
    // beside the error.
    if (!retry_can_fix(result.error) || index + 1 == endpoints.size()) break;
    if (streamed && on_rewind) on_rewind();
  }
  return result;
}

}  // namespace sidecar::model
