// The methods the side-car serves besides the protocol's own `initialize`,
// `configure` and `cancel`.
#pragma once

#include "server.hpp"

#include <string_view>
#include <vector>

namespace sidecar {

// Methods whose subsystems (memory review, speech, MCP) are not built yet:
// they fail with the message "model".
const std::vector<std::string_view>& model_methods();

// `ping`, the model methods, the one-shot methods and, in test mode, the
// test methods.
void register_methods(Server& server);

// `echo`, `sleep`, `flood`, `exit` and `env`: only in test mode.
void register_test_methods(Server& server);

}  // namespace sidecar
