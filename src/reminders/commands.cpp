#include "reminders/commands.hpp"

#include "core/app_runtime.hpp"
#include "chat/history.hpp"
#include "chat/state.hpp"
#include "brain/companion.hpp"
#include "core/locale.hpp"
#include "reminders/reminders.hpp"
#include "core/task_pool.hpp"

#include <chrono>
#include <limits>
#include <utility>

namespace tovel {

namespace {

// Milliseconds since the Unix epoch; 0 before 1970.
std::int64_t now_ms() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since.count() < 0 ? 0 : since.count();
}

std::optional<std::string> page_pet(App& app, std::string& out) {
  CurrentPet pet;
  if (auto error = current_pet_id(app, pet)) return error;
  out = std::move(pet.id);
  return std::nullopt;
}

// A member that is a JSON string, else none.
std::optional<std::string_view> text_member(const json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  const auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_ref<const std::string&>());
}

// A member that is a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> id_member(const json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto found = params.find("id");
  if (found == params.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string_view> opt_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

ReadError check_schedule_record(const json& value) {
  Schedule schedule;
  return read_schedule(value, schedule);
}

CommandResult cmd_list_reminders(CommandCall& call) {
  std::string pet;
  if (auto error = page_pet(call.app, pet)) return CommandResult::failure(std::move(*error));
  const std::filesystem::path folder = call.app.state<Companion>().brain_dir;
  auto [error, rows] = spawn_blocking([folder] {
                         json out;
                         auto failure = query_reminders(folder, out);
                         return std::pair{std::move(failure), std::move(out)};
                       }).get();
  if (error) return CommandResult::failure(std::move(*error));
  return CommandResult::success(std::move(rows));
}

CommandResult cmd_edit_reminder(CommandCall& call) {
  const std::int64_t now = now_ms();
  std::optional<Schedule> schedule;
  if (const json& value = call.value("schedule"); !value.is_null()) {
    Schedule read;
    if (auto error = read_schedule(value, read)) return CommandResult::failure(std::move(*error));
    schedule = std::move(read);
  }
  const std::string message = call.str("message");
  const std::string mode = call.str("mode");
  const std::optional<std::string> name = call.opt_str("name");
  Companion& companion = call.app.state<Companion>();
  if (auto error = reminder_edit(companion.brain_dir, call.i64("id"), message, mode, schedule, now, opt_view(name)))
    return CommandResult::failure(std::move(*error));
  wake_reminder_scheduler(*companion.host_context);
  emit_all("reminders-changed", nullptr);
  return CommandResult::success(nullptr);
}

CommandResult cmd_manage_reminder(CommandCall& call) {
  std::string pet;
  if (auto error = page_pet(call.app, pet)) return CommandResult::failure(std::move(*error));
  if (call.str("petId") != pet) return CommandResult::failure(host_message("host.petSwitchedShort"));
  Companion& companion = call.app.state<Companion>();
  auto error = spawn_blocking([folder = companion.brain_dir, id = call.i64("id"), action = call.str("action")] {
                 return reminder_manage(folder, id, action, now_ms());
               }).get();
  if (error) return CommandResult::failure(std::move(*error));
  wake_reminder_scheduler(*companion.host_context);
  return CommandResult::success(nullptr);
}

BrainResult host_reminder_create(HostContext& context, const json& params, std::string_view token,
                                 const TokenEntry& conversation) {
  Schedule schedule;
  const json* given = nullptr;
  if (params.is_object())
    if (const auto found = params.find("schedule"); found != params.end()) given = &*found;
  if (read_schedule(given ? *given : json(nullptr), schedule)) return BrainResult::failure("提醒时间规则无效");
  const std::optional<std::string_view> call_id = text_member(params, "callId");
  if (!call_id) return BrainResult::failure("缺少调用编号");
  const std::optional<std::string_view> message = text_member(params, "message");
  if (!message) return BrainResult::failure("缺少提醒内容");
  const std::int64_t now = chat_now_ms();
  const std::string_view mode = text_member(params, "mode").value_or("agent");

  std::optional<std::int64_t> topic;
  if (conversation.turn_id) {
    std::int64_t found = 0;
    std::string note;
    if (auto failure = turn_topic_and_note(context.brain_dir, *conversation.turn_id, found, note))
      return BrainResult::failure(std::move(failure->text));
    topic = found;
  }
  const std::string request_key = std::string(token) + ":" + std::string(*call_id);
  json answer;
  if (auto error = reminder_create(context.brain_dir, conversation.pet_id, *message, schedule, request_key, now, mode,
                                   topic, text_member(params, "name"), answer))
    return BrainResult::failure(std::move(*error));
  wake_reminder_scheduler(context);
  return BrainResult::success(std::move(answer));
}

BrainResult host_reminder_list(HostContext& context) {
  json rows;
  if (auto error = query_reminders(context.brain_dir, rows)) return BrainResult::failure(std::move(*error));
  return BrainResult::success(std::move(rows));
}

BrainResult host_reminder_edit(HostContext& context, const json& params) {
  std::optional<Schedule> schedule;
  if (params.is_object())
    if (const auto found = params.find("schedule"); found != params.end()) {
      Schedule read;
      if (read_schedule(*found, read)) return BrainResult::failure("时间规则无效");
      schedule = std::move(read);
    }
  const std::optional<std::int64_t> id = id_member(params);
  if (!id) return BrainResult::failure("需要任务编号");
  if (auto error = reminder_edit(context.brain_dir, *id, text_member(params, "message"), text_member(params, "mode"),
                                 schedule, chat_now_ms(), text_member(params, "name")))
    return BrainResult::failure(std::move(*error));
  wake_reminder_scheduler(context);
  return BrainResult::success(json{{"updated", true}});
}

BrainResult host_reminder_manage(HostContext& context, const json& params) {
  const std::optional<std::int64_t> id = id_member(params);
  if (!id) return BrainResult::failure("提醒编号无效");
  const std::optional<std::string_view> action = text_member(params, "action");
  if (!action || (*action != "run" && *action != "pause" && *action != "resume" && *action != "delete" &&
                  *action != "remove"))
    return BrainResult::failure("未知任务操作");
  const std::string_view operation = *action == "remove" ? std::string_view("delete") : *action;
  if (auto error = reminder_manage(context.brain_dir, *id, operation, chat_now_ms()))
    return BrainResult::failure(std::move(*error));
  wake_reminder_scheduler(context);
  return BrainResult::success(json{{"id", *id}, {"action", *action}, {"ok", true}});
}

}  // namespace tovel
