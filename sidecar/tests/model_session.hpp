// Runs one request on the side-car program and plays the host meanwhile:
// the side-car's host requests get scripted results, its notifications are
// kept in order.
#pragma once

#include "harness.hpp"

#include <functional>
#include <map>

namespace model_session {

using nlohmann::json;
using namespace std::chrono_literals;

struct Exchange {
  json answer;                      // the response object; null when none came in time
  std::vector<json> notifications;  // {method, params}, in order
  std::vector<json> host_requests;  // the side-car's requests, in order
  std::vector<json> other_answers;  // answers to requests other than `id`
  std::vector<json> of(const std::string& method) const;  // notifications of one method
  std::vector<json> asked(const std::string& method) const;  // host requests of one method
};

// Host results by method; a method not listed is answered with null.
// host_error() scripts a refusal, kHold no answer at all (the test gives it
// itself, or never).
using HostScript = std::map<std::string, json>;
json host_error(const std::string& message);
extern const json kHold;

// Sends `method` with `params` under `id` and reads until its answer.
// `on_notification` sees each notification as it arrives, and each host
// request too ({method, params, id}).
Exchange run(harness::SidecarProcess& sidecar, int id, const std::string& method, const json& params,
             const HostScript& script = {}, std::function<void(const json&)> on_notification = {},
             std::chrono::milliseconds timeout = 10s);

// A configuration for one model service at `base_url`.
json config_for(const std::string& base_url, const std::string& key = "sk-main-5150");

// One event of that service's streamed answer (openai-completions), adding
// `content` to the reply.
std::string chunk(const std::string& content);

}  // namespace model_session
