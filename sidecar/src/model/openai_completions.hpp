// The "openai-completions" protocol: POST <base>/chat/completions with
// "stream": true, answered as server-sent events of chat.completion.chunk
// objects; the last chunk before "[DONE]" carries the token usage.
#pragma once

#include "model/protocol.hpp"

#include <nlohmann/json.hpp>

namespace sidecar::model {

// The request body: system text first, pictures as image_url parts with a
// data: address, tools as functions.
nlohmann::json openai_completions_body(const Endpoint& endpoint, const ModelRequest& request);

}  // namespace sidecar::model
