#include "brain/events.hpp"

#include "brain/companion.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace tovel {

std::atomic<bool> speech_streaming{false};

namespace {

using Clock = std::chrono::system_clock;

void tell_tip(App& app, std::string_view feature) {
  const BrainEventHooks* hooks = app.try_state<BrainEventHooks>();
  if (hooks && hooks->on_tip) hooks->on_tip(feature);
}

// Appends the changes of one notebook: what the review added, in the new
// order, then what it removed, in the old order. A text counts once per
// occurrence, so a duplicate entry added twice gives two changes.
void add_book_changes(json& entries, const char* book, const std::vector<std::string>& before,
                      const std::vector<std::string>& after) {
  auto contains = [](const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
  };
  for (const std::string& text : after)
    if (!contains(before, text)) entries.push_back(json{{"book", book}, {"added", text}});
  for (const std::string& text : before)
    if (!contains(after, text)) entries.push_back(json{{"book", book}, {"removed", text}});
}

// The receipt of the pending memory review when it belongs to `token` and
// has not expired yet; null otherwise. The slot's lock is released before
// the caller sends anything.
json pending_receipt_for(App& app, const std::string& token) {
  Companion* companion = app.try_state<Companion>();
  if (!companion) return nullptr;
  HostContext& context = *companion->host_context;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> hold(context.pending_review_mutex);
  const std::optional<PendingMemoryReceipt>& pending = context.pending_review;
  if (!pending || pending->token != token || pending->expires_at < now) return nullptr;
  return memory_receipt_value(*pending, now);
}

// chat.remembered: the hub reloads the notebooks, the bubble gets the
// params with the receipt for its undo button, the pet gets them as sent.
void dispatch_remembered(App& app, const json& params) {
  tell_tip(app, "memory");
  emit_to("nesto", "memory-changed", nullptr);

  std::string token;
  if (params.is_object()) {
    auto found = params.find("token");
    if (found != params.end() && found->is_string()) token = found->get<std::string>();
  }
  // Params that are not an object cannot carry a member; the bubble then
  // gets an object holding just the receipt, which is what it reads.
  json with_receipt = params.is_object() ? params : json::object();
  with_receipt["receipt"] = pending_receipt_for(app, token);

  emit_to("bubble", "brain-event", json{{"method", "chat.remembered"}, {"params", std::move(with_receipt)}});
  emit_to("pet", "brain-event", json{{"method", "chat.remembered"}, {"params", params}});
}

}  // namespace

json memory_receipt_value(const PendingMemoryReceipt& pending, Clock::time_point now) {
  json entries = json::array();
  add_book_changes(entries, "user", pending.user_before, pending.user_after);
  add_book_changes(entries, "notes", pending.notes_before, pending.notes_after);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending.expires_at - now);
  return json{{"id", pending.id},
              {"petId", pending.pet_id},
              {"expiresInMs", std::max<std::int64_t>(left.count(), 0)},
              {"entries", std::move(entries)}};
}

void set_brain_event_hooks(App& app, BrainEventHooks hooks) { app.manage<BrainEventHooks>(std::move(hooks)); }

void brain_event_dispatch(App& app, const std::string& method, const json& params) {
  if (method.starts_with("speech.")) {
    speech_streaming.store(method == "speech.audio");
    emit_to("pet", "speech", json{{"method", method}, {"params", params}});
    return;
  }
  if (method == "chat.remembered") {
    dispatch_remembered(app, params);
    return;
  }
  if (method == "chat.reminderChanged") {
    emit_to("nesto", "reminders-changed", nullptr);
    tell_tip(app, "reminder");
  }
  const BrainEventHooks* hooks = app.try_state<BrainEventHooks>();
  if (hooks && hooks->on_chat) hooks->on_chat(app, method, params);
  emit_all("brain-event", json{{"method", method}, {"params", params}});
}

BrainEventCallback brain_event_callback(App& app) {
  App* bound = &app;
  return [bound](const std::string& method, const json& params) { brain_event_dispatch(*bound, method, params); };
}

}  // namespace tovel
