#include "tools/approval.hpp"

#include "brain/companion.hpp"
#include "tools/external.hpp"
#include "tools/external_commands.hpp"
#include "core/json_atomic.hpp"
#include "core/locale.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace tovel {

namespace {

using SteadyClock = std::chrono::steady_clock;

const std::string* string_param(const json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  const auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// Waits for the decision, then tells the sender that nobody listens any
// more. A closed channel or the limit passing is "not allowed".
bool wait_for_decision(ApprovalChannel& channel, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(channel.mutex);
  channel.changed.wait_for(hold, wait, [&] { return channel.decision.has_value() || channel.closed; });
  channel.receiver_gone = true;
  return channel.decision.value_or(false);
}

}  // namespace

std::optional<std::string> authorize_tool(HostContext& context, const json& params, const BrainEventCallback& notify,
                                          std::chrono::milliseconds wait, bool& allowed) {
  allowed = false;
  const std::string* token = string_param(params, "token");
  if (!token) return std::string("缺少对话编号");
  const std::string* ticket = string_param(params, "ticket");
  if (!ticket) return std::string("缺少授权编号");
  Grant grant;
  const auto grant_value = params.find("grant");
  if (grant_value == params.end() || read_value(*grant_value, grant)) return std::string("工具标识错误");

  ExternalState* state = context.external.get();
  if (!state) return std::nullopt;

  const auto channel = std::make_shared<ApprovalChannel>();
  {
    std::lock_guard<std::mutex> config_hold(state->config_mutex);
    const Config& config = state->config;
    const bool web_read = is_web_read_grant(grant);
    if (!web_read && std::find(config.enabled.begin(), config.enabled.end(), grant.server) == config.enabled.end())
      return std::nullopt;
    if (!host_token_lookup(context, *token)) return std::nullopt;
    // Only the web reader's permissions are kept for good: a tool of an
    // MCP server is asked about every time.
    if (web_read && std::find(config.grants.begin(), config.grants.end(), grant) != config.grants.end()) {
      allowed = true;
      return std::nullopt;
    }
    std::lock_guard<std::mutex> pending_hold(state->pending_mutex);
    // A conversation that ended meanwhile has had its questions cancelled
    // already; one asked now would never be.
    if (!host_token_lookup(context, *token)) return std::nullopt;
    if (state->pending.contains(*ticket)) return std::string("授权请求重复");
    state->pending.emplace(*ticket, PendingApproval{ApprovalSender(channel), *token, grant, SteadyClock::now() + wait});
  }

  const auto summary = params.find("summary");
  json ask = {{"token", *token},
              {"id", *ticket},
              {"service", grant.server.name},
              {"tool", grant.tool},
              {"args", summary == params.end() ? json(nullptr) : *summary}};
  if (notify) notify("approval.ask", ask);

  allowed = wait_for_decision(*channel, wait);
  {
    std::lock_guard<std::mutex> pending_hold(state->pending_mutex);
    // The ticket may already belong to a later question with the same id.
    const auto entry = state->pending.find(*ticket);
    if (entry != state->pending.end() && entry->second.reply.feeds(*channel)) state->pending.erase(entry);
  }
  if (notify) notify("approval.closed", json{{"token", *token}, {"id", *ticket}});
  return std::nullopt;
}

std::optional<std::string> approve_tool(HostContext& context, std::string_view id, std::string_view choice) {
  if (choice != "once" && choice != "deny" && choice != "always") return std::string("未知授权选择");
  ExternalState* state = context.external.get();
  if (!state) return std::string("请求已结束");

  std::lock_guard<std::mutex> config_hold(state->config_mutex);
  std::optional<PendingApproval> taken;
  {
    std::lock_guard<std::mutex> pending_hold(state->pending_mutex);
    const auto entry = state->pending.find(id);
    if (entry == state->pending.end()) return std::string("请求已结束");
    taken.emplace(std::move(entry->second));
    state->pending.erase(entry);
  }
  // Returning drops the entry, which ends its request as not allowed.
  if (SteadyClock::now() >= taken->deadline) return std::string("请求已超时");

  const bool allowed = choice != "deny";
  const Grant& grant = taken->grant;
  const std::vector<Grant>& grants = state->config.grants;
  const bool stored = std::find(grants.begin(), grants.end(), grant) != grants.end();
  if (choice == "always" && is_web_read_grant(grant) && !stored) {
    Config next = state->config;
    next.grants.push_back(grant);
    if (auto failure = write_json_atomic(external_file(state->folder), serialize_external_config(next)))
      return failure;
    state->config = std::move(next);
  }
  if (!taken->reply.send(allowed)) return std::string("请求已结束");
  return std::nullopt;
}

void cancel_approvals(HostContext& context, std::string_view token) {
  ExternalState* state = context.external.get();
  if (!state) return;
  std::lock_guard<std::mutex> hold(state->pending_mutex);
  std::erase_if(state->pending, [&](const auto& entry) { return entry.second.token == token; });
}

CommandResult cmd_approve_tool(CommandCall& call) {
  Companion* companion = call.app.try_state<Companion>();
  if (!companion)
    return CommandResult::failure("state `Companion` is not managed for command `" + std::string(call.name) + "`");
  if (auto failure = approve_tool(*companion->host_context, call.str("id"), call.str("choice")))
    return CommandResult::failure(std::move(*failure));
  return CommandResult::success();
}

}  // namespace tovel
