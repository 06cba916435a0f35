// Reminders in task mode: the mode of a reminder, the queue of its runs, and
// one run carried out as an assistant turn in the task's chat topic.
#pragma once

#include "core/app_runtime.hpp"
#include "core/database.hpp"
#include "pets/pet.hpp"

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

// A run taken from the queue, handed to the thread that carries it out.
struct TaskRun {
  std::int64_t id = 0;
  std::string pet;          // copied when the run was queued
  std::string instruction;  // the reminder's message, copied when queued
  std::int64_t reminder = 0;
  std::optional<std::string> zone;  // the rule's `zone`, when it has one
};

// What a carried-out run reports: its result text, whether the side-car
// gave a real answer, and the pet action that answer chose.
struct TaskOutcome {
  std::string text;
  bool answered = false;
  std::optional<std::string> action;
};

// "agent" or "notify"; anything else fails with "无效任务类型". Runs inside
// the caller's transaction.
std::optional<std::string> save_task_mode(Database& db, std::int64_t reminder, std::string_view mode);

// Queues a run of a task for its firing at `due`, copying its message, pet
// and mode as they are now. Plain reminders get none; a second queueing of
// the same firing does nothing.
std::optional<std::string> queue_task_run(Database& db, std::int64_t reminder, std::int64_t due);

// The assistant's switches a run is carried out under.
struct TaskSwitches {
  bool memory = false;
  bool reminders = false;
};

// The side-car's "chat" parameters of a run whose turn went to `topic_id`.
// The first failure is returned.
std::optional<std::string> build_task_params(App& app, const TaskRun& run, const Pet& pet, const TaskSwitches& switches,
                                             std::int64_t topic_id, json& params);

// Carries one run out through the side-car, on the calling thread (never
// the main thread). A failure before the turn exists, while recording it on
// the token, or while storing the answer is returned; a failure of the
// request itself becomes the outcome's text and the turn's answer.
std::optional<std::string> run_scheduled_task(App& app, const TaskRun& run, TaskOutcome& out);

// Marks every run still "running" (the process ended under it) as failed
// with `text`. For start-up, before any run can start.
std::optional<std::string> fail_interrupted_task_runs(Database& db, std::string_view text);

// The companion's load, before its settings are read: creates the reminder
// database in `brain_dir` on the first run and retires the old "research"
// task mode.
std::optional<std::string> prepare_reminders_db(const std::filesystem::path& brain_dir);
// The companion's load, once the interface language is applied: the runs an
// earlier process left running fail in that language. The scheduler has
// not started yet, so none is really running.
std::optional<std::string> fail_interrupted_runs_at_start(const std::filesystem::path& brain_dir);

// Run threads and the end of the program. A run still waiting for its
// answer at quit records nothing, so that the next start reports it as
// interrupted; the program waits for run threads before it is torn down.
// Counts a run thread in before it starts and out when it is done.
void task_run_began();
void task_run_ended();
// From now on finished runs record nothing; until allow_task_runs, which a
// new application in the same process (a test) calls.
void stop_task_runs();
void allow_task_runs();
bool task_runs_stopping();
// Waits until no run thread is left, at most `limit`.
void wait_task_runs(std::chrono::milliseconds limit);

}  // namespace tovel
