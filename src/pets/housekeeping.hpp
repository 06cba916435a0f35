// The housekeeping thread: every 5 seconds it asks the main thread to
// re-check the pet window's place, makes one pass over the inbox, and tells
// the user what arrived: an arrived pet becomes the active pet, the pet
// window is refreshed, the hub opens and its page hears of it. It is the last
// thread started at start-up and ends at exit.
#pragma once

#include "core/app_runtime.hpp"
#include "pets/inbox.hpp"
#include "pets/position.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tovel {

inline constexpr std::chrono::seconds kHousekeepingInterval{5};

// What the rounds ask of the folders above the pets; app/ sets it. An unset
// hook is not called.
struct HousekeepingHooks {
  // A feature the user has now used ("make-pet", "teach"), for the usage tips.
  std::function<void(App&, std::string_view feature)> feature_used;
  // Where the inbox passes hand the kinds of delivery above the pets.
  InboxReceivers inbox;
};

// What the thread carries from round to round. Shared with the posted
// position re-checks, so it outlives whichever ends last.
struct HousekeepingContext {
  LastSeenMonitors last_seen;  // compared and updated on the main thread
  InboxMemory inbox;           // the thread's alone
  HousekeepingHooks hooks;     // set before the first round

  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;  // guarded by `mutex`

  bool stopping();
  void request_stop();
};

// The managed state that ties the thread to the application: dropping it
// (the application going away) stops the thread.
struct Housekeeping {
  std::shared_ptr<HousekeepingContext> context;
  std::thread thread;  // set once, on the main thread, and joined there
  ~Housekeeping();
};

// One round: posts the position re-check to the main thread without waiting
// for it, makes one inbox pass over the data folder of `State`, then sends
// the notifications of its outcomes in order. False when `State` is not
// registered or a stop was asked for, which ends the thread. The thread
// calls it every 5 s; tests call it directly.
bool housekeeping_round(App& app, const std::shared_ptr<HousekeepingContext>& context);

// Starts the thread with the monitors the pet window sees now and `hooks`.
// Once, on the main thread, as the last step of start-up; fails with the
// reason when the thread cannot be started.
std::optional<std::string> start_housekeeping(App& app, HousekeepingHooks hooks);

// Asks the thread to end, at once while it sleeps, else when the round under
// way is done (its remaining notifications are dropped), and waits for it
// while serving the main thread's queue, which the round may be waiting on.
// At quit, on the main thread.
void stop_housekeeping(App& app);

}  // namespace tovel
