// The side-car's requests to the host (methods beginning with "host."), apart
// from host.time, which the supervisor answers itself, and host.authorize,
// which has a worker of its own. Each request must belong to a conversation
// that the host registered; the dispatcher checks that, applies the feature
// switches and hands the work to the subsystem that owns the data, through
// the handlers that the context's builder gives it.
#pragma once

#include "brain/client.hpp"
#include "brain/host_context.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tovel {

// What a method's handler gets: the request and a copy of its
// conversation's entry, taken under the token lock and released before the
// handler runs, so a conversation that ends meanwhile does not block it.
struct HostCall {
  HostContext& context;
  const json& params;
  const std::string& token;
  TokenEntry conversation;
};

// What must hold before a method's parameters are even read.
enum class HostGate { None, App, Memory, Reminders, Turn };

struct HostMethod {
  std::string_view name;
  HostGate gate;
  BrainResult (*handler)(const HostCall& call);
};

// The owners' part of the host requests. A method missing from `methods`
// answers like one that does not exist, and so does host.authorize without
// `authorize`.
struct HostHandlers {
  std::span<const HostMethod> methods;
  // Starts the worker of one host.authorize and returns without waiting.
  std::function<void(BrainAuthorizeJob job, std::shared_ptr<HostContext> context)> authorize;
  // Runs as a conversation's registration ends, on the thread that ends it.
  std::function<void(HostContext& context, const std::string& token)> conversation_ended;
};

// Answers one request on the supervisor thread. A failure text goes to the
// side-car as error code -32004; its fixed texts are never localised.
BrainResult host_dispatch(HostContext& context, std::string_view method, const json& params);

// The main side-car's hooks: host_dispatch, and the handlers' authorisation
// worker. Given to brain_client_new by the assistant's start.
BrainHost host_request_hooks(std::shared_ptr<HostContext> context);

}  // namespace tovel
