// The methods the side-car serves besides the protocol's own `initialize`,
// `configure` and `cancel`.
#pragma once

#include "rpc/server.hpp"

#include <string_view>
#include <vector>

namespace sidecar {

// `ping`, the chat, speech and one-shot methods and, in test mode, the
// test methods.
void register_methods(Server& server);

// `echo`, `sleep`, `flood`, `exit` and `env`: only in test mode.
void register_test_methods(Server& server);

}  // namespace sidecar
