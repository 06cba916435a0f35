// Bringing the running system in line with one assistant settings record:
// the limits and switches of the host requests, the global shortcuts, the
// features the record turns off, and the side-car itself, which is started,
// reconfigured or stopped. Also the start thread that does this once after
// start-up.
#pragma once

#include "core/app_runtime.hpp"
#include "brain/companion.hpp"
#include "brain/companion_settings.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovel {

// What applying a record asks of the folders above brain/; app/ sets them
// at start-up. Unset members are skipped. All run on the applying thread.
struct BrainStartHooks {
  // Every record, the assistant on or off: the reminder scheduler runs
  // exactly while the record wants reminders.
  std::function<std::optional<std::string>(Companion& companion, App& app, const CompanionSettings& record)>
      reminders;
  // A record without vision: a running screen snip ends.
  std::function<void(App& app)> vision_off;
  // The assistant switched off, its side-car gone: the bubble hides and
  // forgets what it was opened for.
  std::function<void(App& app)> assistant_off;
};

// Registers `hooks` for every later start; once, before the start thread.
void set_brain_start_hooks(App& app, BrainStartHooks hooks);

// The side-car's configuration for `record`: the record's 30 members, the
// main key as apiKey, hostClock, locale and meterUsage, and each backup
// model and the search service with its own apiKey. A generic JSON object,
// so every level comes out in ascending byte order of its keys. Fails with
// the text of a key look-up or of the search service's resolution.
std::optional<std::string> brain_config_object(const CompanionSettings& record, std::string main_key, json& out);

// Applies `record` and starts, reconfigures or stops the side-car. The
// caller holds the companion's change_lock and has read `main_key` with
// settings_key_read for the same record. What the steps before a failure
// did stays done. Blocks (up to 70 s for a reconfiguration): never on the
// main thread.
std::optional<std::string> brain_start(Companion& companion, App& app, const CompanionSettings& record,
                                       std::string main_key);

// Starts the companion start thread and returns at once. Once, at the end
// of start-up.
void companion_spawn_start(App& app);

// The start thread's body: applies the shortcuts even when the assistant is
// off, then starts the side-car; a failed start tells every window with
// brain-event {"method": "crash"}.
void companion_start_thread(App& app);

// ---- Until their subsystems exist ----

// Raised whenever translation is turned off, so that a selection
// translation that is running gives up. Moves to the selection translation.
extern std::atomic<std::uint64_t> selection_generation;

}  // namespace tovel
