/*
 * Runs reminders from a background thread that repeats one pass: start a queued task run, turn
 * elapsed times into rows of `pending`, send the resulting list to the windows when it changed,
 * then sleep until the next reminder time. The database is the meeting point. Task runs on their
 * own threads and the commands open their own connections, write there and wake the scheduler,
 * which finds the change by reading the list again. A pending item is known by id and revision, so
 * a reminder that fires again counts as new and outdates references taken before. Starting and
 * stopping go through the Companion's slot under its mutex.
 */
#include "reminders/scheduler.hpp"

#include "core/app_runtime.hpp"
#include "brain/log.hpp"
#include "chat/bubble.hpp"
#include "chat/state.hpp"
#include "focus/focus.hpp"
#include "pets/library.hpp"
#include "core/locale.hpp"
#include "teaching/pet_actions.hpp"
#include "reminders/commands.hpp"
#include "reminders/schedule.hpp"
#include "reminders/reminders.hpp"
#include "reminders/scheduled_tasks.hpp"
#include "core/settings.hpp"
#include "core/task_pool.hpp"
#include "voice/speech.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

namespace tovel {

namespace {

using std::chrono::milliseconds;

// A firing noticed more than this long after its due time is marked missed.
constexpr std::int64_t kOnTimeMs = 5000;
// Ten minutes, counted from the moment of snoozing and not from the reminder's due time.
constexpr std::int64_t kSnoozeMs = 600000;
// Also bounds how late a pass notices a changed system clock or time zone, since both are read
// afresh in each pass.
constexpr milliseconds kLongestSleep{5000};
constexpr milliseconds kFailedSleep{2000};

// Wall-clock time in Unix milliseconds, because stored times must keep their meaning across
// restarts; a clock set before 1970 gives 0.
std::int64_t system_now_ms() {
  const auto since = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return since.count() < 0 ? 0 : since.count();
}

std::filesystem::path logs_of(const std::filesystem::path& folder) { return folder / "logs"; }

// Prepares, binds and runs a statement whose rows nobody needs. `bind` is not called when
// preparing fails.
std::optional<std::string> run_bound(Database& db, std::string_view sql, const std::function<void(Statement&)>& bind) {
  Statement statement;
  if (auto error = db.prepare(sql, statement)) return error;
  bind(statement);
  return statement.run();
}

std::optional<std::int64_t> opt_int(const Statement& s, int column) {
  if (s.column_null(column)) return std::nullopt;
  return s.column_int(column);
}

// The wake channel: true asks for a pass at once, false ends the thread.
struct WakeChannel {
  std::mutex mutex;
  std::condition_variable signal;
  // Values stay here until the next wait, so a wake sent while a pass is still running is not
  // lost: that wait returns at once.
  std::deque<bool> queue;

  void send(bool value) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      queue.push_back(value);
    }
    // Signalled after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    signal.notify_one();
  }

  // Waits at most `timeout`; false when the thread is to stop. Every wake
  // already queued is taken, so a burst of changes costs one pass.
  bool wait(milliseconds timeout) {
    std::unique_lock<std::mutex> hold(mutex);
    signal.wait_for(hold, timeout, [this] { return !queue.empty(); });
    bool go_on = true;
    // One false outweighs the wakes around it: true, false, true still ends the thread. A timeout
    // leaves the queue empty and gives true, which is the ordinary next pass.
    for (bool value : queue) go_on = go_on && value;
    queue.clear();
    return go_on;
  }
};

// Whether some item of `list` has an (id, revision) that `delivered` lacks.
bool has_new_item(const std::vector<PendingReminder>& list, const std::vector<PendingReminder>& delivered) {
  // Compares the revision too, because a reminder that fires again keeps its pending id: with
  // (4,1) delivered, (4,2) is new. A list that only lost items has nothing new.
  return std::any_of(list.begin(), list.end(), [&](const PendingReminder& item) {
    return std::none_of(delivered.begin(), delivered.end(), [&](const PendingReminder& seen) {
      return seen.id == item.id && seen.revision == item.revision;
    });
  });
}

// How long to sleep until the nearest reminder time, within 1 ms and 5 s.
milliseconds sleep_until_next(Database& db, std::int64_t now) {
  Statement statement;
  // min() skips NULLs and gives NULL when no unpaused reminder has a time, which leads to the
  // longest sleep below.
  if (db.prepare("SELECT min(at) FROM (SELECT min(next_at) at FROM reminders WHERE paused=0 "
                 "UNION ALL SELECT min(snooze_at) FROM reminders WHERE paused=0)",
                 statement))
    return kLongestSleep;
  bool row = false;
  if (statement.step(row) || !row || statement.column_null(0)) return kLongestSleep;
  const std::int64_t wait = statement.column_int(0) - now;
  // A time 3200 ms away sleeps 3200 ms, one an hour away 5000 ms, and one already past 1 ms.
  return milliseconds(std::clamp<std::int64_t>(wait, 1, kLongestSleep.count()));
}

// Carries one task run out and records its outcome; the scheduler's next
// pass then starts the next run and delivers this one's notice.
void record_task_run(App& app, const TaskRun& run) {
  TaskOutcome outcome;
  // The failure text becomes the run's result with `answered` false, so the run ends as "failed"
  // and its notice shows the error in place of an answer.
  if (auto error = run_scheduled_task(app, run, outcome)) {
    outcome = TaskOutcome{};
    outcome.text = host_message_with_args("host.taskFailed", {{"e", *error}});
  }
  if (task_runs_stopping()) return;
  Companion* companion = app.try_state<Companion>();
  if (!companion) return;
  Database db;
  if (!open_reminders_db(companion->brain_dir, db)) {
    // Written before the status changes. The scheduler may read between the two statements, and a
    // run that already counted as done would be delivered without its action.
    if (outcome.answered && outcome.action)
      (void)run_bound(db, "INSERT OR REPLACE INTO task_actions(run,action) VALUES(?,?)",
                      [&](Statement& s) { s.bind_int(1, run.id).bind_text(2, *outcome.action); });
    (void)run_bound(db, "UPDATE task_runs SET status=?,result=? WHERE id=?", [&](Statement& s) {
      s.bind_text(1, outcome.answered ? "done" : "failed").bind_text(2, outcome.text).bind_int(3, run.id);
    });
  }
  wake_reminder_scheduler(*companion->host_context);
}

// The count drops only after the last use of `app`, so whoever waits for run threads can tear the
// application down afterwards.
void task_run_thread(App& app, const TaskRun& run) {
  record_task_run(app, run);
  task_run_ended();
}

// Starts the queued task run with the earliest due time, unless one runs.
std::optional<std::string> start_next_task_run(App& app, Database& db) {
  Statement running;
  if (auto error = db.prepare("SELECT EXISTS(SELECT 1 FROM task_runs WHERE status='running')", running)) return error;
  bool row = false;
  if (auto error = running.step(row)) return error;
  // One run at a time: the others stay queued until the running row gets another status.
  if (row && running.column_int(0) != 0) return std::nullopt;

  // Filled inside the transaction but acted on only after it succeeded, so a run whose "running"
  // mark was not stored never gets a thread.
  std::optional<TaskRun> taken;
  auto error = transaction_immediate(db, [&]() -> std::optional<std::string> {
    Statement next;
    // Pet and instruction are the copies made at queueing, while the zone is read from the
    // reminder as it is now; it is NULL when the rule has none or the reminder is gone.
    if (auto e = db.prepare("SELECT id,pet,instruction,reminder,"
                            "(SELECT json_extract(rule,'$.zone') FROM reminders WHERE id=task_runs.reminder) "
                            "FROM task_runs WHERE status='queued' ORDER BY due LIMIT 1",
                            next))
      return e;
    bool found = false;
    if (auto e = next.step(found)) return e;
    if (!found) return std::nullopt;
    TaskRun run;
    run.id = next.column_int(0);
    run.pet = next.column_text(1);
    run.instruction = next.column_text(2);
    run.reminder = next.column_int(3);
    if (!next.column_null(4)) run.zone = next.column_text(4);
    if (auto e = run_bound(db, "UPDATE task_runs SET status='running' WHERE id=?",
                           [&](Statement& s) { s.bind_int(1, run.id); }))
      return e;
    taken = std::move(run);
    return std::nullopt;
  });
  if (error) return error;
  if (!taken) return std::nullopt;
  // Counted before the thread exists; counting inside the thread would let a wait at quit miss a
  // run that is just starting.
  task_run_began();
  try {
    // The thread owns its TaskRun but only refers to `app`, which must outlive it; the count of
    // run threads is what makes that possible for a detached thread.
    std::thread([&app, run = std::move(*taken)] { task_run_thread(app, run); }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  return std::nullopt;
}

// Delivers `list` when it differs from the last delivered one; a new item
// waits while the user focuses with reminders held.
void decide_delivery(SchedulerRun& run, const std::vector<PendingReminder>& list, std::int64_t now) {
  const bool fresh = has_new_item(list, run.delivered);
  // `delivered` stays as it was, so the item is still new in the first pass after the hold ends
  // and is announced then. A list that only shrank goes out even during focus.
  if (fresh && holds_reminders(*run.app)) return;
  if (list == run.delivered) return;
  if (deliver_due_reminders(*run.app, list, fresh, now)) return;  // retried next pass
  run.delivered = list;
}

// Closing the database makes the next pass open it anew. Only the first failure in a row is logged
// and shown; a pass that gets through resets the count, so a later breakdown is reported again.
std::chrono::milliseconds failed_pass(SchedulerRun& run) {
  run.db.close();
  if (run.failed_passes == 0) {
    brain_log(logs_of(run.folder), "reminder scheduler unavailable");
    emit_all("reminder-error", host_message("host.clockDown"));
  }
  ++run.failed_passes;
  return kFailedSleep;
}

}  // namespace

// The running scheduler's handle, kept in the Companion's slot.
struct ReminderScheduler {
  std::shared_ptr<WakeChannel> channel;
  // The same object as the host context's `scheduler_wake`, through which other threads reach the
  // channel; it outlives this scheduler, so its sender must be cleared on stopping.
  std::shared_ptr<SchedulerWake> wake_slot;
  std::thread thread;

  // A scheduler nobody stopped (a companion dropped with its application)
  // still ends its thread rather than take the process down.
  ~ReminderScheduler() {
    // After an orderly stop the thread is already joined and nothing is left to do.
    if (!thread.joinable()) return;
    if (wake_slot) {
      std::lock_guard<std::mutex> hold(wake_slot->mutex);
      wake_slot->send = nullptr;
    }
    if (channel) channel->send(false);
    thread.join();
  }
};

ReadError read_value(const json& value, ReminderRef& out) {
  return RecordReader(value, "ReminderRef").required("id", out.id).required("revision", out.revision).finish();
}

ReadError check_reminder_ref_record(const json& value) {
  ReminderRef ref;
  return read_value(value, ref);
}

// The item's action is left out: it only shapes the pet's motion in deliver_due_reminders.
json pending_json(const std::vector<PendingReminder>& list) {
  json out = json::array();
  for (const PendingReminder& item : list) {
    out.push_back({{"id", item.id},
                   {"revision", item.revision},
                   {"reminder", item.reminder},
                   {"pet", item.pet},
                   {"message", item.message},
                   {"due", item.due},
                   {"missed", item.missed}});
  }
  return out;
}

std::optional<std::string> query_pending_reminders(Database& db, std::vector<PendingReminder>& out) {
  Statement statement;
  // A task's pending row is matched to its run by reminder and due time, and stays hidden while
  // that run is queued or running. Once it ended, the run's result replaces the message. Plain
  // reminders have no run and appear at once.
  if (auto error = db.prepare(
          "SELECT p.id,p.revision,r.id,r.pet,coalesce(j.result,r.message),p.due,p.missed,"
          "(SELECT action FROM task_actions WHERE run=j.id) "
          "FROM pending p JOIN reminders r ON r.id=p.reminder "
          "LEFT JOIN task_runs j ON j.reminder=r.id AND j.due=p.due "
          "WHERE j.id IS NULL OR j.status IN ('done','failed') ORDER BY p.due,r.id",
          statement))
    return error;
  std::vector<PendingReminder> list;
  for (;;) {
    bool row = false;
    if (auto error = statement.step(row)) return error;
    if (!row) break;
    PendingReminder item;
    item.id = statement.column_int(0);
    item.revision = statement.column_int(1);
    item.reminder = statement.column_int(2);
    item.pet = statement.column_text(3);
    item.message = statement.column_text(4);
    item.due = statement.column_int(5);
    item.missed = statement.column_int(6) != 0;
    if (!statement.column_null(7)) item.action = statement.column_text(7);
    list.push_back(std::move(item));
  }
  // Assigned only when every row was read, so a failure leaves the caller's list untouched.
  out = std::move(list);
  return std::nullopt;
}

std::optional<std::string> reminders_due_scan(Database& db, std::int64_t now, std::int64_t start,
                                              std::string_view zone, std::vector<PendingReminder>& out) {
  // A stored zone that differs from the machine's selects a reminder even when no time has come,
  // because its next time must be worked out again. Comparisons with a NULL time do not match.
  static constexpr std::string_view kDue =
      "paused=0 AND (next_at<=?1 OR snooze_at<=?1 OR (local_zone IS NOT NULL AND local_zone<>?2))";
  {
    // A plain read first, so that a pass with nothing due does not take the write lock that
    // transaction_immediate would.
    Statement any;
    if (auto error = db.prepare("SELECT EXISTS(SELECT 1 FROM reminders WHERE " + std::string(kDue) + ")", any))
      return error;
    any.bind_int(1, now).bind_text(2, zone);
    bool row = false;
    if (auto error = any.step(row)) return error;
    if (!row || any.column_int(0) == 0) return query_pending_reminders(db, out);
  }

  auto error = transaction_immediate(db, [&]() -> std::optional<std::string> {
    struct Due {
      std::int64_t id;
      std::string rule;
      std::optional<std::int64_t> next_at, snooze_at;
      std::optional<std::string> local_zone;
    };
    // All rows are collected and the select is finished before the loop below updates the same
    // table.
    std::vector<Due> rows;
    {
      Statement select;
      if (auto e = db.prepare("SELECT id,rule,next_at,snooze_at,local_zone FROM reminders WHERE " + std::string(kDue),
                              select))
        return e;
      select.bind_int(1, now).bind_text(2, zone);
      for (;;) {
        bool row = false;
        if (auto e = select.step(row)) return e;
        if (!row) break;
        rows.push_back({select.column_int(0), select.column_text(1), opt_int(select, 2), opt_int(select, 3),
                        select.column_null(4) ? std::nullopt : std::optional<std::string>(select.column_text(4))});
      }
    }
    for (Due& row : rows) {
      Schedule schedule;
      if (read_schedule(std::string_view(row.rule), schedule)) return stored_rule_error();
      // The new time replaces the old one before the due check, so a time computed for the former
      // zone does not fire.
      if (row.local_zone && *row.local_zone != zone) {
        std::int64_t next = 0;
        if (auto e = schedule_next_from(schedule, now, zone, next)) return e;
        row.next_at = next;
      }
      std::optional<std::int64_t> due;
      if (row.next_at && *row.next_at <= now) {
        // Kept because the next call overwrites `next_at` with the following occurrence.
        const std::int64_t fired = *row.next_at;
        if (auto e = schedule_next_after(schedule, fired, now, zone, row.next_at)) return e;
        // Yields at most one firing per reminder. With now at 10000 and `next_at` at 9000: no
        // snooze fires for 9000; a snooze at 9500 fires once, for 9500; a snooze at 20000 fires
        // nothing yet.
        if (!row.snooze_at) {
          due = fired;
        } else if (*row.snooze_at <= now) {
          due = row.snooze_at;
          row.snooze_at.reset();
        }  // a later snooze passes this occurrence over and stays
      } else if (row.snooze_at && *row.snooze_at <= now) {
        due = row.snooze_at;
        row.snooze_at.reset();
      }
      if (due) {
        // Uses the same due time and transaction as the pending row, since query_pending_reminders
        // joins the two on it; a pending row without its run would show the bare instruction as a
        // finished notice.
        if (auto e = queue_task_run(db, row.id, *due)) return e;
        // With now at 100000, a due time of 95000 is on time and 94999 is missed. Anything due
        // before this scheduler started is missed as well, however recent.
        const bool missed = *due < start || *due < now - kOnTimeMs;
        // A reminder has one pending row at most. Firing again while it is unanswered raises the
        // revision and moves the due time, and a missed mark, once set, remains.
        if (auto e = run_bound(db,
                               "INSERT INTO pending(reminder,due,missed) VALUES(?,?,?) ON CONFLICT(reminder) DO UPDATE "
                               "SET revision=revision+1,due=excluded.due,missed=max(pending.missed,excluded.missed)",
                               [&](Statement& s) { s.bind_int(1, row.id).bind_int(2, *due).bind_int(3, missed ? 1 : 0); }))
          return e;
      }
      // Rules that do not follow the machine's zone store NULL, which keeps them out of the zone
      // check. The update also runs when nothing fired; otherwise a reminder selected for its zone
      // would be selected again in each pass.
      const bool follows_zone = schedule_uses_local_zone(schedule);
      if (auto e = run_bound(db, "UPDATE reminders SET next_at=?,snooze_at=?,local_zone=? WHERE id=?", [&](Statement& s) {
            row.next_at ? s.bind_int(1, *row.next_at) : s.bind_null(1);
            row.snooze_at ? s.bind_int(2, *row.snooze_at) : s.bind_null(2);
            follows_zone ? s.bind_text(3, zone) : s.bind_null(3);
            s.bind_int(4, row.id);
          }))
        return e;
    }
    return std::nullopt;
  });
  if (error) return error;
  return query_pending_reminders(db, out);
}

std::optional<std::string> deliver_due_reminders(App& app, const std::vector<PendingReminder>& list, bool announce,
                                                 std::int64_t now) {
  // A bubble that went while hidden is made again to announce; made later,
  // its page reads what is pending when it starts.
  if (announce) {
    if (!window_visible("bubble")) {
      // Failing here sends nothing, and the caller then keeps its old `delivered` list and tries
      // again.
      if (auto error = show_bubble(app, BubbleIntent{{"mode", "reminder"}, {"at", now}}, false)) return error;
    }
    json motion = {{"kind", "reminder"}};
    // One motion serves the whole list, so the first item with an action decides it, in the list's
    // order of due time. Without a current pet or a matching action the plain reminder motion
    // remains.
    const auto acting = std::find_if(list.begin(), list.end(), [](const PendingReminder& item) { return item.action; });
    CurrentPet pet;
    State* state = app.try_state<State>();
    if (acting != list.end() && state && !current_pet_id(app, pet)) {
      if (auto answer = reminder_action(pets_dir(state->data_dir), pet.id, *acting->action)) {
        motion["action"] = answer->value("action", json(nullptr));
        motion["sleep"] = answer->value("sleep", json(nullptr));
      }
    }
    // Focus silences the motion and the voice only; the bubble still gets the list below. Of
    // several items just the first is spoken.
    if (!is_focusing(app)) {
      emit_to("pet", "companion-motion", motion);
      if (!list.empty()) speak_text(app, list.front().message);
    }
    if (const auto folder = companion_folder(app))
      brain_log(logs_of(*folder), "reminder delivery: " + std::to_string(list.size()) + " items");
  }
  // Sent for an empty list too, so that the page drops items resolved elsewhere.
  emit_to("bubble", "reminders-due", pending_json(list));
  emit_to("nesto", "reminders-changed", nullptr);
  return std::nullopt;
}

std::optional<std::string> resolve_pending(const std::filesystem::path& folder, const std::vector<ReminderRef>& refs,
                                           bool snooze, std::int64_t now, std::vector<PendingReminder>& out) {
  Database db;
  if (auto error = open_reminders_db(folder, db)) return error;
  auto error = transaction_immediate(db, [&]() -> std::optional<std::string> {
    for (const ReminderRef& ref : refs) {
      // Id and revision must both match, so a click on an old notice cannot dismiss a firing the
      // user has not seen. The first mismatch ends the whole call with an error, and so does the
      // same reference given twice, as its row is already deleted.
      Statement find;
      bool row = false;
      if (db.prepare("SELECT reminder FROM pending WHERE id=? AND revision=?", find)) return host_message("host.reminderChanged");
      find.bind_int(1, ref.id).bind_int(2, ref.revision);
      if (find.step(row) || !row) return host_message("host.reminderChanged");
      const std::int64_t reminder = find.column_int(0);
      // Only `snooze_at` is set; the regular `next_at` goes on unchanged. At 1000000 the reminder
      // returns at 1600000.
      if (snooze) {
        if (auto e = run_bound(db, "UPDATE reminders SET snooze_at=? WHERE id=?",
                               [&](Statement& s) { s.bind_int(1, now + kSnoozeMs).bind_int(2, reminder); }))
          return e;
      }
      if (auto e = run_bound(db, "DELETE FROM pending WHERE id=?", [&](Statement& s) { s.bind_int(1, ref.id); }))
        return e;
    }
    return std::nullopt;
  });
  if (error) return error;
  return query_pending_reminders(db, out);
}

std::chrono::milliseconds reminder_scheduler_pass(SchedulerRun& run) {
  // `run.clock` replaces the system clock when it is set.
  const auto clock = run.clock ? run.clock : system_now_ms;
  if (!run.db.is_open() && open_reminders_db(run.folder, run.db)) return failed_pass(run);
  // Comes before the scan, so a run queued by this pass starts in the next one.
  if (start_next_task_run(*run.app, run.db)) return failed_pass(run);
  const std::int64_t now = std::max<std::int64_t>(clock(), 0);
  std::string zone;
  if (machine_zone(zone)) return failed_pass(run);
  std::vector<PendingReminder> list;
  if (reminders_due_scan(run.db, now, run.start, zone, list)) return failed_pass(run);
  decide_delivery(run, list, now);
  run.failed_passes = 0;
  // Reads the clock again, so that the time this pass took is not added to the sleep.
  return sleep_until_next(run.db, std::max<std::int64_t>(clock(), 0));
}

namespace {

void reminder_scheduler_loop(SchedulerRun run, std::shared_ptr<WakeChannel> channel) {
  // The pass runs before the first wait, so reminders that came due while no scheduler ran are
  // handled as soon as the thread starts.
  while (channel->wait(reminder_scheduler_pass(run))) {
  }
}

// Ends the thread and waits for it; nobody can wake it once the slot's
// sender is gone.
void stop_reminder_scheduler(ReminderScheduler& scheduler) {
  {
    std::lock_guard<std::mutex> hold(scheduler.wake_slot->mutex);
    scheduler.wake_slot->send = nullptr;
  }
  scheduler.channel->send(false);
  // A pass under way is finished first, so this can block for as long as that pass takes.
  if (scheduler.thread.joinable()) scheduler.thread.join();
}

}  // namespace

void stop_reminder_scheduler(Companion& companion) {
  std::lock_guard<std::mutex> slot(companion.reminder_scheduler_mutex);
  // Moving the handle out empties the slot, so a second stop finds nothing to do.
  if (auto running = std::move(companion.reminder_scheduler)) stop_reminder_scheduler(*running);
}

std::optional<std::string> set_reminder_scheduler(Companion& companion, App& app, const CompanionSettings& settings) {
  const bool should_run = settings.enabled && settings.reminders;
  // cmd_pending_reminders reads this flag and answers with an empty list while reminders are off.
  companion.host_context->reminders_enabled = should_run;
  // Held across the stop's wait: the thread never takes it.
  std::lock_guard<std::mutex> slot(companion.reminder_scheduler_mutex);
  if (!should_run) {
    if (auto running = std::move(companion.reminder_scheduler)) stop_reminder_scheduler(*running);
    return std::nullopt;
  }
  // Already running: applying settings again neither restarts the thread nor moves its start time,
  // on which the missed mark depends.
  if (companion.reminder_scheduler) return std::nullopt;

  auto scheduler = std::make_shared<ReminderScheduler>();
  scheduler->channel = std::make_shared<WakeChannel>();
  scheduler->wake_slot = companion.host_context->scheduler_wake;
  {
    std::lock_guard<std::mutex> hold(scheduler->wake_slot->mutex);
    // Holds the channel weakly, so a sender that is still in the slot does not keep a finished
    // scheduler's channel alive; its wake then does nothing.
    scheduler->wake_slot->send = [channel = std::weak_ptr<WakeChannel>(scheduler->channel)] {
      if (auto live = channel.lock()) live->send(true);
    };
  }
  SchedulerRun run;
  run.app = &app;
  run.folder = companion.brain_dir;
  run.start = system_now_ms();
  try {
    scheduler->thread = std::thread(reminder_scheduler_loop, std::move(run), scheduler->channel);
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  companion.reminder_scheduler = std::move(scheduler);
  return std::nullopt;
}

CommandResult cmd_pending_reminders(CommandCall& call) {
  Companion& companion = call.app.state<Companion>();
  if (!companion.host_context->reminders_enabled) return CommandResult::success(json::array());
  Database db;
  std::vector<PendingReminder> list;
  if (auto error = open_reminders_db(companion.brain_dir, db)) return CommandResult::failure(std::move(*error));
  if (auto error = query_pending_reminders(db, list)) return CommandResult::failure(std::move(*error));
  return CommandResult::success(pending_json(list));
}

CommandResult cmd_resolve_reminders(CommandCall& call) {
  std::vector<ReminderRef> refs;
  if (auto error = read_value(call.value("items"), refs)) return CommandResult::failure(std::move(*error));
  Companion& companion = call.app.state<Companion>();
  // The database work runs on the pool, but get() waits for it, so the reply already carries the
  // list that remains.
  auto [error, list] = spawn_blocking([folder = companion.brain_dir, refs = std::move(refs), snooze = call.boolean("snooze")] {
                         std::vector<PendingReminder> out;
                         auto failure = resolve_pending(folder, refs, snooze, system_now_ms(), out);
                         return std::pair{std::move(failure), std::move(out)};
                       }).get();
  if (error) return CommandResult::failure(std::move(*error));
  // The next pass sees the shortened list, sends it to the windows and takes a new snooze time
  // into its sleep.
  wake_reminder_scheduler(*companion.host_context);
  return CommandResult::success(pending_json(list));
}

}  // namespace tovel
