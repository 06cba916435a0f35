#include "reminders/scheduled_tasks.hpp"

#include "brain/client.hpp"
#include "chat/history.hpp"
#include "chat/state.hpp"
#include "brain/companion.hpp"
#include "memory/document_library.hpp"
#include "tools/external.hpp"
#include "tools/external_commands.hpp"
#include "brain/host_context.hpp"
#include "pets/library.hpp"
#include "core/locale.hpp"
#include "memory/notebooks.hpp"
#include "memory/text.hpp"
#include "chat/personas.hpp"
#include "teaching/pet_actions.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "reminders/reminders.hpp"
#include "tools/card_commands.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tovel {

namespace {

struct RunThreads {
  std::mutex mutex;
  std::condition_variable idle;
  int live = 0;
  bool stopping = false;
};

RunThreads& run_threads() {
  static RunThreads threads;
  return threads;
}

// The topic bookkeeping of a run, in one transaction on the history
// connection with the reminder database attached: the turn goes to the
// task's topic, or to a new closed one that the task (and every task of the
// pet that pointed at a vanished topic) then points at.
std::optional<std::string> begin_task_turn(Database& db, const TaskRun& run, std::int64_t now, std::int64_t& turn_id,
                                           std::int64_t& topic_id) {
  return transaction_immediate(db, [&]() -> std::optional<std::string> {
    Statement origin_row;
    if (auto error = db.prepare("SELECT o.topic FROM tasks.reminders r LEFT JOIN tasks.task_origins o "
                                "ON o.reminder=r.id WHERE r.id=?",
                                origin_row))
      return error;
    origin_row.bind_int(1, run.reminder);
    bool has_row = false;
    if (auto error = origin_row.step(has_row)) return error;
    if (!has_row) return host_message("host.taskMissing");
    std::optional<std::int64_t> origin;
    if (!origin_row.column_null(0)) origin = origin_row.column_int(0);

    if (auto error = insert_task_turn(db, run.pet, run.instruction, now, origin, turn_id, topic_id)) return error;

    if (origin && *origin == topic_id) return std::nullopt;
    Statement link;
    if (origin) {
      if (auto error = db.prepare("UPDATE tasks.task_origins SET topic=? WHERE topic=? AND reminder IN "
                                  "(SELECT id FROM tasks.reminders WHERE pet=?)",
                                  link))
        return error;
      link.bind_int(1, topic_id).bind_int(2, *origin).bind_text(3, run.pet);
    } else {
      if (auto error = db.prepare("INSERT INTO tasks.task_origins(reminder,topic) VALUES(?,?)", link)) return error;
      link.bind_int(1, run.reminder).bind_int(2, topic_id);
    }
    return link.run();
  });
}

// The member `key` of an object, or nullptr.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string> build_task_params(App& app, const TaskRun& run, const Pet& pet, const TaskSwitches& switches,
                                             std::int64_t topic_id, json& params) {
  const bool memory = switches.memory;
  Companion& companion = app.state<Companion>();
  const std::filesystem::path& data_dir = app.state<State>().data_dir;

  Books books;
  if (auto failure = load_notebooks(companion.brain_dir, run.pet, books)) return failure;
  std::string personality;
  if (auto failure = load_persona(companion.brain_dir, run.pet, pet.description, personality)) return failure;
  std::string catalog;
  if (auto failure = document_catalog(companion.host_context->library_dir, catalog)) return failure;

  json servers = mcp_servers_value(external_config_snapshot(*companion.host_context).enabled);
  json catalog_tools;
  if (auto failure = enabled_catalog_tools(data_dir, catalog_tools)) return failure;
  for (json& tool : catalog_tools) servers.push_back(std::move(tool));

  params = json::object();
  params["token"] = "scheduled-" + std::to_string(run.id);
  params["scheduled"] = true;
  params["taskZone"] = run.zone && *run.zone != "local" ? json(*run.zone) : json(nullptr);
  params["topic"] = topic_id;
  params["text"] = run.instruction;
  params["webUrls"] = json::array();
  params["libraryEnabled"] = true;
  // The side-car offers the memory and reminder tools by these, as in a chat.
  params["remindersEnabled"] = switches.reminders;
  params["memoryEnabled"] = memory;
  params["mcpServers"] = std::move(servers);
  params["pet"] = {{"displayName", pet.displayName}, {"description", pet.description}, {"personality", personality}};
  params["petActions"] = json(pet_action_list_json(pet_action_list(pets_dir(data_dir), run.pet)));
  params["sections"] = {{"profile", books.profile},
                        {"user", memory ? render_user_book(books) : std::string()},
                        {"notes", memory ? render_notes_book(books) : std::string()},
                        {"catalog", catalog}};
  return std::nullopt;
}

std::optional<std::string> save_task_mode(Database& db, std::int64_t reminder, std::string_view mode) {
  if (mode != "notify" && mode != "agent") return std::string("无效任务类型");
  Statement save;
  if (auto error = db.prepare("INSERT OR REPLACE INTO task_modes VALUES(?,?)", save)) return error;
  return save.bind_int(1, reminder).bind_text(2, mode).run();
}

std::optional<std::string> queue_task_run(Database& db, std::int64_t reminder, std::int64_t due) {
  Statement queue;
  if (auto error = db.prepare("INSERT OR IGNORE INTO task_runs(reminder,due,instruction,pet,mode) "
                              "SELECT r.id,?,r.message,r.pet,m.mode FROM reminders r JOIN task_modes m "
                              "ON r.id=m.reminder WHERE r.id=? AND m.mode!='notify'",
                              queue))
    return error;
  return queue.bind_int(1, due).bind_int(2, reminder).run();
}

std::optional<std::string> fail_interrupted_task_runs(Database& db, std::string_view text) {
  Statement fail;
  if (auto error = db.prepare("UPDATE task_runs SET status='failed',result=?1 WHERE status='running'", fail))
    return error;
  return fail.bind_text(1, text).run();
}

std::optional<std::string> run_scheduled_task(App& app, const TaskRun& run, TaskOutcome& out) {
  Companion& companion = app.state<Companion>();
  const std::filesystem::path& brain_dir = companion.brain_dir;

  Pet pet;
  if (auto failure = load_pet_localized(app.state<State>().data_dir, run.pet, pet)) return failure;

  const std::string token = "scheduled-" + std::to_string(run.id);
  std::optional<TokenRegistration> registration;
  if (auto failure = host_token_register(companion.host_context, token, run.pet, registration)) return failure;

  const CompanionSettings settings = companion_settings_snapshot(app);
  const TaskSwitches switches{settings.memory, settings.reminders};
  const std::int64_t now = chat_now_ms();

  std::int64_t turn_id = 0;
  std::int64_t topic_id = 0;
  {
    Database db;
    if (auto failure = open_history_with_tasks(brain_dir, db)) return failure;
    if (auto failure = begin_task_turn(db, run, now, turn_id, topic_id)) return failure;
  }
  if (auto failure = host_token_attach_turn(*companion.host_context, token, turn_id)) return failure;

  // From here on a failure is the run's answer.
  BrainResult reply;
  json params;
  BrainClient brain;
  if (auto failure = build_task_params(app, run, pet, switches, topic_id, params)) {
    reply = BrainResult::failure(*failure);
  } else if (auto disabled = companion_brain(companion, brain)) {
    reply = BrainResult::failure(*disabled);
  } else {
    reply = brain_request(brain, "chat", std::move(params));
  }

  TaskOutcome outcome;
  const json* sources = nullptr;
  const json* steps = nullptr;
  if (!reply.ok) {
    outcome.text = host_message_with_args("host.taskFailed", {{"e", reply.error}});
  } else {
    const json* text = member(reply.value, "text");
    outcome.answered = text && text->is_string() && !trim_white_space(text->get<std::string>()).empty();
    outcome.text = outcome.answered ? text->get<std::string>() : host_message("host.taskNoResult");
    sources = member(reply.value, "sources");
    steps = member(reply.value, "steps");
    const json* action = member(reply.value, "petAction");
    if (const json* name = action ? member(*action, "action") : nullptr; name && name->is_string())
      outcome.action = name->get<std::string>();
  }

  // The program is quitting: the reply is most likely the side-car going
  // away, and the run stays "running" for the next start to report.
  if (task_runs_stopping()) return std::nullopt;
  if (auto failure = save_turn_answer(brain_dir, turn_id, outcome.text, sources, steps)) return failure->text;
  emit_all("chat-updated", nullptr);
  out = std::move(outcome);
  return std::nullopt;
}

void task_run_began() {
  RunThreads& threads = run_threads();
  std::lock_guard hold(threads.mutex);
  ++threads.live;
}

void task_run_ended() {
  RunThreads& threads = run_threads();
  {
    std::lock_guard hold(threads.mutex);
    --threads.live;
  }
  threads.idle.notify_all();
}

void stop_task_runs() {
  RunThreads& threads = run_threads();
  std::lock_guard hold(threads.mutex);
  threads.stopping = true;
}

void allow_task_runs() {
  RunThreads& threads = run_threads();
  std::lock_guard hold(threads.mutex);
  threads.stopping = false;
}

bool task_runs_stopping() {
  RunThreads& threads = run_threads();
  std::lock_guard hold(threads.mutex);
  return threads.stopping;
}

void wait_task_runs(std::chrono::milliseconds limit) {
  RunThreads& threads = run_threads();
  std::unique_lock hold(threads.mutex);
  threads.idle.wait_for(hold, limit, [&] { return threads.live == 0; });
}

std::optional<std::string> prepare_reminders_db(const std::filesystem::path& brain_dir) {
  Database reminders;
  if (auto error = open_reminders_db(brain_dir, reminders)) return error;
  return reminders.exec("UPDATE task_modes SET mode='agent' WHERE mode='research'");
}

std::optional<std::string> fail_interrupted_runs_at_start(const std::filesystem::path& brain_dir) {
  Database reminders;
  if (auto error = open_reminders_db(brain_dir, reminders)) return error;
  return fail_interrupted_task_runs(reminders, host_message("host.taskInterrupted"));
}

}  // namespace tovel
