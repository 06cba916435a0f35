/*
 * Starts a background review of recent turns once one is due and the daily usage limit allows it.
 * start_memory_review gathers everything into a job on the calling thread, then a detached thread
 * registers a token, loads the notebooks and sends the request. A review that cannot run is
 * dropped without telling the user.
 */
#include "chat/memory_review.hpp"

#include "brain/log.hpp"
#include "brain/companion.hpp"
#include "memory/text.hpp"
#include "brain/usage.hpp"

#include <mutex>
#include <thread>
#include <utility>

namespace tovel {

json memory_review_params(const std::string& token, const Books& books, const std::vector<ChatTurn>& turns) {
  json history = json::array();
  for (const ChatTurn& turn : turns) history.push_back(json(chat_turn_json(turn)));
  // The text speaks of these six rounds, so it has to change together with the number of turns
  // take_review_turns hands over.
  return json{{"text", "回顾这六轮对话。"},
              {"token", token},
              {"memoryEnabled", true},
              {"sections",
               {{"profile", books.profile}, {"user", render_user_book(books)}, {"notes", render_notes_book(books)}}},
              {"history", std::move(history)}};
}

std::optional<json> memory_review_begin(const MemoryReviewJob& job, std::optional<TokenRegistration>& registration) {
  // Checked on the review thread, so switching memory off before this point still stops the
  // review. It is also why memoryEnabled can be a fixed true in the params.
  if (!job.context || !job.context->memory_enabled.load()) return std::nullopt;
  const std::string token = "review-" + std::to_string(job.turn_id);
  // Held locally until the notebooks have loaded, so a failure there leaves the caller's
  // `registration` empty.
  std::optional<TokenRegistration> held;
  if (host_token_register(job.context, token, job.pet_id, held)) return std::nullopt;
  // The notebooks as they are now, not as they were at the turn.
  Books books;
  if (load_notebooks(job.brain_dir, job.pet_id, books)) return std::nullopt;
  registration = std::move(held);
  return memory_review_params(token, books, job.turns);
}

void memory_review_run(MemoryReviewJob job) {
  // Lives in this scope so that the token stays registered until brain_request has returned.
  std::optional<TokenRegistration> registration;
  std::optional<json> params = memory_review_begin(job, registration);
  if (!params) return;
  (void)brain_request(job.brain, "review", std::move(*params));
}

void start_memory_review(App& app, const std::string& pet_id, std::int64_t turn_id) {
  Companion* companion = app.try_state<Companion>();
  if (!companion) return;
  std::uint64_t daily_limit = 0;
  {
    // The lock covers only the copy of the limit, not the database work that follows.
    std::lock_guard<std::mutex> hold(companion->settings_mutex);
    daily_limit = companion->settings.dailyLimit;
  }
  // Comes before take_review_turns, so a day over its limit does not touch the history at all.
  if (!usage_within_limit(companion->brain_dir, daily_limit)) return;

  std::optional<std::vector<ChatTurn>> turns;
  if (take_review_turns(companion->brain_dir, turns)) {
    brain_log(companion->brain_dir / "logs", "memory review unavailable");
    return;
  }
  if (!turns) return;

  MemoryReviewJob job;
  // Without a running side-car the request fails at once and is ignored,
  // like any other failure of a review.
  (void)companion_brain(*companion, job.brain);
  job.context = companion->host_context;
  job.pet_id = pet_id;
  job.brain_dir = companion->brain_dir;
  job.turns = std::move(*turns);
  job.turn_id = turn_id;
  // The thread outlives this call, so the job owns its data and shares the host context instead of
  // pointing back into `app`.
  std::thread(memory_review_run, std::move(job)).detach();
}

}  // namespace tovel
