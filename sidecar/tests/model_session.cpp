/*
 * Plays both ends of a JSON-RPC exchange over the side-car's output lines. A message with a method
 * and an id is a host request, one with a method alone is a notification, and the rest are
 * answers. The loop files each into the Exchange and ends at the matching answer, at the deadline
 * or when no line comes, so a timeout still returns what was gathered, with a null answer.
 */
#include "model_session.hpp"

namespace model_session {

const json kHold = {{"$hold", true}};

// The "$error" key is a private marker: run() turns it into a JSON-RPC error object with code
// -32004 and never sends the marker itself.
json host_error(const std::string& message) { return {{"$error", message}}; }

std::vector<json> Exchange::of(const std::string& method) const {
  std::vector<json> found;
  for (const json& note : notifications)
    if (note["method"] == method) found.push_back(note["params"]);
  return found;
}

std::vector<json> Exchange::asked(const std::string& method) const {
  std::vector<json> found;
  for (const json& request : host_requests)
    if (request["method"] == method) found.push_back(request["params"]);
  return found;
}

Exchange run(harness::SidecarProcess& sidecar, int id, const std::string& method, const json& params,
             const HostScript& script, std::function<void(const json&)> on_notification,
             std::chrono::milliseconds timeout) {
  Exchange exchange;
  sidecar.send(harness::request(id, method, params));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Recomputed on each pass, so the timeout bounds the whole exchange and a steady stream of
    // notifications cannot extend it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return exchange;
    std::optional<std::string> line = sidecar.out().next(left);
    if (!line) return exchange;
    // Parsing without exceptions yields a discarded value for a line that is not JSON; it is no
    // object, so the next check skips it.
    json message = json::parse(*line, nullptr, false);
    if (!message.is_object()) continue;
    // Must be tested before the method-only branch, which would also match a host request and
    // leave it unanswered.
    if (message.contains("method") && message.contains("id")) {
      exchange.host_requests.push_back(message);
      if (on_notification)
        on_notification({{"method", message["method"]}, {"params", message.value("params", json())}, {"id", message["id"]}});
      auto scripted = script.find(message["method"].get<std::string>());
      json result = scripted == script.end() ? json() : scripted->second;
      // The request is already recorded and the callback has seen its id, so a test can still
      // reply to it by hand.
      if (result == kHold) continue;
      if (result.is_object() && result.contains("$error"))
        sidecar.send({{"jsonrpc", "2.0"}, {"id", message["id"]},
                      {"error", {{"code", -32004}, {"message", result["$error"]}}}});
      else
        sidecar.send({{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}});
    } else if (message.contains("method")) {
      json note = {{"method", message["method"]}, {"params", message.value("params", json())}};
      exchange.notifications.push_back(note);
      if (on_notification) on_notification(note);
    } else if (message.value("id", json()) == id) {
      exchange.answer = message;
      return exchange;
    } else {
      exchange.other_answers.push_back(message);
    }
  }
}

json config_for(const std::string& base_url, const std::string& key) {
  return {{"service", "custom"}, {"baseUrl", base_url}, {"model", "main-model"}, {"apiKey", key},
          {"protocol", "openai-completions"}, {"canSee", false}, {"visionModel", ""},
          {"fallbacks", json::array()}, {"search", nullptr}, {"dailyLimit", 0}, {"meterUsage", true},
          {"hostClock", true}, {"locale", "en"}};
}

std::string chunk(const std::string& content) {
  // For "Hi" this gives {"choices":[{"index":0,"delta":{"content":"Hi"}}]}, without the "data: "
  // framing.
  return json{{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}}.dump();
}

}  // namespace model_session
