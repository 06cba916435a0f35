#include "brain/host_requests.hpp"

#include "brain/usage.hpp"

#include <optional>
#include <string>
#include <utility>

namespace tovel {

namespace {

constexpr const char* kUnknownMethod = "未知后台方法";

const HostMethod* find_method(const HostContext& context, std::string_view name) {
  if (!context.handlers) return nullptr;
  for (const HostMethod& method : context.handlers->methods)
    if (method.name == name) return &method;
  return nullptr;
}

// The refusal of a gate that does not hold, or nothing.
std::optional<std::string> gate_refusal(HostGate gate, const HostCall& call) {
  switch (gate) {
    case HostGate::None:
      return std::nullopt;
    case HostGate::App:
      if (!call.context.app.get()) return std::string("应用还没准备好");
      return std::nullopt;
    case HostGate::Memory:
      if (!call.context.memory_enabled.load()) return std::string("记忆已关闭");
      return std::nullopt;
    case HostGate::Reminders:
      if (!call.context.reminders_enabled.load()) return std::string("提醒已关闭");
      return std::nullopt;
    case HostGate::Turn:
      if (!call.conversation.turn_id) return std::string(kUnknownMethod);
      return std::nullopt;
  }
  return std::nullopt;
}

// The usage figures need no conversation: the side-car reports every model
// call, background work included.
BrainResult usage_request(HostContext& context, std::string_view method, const json& params) {
  json answer;
  if (auto error = usage_record(context.brain_dir, method, params, context.daily_limit.load(), answer))
    return BrainResult::failure(std::move(*error));
  return BrainResult::success(std::move(answer));
}

}  // namespace

BrainResult host_dispatch(HostContext& context, std::string_view method, const json& params) {
  if (method == "host.usage" || method == "host.budget") return usage_request(context, method, params);

  const json* token = nullptr;
  if (params.is_object())
    if (const auto found = params.find("token"); found != params.end() && found->is_string()) token = &*found;
  if (!token) return BrainResult::failure("缺少对话编号");
  const std::string& token_text = token->get_ref<const std::string&>();

  TokenEntry conversation;
  {
    std::lock_guard<std::mutex> hold(context.tokens_mutex);
    const auto entry = context.tokens.find(token_text);
    if (entry == context.tokens.end()) return BrainResult::failure("对话已结束");
    conversation = entry->second;
  }

  const HostMethod* row = find_method(context, method);
  if (!row) return BrainResult::failure(kUnknownMethod);
  const HostCall call{context, params, token_text, std::move(conversation)};
  if (auto refusal = gate_refusal(row->gate, call)) return BrainResult::failure(std::move(*refusal));
  if (!row->handler) return BrainResult::failure(kUnknownMethod);
  return row->handler(call);
}

BrainHost host_request_hooks(std::shared_ptr<HostContext> context) {
  BrainHost host;
  host.dispatch = [context](const std::string& method, const json& params) {
    return host_dispatch(*context, method, params);
  };
  if (context->handlers && context->handlers->authorize)
    host.authorize = [context](BrainAuthorizeJob job) { context->handlers->authorize(std::move(job), context); };
  return host;
}

}  // namespace tovel
