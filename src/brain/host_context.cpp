#include "brain/host_context.hpp"

#include "brain/host_requests.hpp"

#include <random>
#include <utility>

namespace tovel {

namespace {

std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  return seed;
}

}  // namespace

// FNV-1a from a random starting point, with a final mix so that the seed
// reaches every bit.
std::size_t SeededHash::operator()(std::string_view text) const noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL ^ process_seed();
  for (const unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  return static_cast<std::size_t>(hash);
}

HostContext::HostContext(std::filesystem::path brain, std::filesystem::path library)
    : brain_dir(std::move(brain)), library_dir(std::move(library)) {}

void wake_reminder_scheduler(HostContext& context) {
  std::function<void()> send;
  {
    std::lock_guard<std::mutex> hold(context.scheduler_wake->mutex);
    send = context.scheduler_wake->send;
  }
  if (send) send();
}

TokenRegistration::TokenRegistration(std::string token, std::shared_ptr<HostContext> context)
    : token_(std::move(token)), context_(std::move(context)) {}

TokenRegistration::~TokenRegistration() { host_token_release(*this); }

TokenRegistration& TokenRegistration::operator=(TokenRegistration&& other) noexcept {
  if (this == &other) return *this;
  host_token_release(*this);
  token_ = std::move(other.token_);
  context_ = std::move(other.context_);
  return *this;
}

std::optional<std::string> host_token_register(const std::shared_ptr<HostContext>& context, std::string_view token,
                                               std::string_view pet_id, std::optional<TokenRegistration>& out) {
  {
    std::lock_guard<std::mutex> hold(context->tokens_mutex);
    if (!context->tokens.try_emplace(std::string(token), TokenEntry{std::string(pet_id), std::nullopt}).second)
      return std::string("重复的请求编号");
  }
  out.emplace(std::string(token), context);
  return std::nullopt;
}

std::optional<std::string> host_token_attach_turn(HostContext& context, std::string_view token, std::int64_t turn_id) {
  std::lock_guard<std::mutex> hold(context.tokens_mutex);
  const auto entry = context.tokens.find(token);
  if (entry == context.tokens.end()) return std::string("对话已结束");
  entry->second.turn_id = turn_id;
  return std::nullopt;
}

bool host_token_lookup(HostContext& context, std::string_view token) {
  std::lock_guard<std::mutex> hold(context.tokens_mutex);
  return context.tokens.find(token) != context.tokens.end();
}

void host_token_release(TokenRegistration& registration) {
  const std::shared_ptr<HostContext> context = std::move(registration.context_);
  if (!context) return;
  {
    std::lock_guard<std::mutex> hold(context->tokens_mutex);
    context->tokens.erase(registration.token_);
  }
  // A question of a finished conversation can no longer be answered.
  if (context->handlers && context->handlers->conversation_ended)
    context->handlers->conversation_ended(*context, registration.token_);
}

}  // namespace tovel
