// One model call as the methods make it: the configured model first, then
// the backup models in order when a failure that a retry can fix stops the
// one before; the daily limit asked first for work the user did not start;
// every answered call reported to the host.
#pragma once

#include "model/protocol.hpp"
#include "rpc/server.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace sidecar::model {

// What host.usage files the tokens under: "chat", "vision", "review",
// "scheduled", "translate" or "proactive".
struct CallPurpose {
  std::string purpose = "chat";
  // False for background work: the daily limit is checked before the call.
  bool user_started = true;
  // The conversation token the notifications carry; empty for none.
  std::string token;
};

// The configured model followed by the backup models, each with its
// protocol resolved (an empty `protocol` follows the service table; backups
// always do). With `for_image` the main model becomes `visionModel` when
// that is set. Backups without an address or a model are left out; without
// a main model the list is empty.
std::vector<Endpoint> endpoints_from(const nlohmann::json& config, bool for_image);

// Busy, server, network and time-out failures, and a service that sent only
// keep-alives: the service itself may answer a moment later or another one
// in its place.
bool retry_can_fix(std::string_view error);

// Runs `request` on the endpoints of the request's configuration. Streamed
// text goes to `on_delta`; when a failing model had already streamed text
// and a backup takes over, `on_rewind` is called first so that the shown
// text starts again. The first text of a backup is preceded by the
// notification "model.fallback" {token, model, service}. A daily limit that
// is reached ends background work with "budget" (and "usage.limit" once a
// day).
ModelResult call_model(const ModelRequest& request, const CallPurpose& purpose, Request& rpc, Server& server,
                       const DeltaCallback& on_delta, const std::function<void()>& on_rewind = {});

}  // namespace sidecar::model
