#include "tools/authorize.hpp"

#include "core/app_runtime.hpp"
#include "tools/approval.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace tovel {

namespace {

// The conversation token of the request; the empty text, which is never
// registered, when it is missing or not a string.
std::string request_token(const json& params) {
  if (!params.is_object()) return {};
  const auto token = params.find("token");
  if (token == params.end() || !token->is_string()) return {};
  return token->get<std::string>();
}

// Whether the user lets the conversation use the tool; a malformed request
// is never allowed, and why is of no use to the side-car.
bool tool_decision(const BrainAuthorizeJob& job, HostContext& context) {
  bool allowed = false;
  if (authorize_tool(context, job.params, job.events, kApprovalWait, allowed)) return false;
  return allowed;
}

}  // namespace

void host_authorize_thread(BrainAuthorizeJob job, std::shared_ptr<HostContext> context) {
  const bool allowed = host_token_lookup(*context, request_token(job.params)) && tool_decision(job, *context);
  json reply = json::object();
  reply["id"] = std::move(job.id);
  reply["jsonrpc"] = "2.0";
  reply["result"] = allowed;
  if (job.post_reply) job.post_reply(std::move(reply));
}

void host_authorize_start(BrainAuthorizeJob job, std::shared_ptr<HostContext> context) {
  try {
    std::thread(host_authorize_thread, std::move(job), std::move(context)).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace tovel
