// The side-car's "host.authorize": whether the model may use an outside tool
// in a running conversation. Answering may mean asking the user and waiting
// for the decision, so each request gets a worker thread of its own and the
// supervisor goes on serving the side-car meanwhile.
#pragma once

#include "brain/client.hpp"
#include "brain/host_context.hpp"

#include <memory>

namespace tovel {

// The body of one worker: decides, posts {"id", "jsonrpc", "result": allowed}
// through the job and returns. The side-car never gets an error object for
// this method: every refusal and failure is "result": false.
void host_authorize_thread(BrainAuthorizeJob job, std::shared_ptr<HostContext> context);

// Starts the worker on a new thread that is never joined and returns at once.
void host_authorize_start(BrainAuthorizeJob job, std::shared_ptr<HostContext> context);

}  // namespace tovel
