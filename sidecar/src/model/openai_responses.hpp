// The "openai-responses" protocol: POST {base}/responses with a streamed
// answer. run_openai_responses is declared in protocol.hpp. The model list
// ({base}/models) is the same for every OpenAI-style service, so the
// openai-completions protocol uses it too.
#pragma once

#include "model/protocol.hpp"
#include "model/streaming.hpp"

#include <nlohmann/json.hpp>

namespace sidecar::model {

nlohmann::json responses_body(const Endpoint& endpoint, const ModelRequest& request);

// GET {base}/models with the bearer key.
ModelList list_openai_models(const Endpoint& endpoint, CancelToken* cancel);

}  // namespace sidecar::model
