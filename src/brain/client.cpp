#include "brain/client.hpp"

#include "brain/queue.hpp"
#include "brain/supervisor.hpp"
#include "core/locale.hpp"

#include <system_error>

namespace tovel {

using namespace std::chrono_literals;

BrainClient::BrainClient(const BrainClient& other) : sender_(other.sender_) {}

BrainClient& BrainClient::operator=(const BrainClient& other) {
  if (this != &other) {
    shut_down();
    sender_ = other.sender_;
  }
  return *this;
}

BrainClient::BrainClient(BrainClient&& other) noexcept
    : sender_(std::move(other.sender_)), thread_(std::move(other.thread_)) {}

BrainClient& BrainClient::operator=(BrainClient&& other) noexcept {
  if (this != &other) {
    shut_down();
    sender_ = std::move(other.sender_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

BrainClient::~BrainClient() { shut_down(); }

void BrainClient::shut_down() {
  if (thread_.joinable()) {
    sender_->post(brain_message::Shutdown{});
    thread_.join();
  }
  sender_.reset();
}

BrainClient brain_client_new(const std::filesystem::path& exe_path, std::vector<std::string> args,
                             json initial_config, std::filesystem::path logs_dir,
                             BrainEventCallback event_callback, std::optional<BrainHost> host,
                             std::shared_ptr<BrainClock> clock) {
  auto queue = std::make_shared<BrainQueue>(clock ? std::move(clock) : BrainClock::real());
  BrainSupervisorSettings settings{exe_path,           std::move(args), std::move(logs_dir), std::move(initial_config),
                                   std::move(event_callback), std::move(host)};
  BrainClient client;
  client.sender_ = queue;
  client.thread_ = std::thread(brain_supervise, std::move(settings), std::move(queue));
  return client;
}

std::optional<std::chrono::milliseconds> brain_request_limit(const std::string& method) {
  if (method == "chat" || method == "vision" || method == "translate") return std::nullopt;
  if (method == "test" || method == "review" || method == "preview") return 420s;
  return 70s;
}

BrainResult brain_request(const BrainClient& client, const std::string& method, json params) {
  if (!client.sender_) return BrainResult::failure("disabled");
  const std::shared_ptr<BrainClock>& clock = client.sender_->clock;
  std::optional<std::chrono::milliseconds> limit = brain_request_limit(method);
  std::optional<BrainClock::time_point> deadline;
  if (limit) deadline = clock->now() + *limit;

  auto slot = std::make_shared<BrainReplySlot>();
  if (!client.sender_->post(brain_message::Request{BrainReply(slot), method, std::move(params)}))
    return BrainResult::failure("disabled");
  std::unique_lock<std::mutex> lock(slot->mutex);
  clock->wait_until(slot->cv, lock, deadline, [&] { return slot->result.has_value() || slot->closed; });
  if (slot->result) return std::move(*slot->result);
  return BrainResult::failure(limit ? "timeout" : "crash");
}

std::optional<std::string> brain_restart(const BrainClient& client) {
  if (!client.sender_) return "crash";
  auto slot = std::make_shared<BrainReplySlot>();
  if (!client.sender_->post(brain_message::Restart{BrainReply(slot)})) return "crash";
  std::unique_lock<std::mutex> lock(slot->mutex);
  slot->cv.wait(lock, [&] { return slot->result.has_value() || slot->closed; });
  if (!slot->result) return "crash";
  if (!slot->result->ok) return slot->result->error;
  return std::nullopt;
}

std::optional<std::filesystem::path> brain_exe_path(std::string* error) {
  std::error_code code;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) {
    if (error) *error = code.message();
    return std::nullopt;
  }
  return self.parent_path() / "ruvareriv-izazo";
}

BrainResult brain_run_once(const std::filesystem::path& folder, json config, const std::string& method,
                           json params) {
  std::optional<std::filesystem::path> exe = brain_exe_path();
  if (!exe) return BrainResult::failure(host_message("host.noBrain"));
  return brain_run_once_with(*exe, folder, std::move(config), method, std::move(params));
}

BrainResult brain_run_once_with(const std::filesystem::path& exe_path, const std::filesystem::path& folder,
                                json config, const std::string& method, json params,
                                std::shared_ptr<BrainClock> clock) {
  BrainClient client = brain_client_new(exe_path, {}, std::move(config), folder / "logs",
                                        [](const std::string&, const json&) {}, std::nullopt, std::move(clock));
  return brain_request(client, method, std::move(params));
}

}  // namespace tovel
