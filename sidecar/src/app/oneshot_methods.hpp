// The methods of the one-shot side-cars that the host starts to try a
// service before it is used: `test` and `test_tools` (does the model answer,
// can it call tools), `models` (the service's model list) and `search_test`
// (does the web search service answer). Each works on the configuration it
// was started with: a model entry with its apiKey, or a "search" object.
#pragma once

#include "model/protocol.hpp"
#include "rpc/server.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace sidecar {

void register_oneshot_methods(Server& server);

// The model service of a one-shot configuration; nothing when its protocol
// is neither given nor known from the service.
std::optional<model::Endpoint> oneshot_endpoint(const nlohmann::json& config);

}  // namespace sidecar
