// The side-car's requests to the host (methods beginning with "host."), apart
// from host.time, which the supervisor answers itself, and host.authorize,
// which has a worker of its own. Each request must belong to a conversation
// that the host registered; the dispatcher checks that, applies the feature
// switches and hands the work to the subsystem that owns the data.
#pragma once

#include "brain/client.hpp"
#include "brain/host_context.hpp"

#include <memory>
#include <string_view>

namespace tovel {

// Answers one request on the supervisor thread. A failure text goes to the
// side-car as error code -32004; its fixed texts are never localised.
BrainResult host_dispatch(HostContext& context, std::string_view method, const json& params);

// The main side-car's hooks: host_dispatch, and one authorisation worker
// per host.authorize. Given to brain_client_new by the assistant's start.
BrainHost host_request_hooks(std::shared_ptr<HostContext> context);

}  // namespace tovel
