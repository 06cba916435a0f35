// The notification pump of the main side-car: turns the side-car's
// notifications, the supervisor's "ready" and "crash", and the tool
// approvals' "approval.ask" and "approval.closed" into events for the
// windows.
#pragma once

#include "core/app_runtime.hpp"
#include "brain/client.hpp"
#include "brain/host_context.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace tovel {

// True while the last "speech." notification was "speech.audio": stopping
// speech must then tell the side-car as well. Written without a lock; the
// last writer wins.
extern std::atomic<bool> speech_streaming;

// What the pump hands to the folders above it; app/ sets them at start-up.
// Unset members are skipped. Both run on the pump's thread.
struct BrainEventHooks {
  // Every call that is neither speech nor a memory receipt, before it goes
  // to every window: the chat's turns follow their deltas and steps.
  std::function<void(App& app, const std::string& method, const json& params)> on_chat;
  // The assistant used a feature ("memory", "reminder"): its usage tip.
  std::function<void(std::string_view feature)> on_tip;
};

// Registers `hooks` for every later call; once, before the side-car starts.
void set_brain_event_hooks(App& app, BrainEventHooks hooks);

// Routes one call: "speech." methods to the pet window only, memory and
// reminder changes to the hub, a memory receipt to the bubble, and
// everything else to every window as brain-event. Runs on the supervisor
// thread and on approval workers; it never waits for the main thread, so a
// reconfiguration that holds the client lock cannot deadlock through it.
void brain_event_dispatch(App& app, const std::string& method, const json& params);

// brain_event_dispatch bound to the application handle, as the main
// side-car's supervisor takes it.
BrainEventCallback brain_event_callback(App& app);

// The receipt the bubble shows with its undo button:
// {entries, expiresInMs, id, petId}; `now` must not be after the expiry.
json memory_receipt_value(const PendingMemoryReceipt& pending, std::chrono::system_clock::time_point now);

}  // namespace tovel
