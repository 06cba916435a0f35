// The periodic look back over the recent conversation: after every sixth
// answered chat turn the side-car gets the last six turns and the notebooks,
// and tidies the notebooks through host.memory while its request is open.
#pragma once

#include "core/app_runtime.hpp"
#include "brain/client.hpp"
#include "chat/history.hpp"
#include "brain/host_context.hpp"
#include "memory/notebooks.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

struct MemoryReviewJob {
  BrainClient brain;
  std::shared_ptr<HostContext> context;
  std::string pet_id;
  std::filesystem::path brain_dir;  // the companion folder
  std::vector<ChatTurn> turns;      // the last six answered turns, oldest first
  std::int64_t turn_id = 0;         // the answered turn that made the review due
};

// The params of the side-car request "review".
json memory_review_params(const std::string& token, const Books& books, const std::vector<ChatTurn>& turns);

// Registers the review's token and builds its request; nothing (and no
// registration) when the review must not run.
std::optional<json> memory_review_begin(const MemoryReviewJob& job, std::optional<TokenRegistration>& registration);

// The review thread's body. Its outcome is not used: the side-car's changes
// arrive as host.memory requests.
void memory_review_run(MemoryReviewJob job);

// Called after a chat turn's answer has been stored: starts a review thread
// when one is due. Touches the chat history; not for the main thread.
void start_memory_review(App& app, const std::string& pet_id, std::int64_t turn_id);

}  // namespace tovel
