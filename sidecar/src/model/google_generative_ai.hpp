// The "google-generative-ai" protocol: POST
// {base}/models/{model}:streamGenerateContent?alt=sse, the key in the
// x-goog-api-key header (never in the address, where error texts and logs
// could show it). run_google_generative_ai is declared in protocol.hpp.
#pragma once

#include "model/protocol.hpp"
#include "model/streaming.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sidecar::model {

nlohmann::json google_body(const ModelRequest& request);

// A 400 that names an invalid key is "auth", one about an unsupported
// region or precondition is "forbidden"; the rest as for any service.
std::string google_failure(long status, const std::string& body, const std::vector<std::string>& secrets,
                           bool offered_tools);

// GET {base}/models: the models that can generate content, without the
// "models/" prefix.
ModelList list_google_models(const Endpoint& endpoint, CancelToken* cancel);

}  // namespace sidecar::model
