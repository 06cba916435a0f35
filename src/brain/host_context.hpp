// What the host needs to answer the side-car's host requests: the folders,
// the external tool state, the table of running conversations, the pending
// memory review, copies of the two daily limits, the application handle and
// the memory and reminder switches.
//
// The side-car may reach the host's data only on behalf of a conversation
// that the host itself started and has not finished: every conversation
// registers its token here for as long as it runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovel {

class App;
// The external tool configuration and its pending approvals (tools/external.hpp).
struct ExternalState;
// The owners' handlers of the host requests (host_requests.hpp).
struct HostHandlers;

// A string hash with a per-process random seed, so that texts from outside
// cannot be chosen to pile up in one bucket.
struct SeededHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept;
};

// What the token table knows of one running conversation.
struct TokenEntry {
  std::string pet_id;
  std::optional<std::int64_t> turn_id;  // set once the conversation's turn is stored
};

// The memory review's changes waiting for the user's undo, written by the
// memory subsystem and read by the notification pump.
struct PendingMemoryReceipt {
  std::string token;  // the conversation whose operations changed the notebooks
  std::string pet_id;
  std::uint64_t id = 0;  // the receipt number
  std::chrono::system_clock::time_point expires_at;
  std::vector<std::string> user_before, user_after;
  std::vector<std::string> notes_before, notes_after;
};

// The reminder scheduler's wake channel: filled while the scheduler runs.
struct SchedulerWake {
  std::mutex mutex;
  std::function<void()> send;  // posts one wake message; empty while no scheduler runs
};

// The application handle, stored once; later stores are dropped.
class AppCell {
 public:
  void set(App& app) {
    App* none = nullptr;
    app_.compare_exchange_strong(none, &app);
  }
  App* get() const { return app_.load(); }

 private:
  std::atomic<App*> app_{nullptr};
};

struct HostContext {
  HostContext(std::filesystem::path brain_dir, std::filesystem::path library_dir);

  const std::filesystem::path brain_dir;
  // The document library; its parent, the data folder, holds the tool catalogue.
  const std::filesystem::path library_dir;
  // Loaded from brain_dir by new_host_context (app/host_methods.hpp);
  // absent in a context built directly, whose tool commands then fail.
  std::shared_ptr<ExternalState> external;
  // Set by new_host_context, before any request can arrive, and never
  // changed; absent in a context built directly, which then answers only
  // the usage figures.
  std::shared_ptr<const HostHandlers> handlers;
  const std::shared_ptr<SchedulerWake> scheduler_wake = std::make_shared<SchedulerWake>();

  // Taken for look-ups only: nothing else is locked or called while held.
  std::mutex tokens_mutex;
  std::unordered_map<std::string, TokenEntry, SeededHash, std::equal_to<>> tokens;

  std::mutex pending_review_mutex;
  std::optional<PendingMemoryReceipt> pending_review;

  // Written by every start or reconfiguration of the side-car and read by
  // the dispatcher without a lock: a racing request sees the old or the new
  // value.
  std::atomic<std::uint64_t> search_daily_limit{20};
  std::atomic<std::uint64_t> daily_limit{0};  // 0: no limit
  AppCell app;
  std::atomic<bool> memory_enabled{false};
  std::atomic<bool> reminders_enabled{false};
};

// Starts the reminder scheduler's next pass at once, through the context's
// wake channel; nothing while no scheduler runs.
void wake_reminder_scheduler(HostContext& context);

// The data folder, which holds the tool catalogue; empty for a context
// without a library.
inline std::filesystem::path data_folder_of(const HostContext& context) {
  return context.library_dir.empty() ? std::filesystem::path() : context.library_dir.parent_path();
}

// Proof that a conversation is registered. The entry lives exactly as long
// as this object: destroying it, on success and on every failure path alike,
// releases the token.
class TokenRegistration {
 public:
  TokenRegistration(std::string token, std::shared_ptr<HostContext> context);
  ~TokenRegistration();
  TokenRegistration(TokenRegistration&& other) noexcept = default;
  TokenRegistration& operator=(TokenRegistration&& other) noexcept;
  TokenRegistration(const TokenRegistration&) = delete;
  TokenRegistration& operator=(const TokenRegistration&) = delete;

  const std::string& token() const { return token_; }

 private:
  friend void host_token_release(TokenRegistration& registration);
  std::string token_;
  std::shared_ptr<HostContext> context_;  // empty once released
};

// Registers a conversation's token with its pet. Fails with "重复的请求编号"
// when the token is already registered; the existing entry stays.
std::optional<std::string> host_token_register(const std::shared_ptr<HostContext>& context, std::string_view token,
                                               std::string_view pet_id, std::optional<TokenRegistration>& out);

// Records the stored turn of a registered conversation; a second call
// replaces it. Fails with "对话已结束" when the token is not registered.
std::optional<std::string> host_token_attach_turn(HostContext& context, std::string_view token, std::int64_t turn_id);

bool host_token_lookup(HostContext& context, std::string_view token);

// Removes the token's entry and tells the handlers that the conversation
// ended (its pending tool approvals go). Runs once; a released registration
// does nothing more.
void host_token_release(TokenRegistration& registration);

}  // namespace tovel
