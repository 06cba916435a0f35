// The reminder scheduler: the worker thread that turns due reminders into
// notices, delivers them to the bubble, the pet and the hub, and the answer
// side that acknowledges or snoozes shown notices.
//
// One pass (reminder_scheduler_pass) is a plain function of its run state
// and a given "now", so it can be driven without the thread or a real clock.
#pragma once

#include "core/command.hpp"
#include "brain/companion.hpp"
#include "core/database.hpp"
#include "core/json_io.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

// One shown-but-unanswered notice.
struct PendingReminder {
  std::int64_t id = 0;  // the pending row
  std::int64_t revision = 0;
  std::int64_t reminder = 0;
  std::string pet;
  std::string message;  // the finished task run's result, else the reminder's message
  std::int64_t due = 0;
  bool missed = false;
  std::optional<std::string> action;  // the task run's chosen action; never sent to pages
  bool operator==(const PendingReminder&) const = default;
};

// The page's name for one shown notice.
struct ReminderRef {
  std::int64_t id = 0;
  std::int64_t revision = 0;
};
ReadError read_value(const json& value, ReminderRef& out);
// The argument check of the record "ReminderRef".
ReadError check_reminder_ref_record(const json& value);

// [{id, revision, reminder, pet, message, due, missed}, ...]; the action stays out.
json pending_json(const std::vector<PendingReminder>& list);

// The visible notices: those of tasks whose run for that due time is still
// queued or running are left out.
std::optional<std::string> query_pending_reminders(Database& db, std::vector<PendingReminder>& out);

// Turns every due reminder into a pending notice and moves it to its next
// occurrence, in one transaction; a failure changes nothing. A firing is
// missed when due before `start` or more than 5000 ms before `now`.
std::optional<std::string> reminders_due_scan(Database& db, std::int64_t now, std::int64_t start,
                                              std::string_view zone, std::vector<PendingReminder>& out);

// Sends the list to the bubble (and, when announcing, opens the bubble and
// lets the pet react and speak) and tells the hub. "disabled" without a
// bubble window.
std::optional<std::string> deliver_due_reminders(App& app, const std::vector<PendingReminder>& list, bool announce,
                                                 std::int64_t now);

// Acknowledges (or snoozes for ten minutes) every referenced notice, or
// none: a ref whose revision is no longer current fails the whole batch with
// host.reminderChanged. `out` is the new visible list.
std::optional<std::string> resolve_pending(const std::filesystem::path& folder, const std::vector<ReminderRef>& refs,
                                           bool snooze, std::int64_t now, std::vector<PendingReminder>& out);

// What one scheduler thread keeps between passes.
struct SchedulerRun {
  App* app = nullptr;
  std::filesystem::path folder;  // the companion's folder, holding reminders.sqlite3
  std::int64_t start = 0;        // ms since the Unix epoch when the scheduler started
  Database db;
  std::vector<PendingReminder> delivered;
  int failed_passes = 0;
  // The wall clock in ms since the Unix epoch; the system clock when empty.
  std::function<std::int64_t()> clock;
};

// Runs one pass and gives how long to wait before the next one.
std::chrono::milliseconds reminder_scheduler_pass(SchedulerRun& run);

// Starts the scheduler when the assistant and its reminders are both on and
// stops it otherwise; sets the reminders-on flag in any case. Fails with the
// bubble window's creation error, leaving the scheduler stopped.
std::optional<std::string> set_reminder_scheduler(Companion& companion, App& app, const CompanionSettings& settings);

// Ends the scheduler thread and waits for it; before the application is torn
// down, since a pass works with its states.
void stop_reminder_scheduler(Companion& companion);

// pending_reminders: the visible notices; an empty list while reminders are off.
CommandResult cmd_pending_reminders(CommandCall& call);
// resolve_reminders {items: [ReminderRef], snooze}: the new visible list.
CommandResult cmd_resolve_reminders(CommandCall& call);

}  // namespace tovel
