// The "anthropic-messages" protocol: POST {base}/v1/messages with a streamed
// answer. run_anthropic_messages is declared in protocol.hpp.
#pragma once

#include "model/protocol.hpp"
#include "model/streaming.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sidecar::model {

// The request body (streaming on).
nlohmann::json anthropic_body(const Endpoint& endpoint, const ModelRequest& request);

// The failure word of a non-2xx answer: 529 (overloaded) is "busy", a
// 400 about the credit balance is "balance", the rest as for any service.
std::string anthropic_failure(long status, const std::string& body, const std::vector<std::string>& secrets,
                              bool offered_tools);

// GET {base}/v1/models.
ModelList list_anthropic_models(const Endpoint& endpoint, CancelToken* cancel);

}  // namespace sidecar::model
