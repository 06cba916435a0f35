#include "todos/plan.hpp"

#include "brain/client.hpp"
#include "brain/companion.hpp"
#include "core/json_io.hpp"
#include "core/locale.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"

#include <array>

namespace tovel {

namespace {

constexpr std::size_t kPromptScalars = 4000;
constexpr std::size_t kMostDrafts = 8;
constexpr std::size_t kLongestTitle = 200;

// A draft as the user may keep it, or none when its title cannot be one.
std::optional<TodoDraft> cleaned(const TodoDraft& given) {
  TodoDraft draft;
  for (std::string_view piece : split_white_space(given.title)) {
    if (!draft.title.empty()) draft.title += ' ';
    draft.title += piece;
  }
  if (draft.title.empty() || scalar_count(draft.title) > kLongestTitle) return std::nullopt;
  if (given.day) {
    // A day the assistant wrote with one digit stays as written.
    std::string day = trim_white_space(*given.day);
    if (parse_todo_day(day)) draft.day = std::move(day);
  }
  if (given.time) {
    if (const auto minutes = parse_todo_time(trim_white_space(*given.time))) draft.time = format_todo_time(*minutes);
  }
  if (given.note) {
    std::string note = trim_white_space(*given.note);
    if (!note.empty()) draft.note = std::move(note);
  }
  return draft;
}

}  // namespace

ReadError read_value(const json& value, TodoDraft& out) {
  return RecordReader(value, "Draft")
      .field("title", out.title)
      .field("day", out.day)
      .field("time", out.time)
      .field("note", out.note)
      .finish();
}

std::string todo_plan_prompt(std::string_view text, TodoDay today) {
  static constexpr std::array<const char*, 7> kWeekdays{"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
  const std::string trimmed = trim_white_space(text);
  const unsigned weekday = std::chrono::weekday(today).iso_encoding();
  return "今天：" + format_todo_day(today) + " " + kWeekdays[weekday - 1] + "\n" +
         std::string(first_scalars(trimmed, kPromptScalars));
}

std::vector<TodoDraft> parse_todo_drafts(std::string_view answer) {
  const std::size_t open = answer.find('[');
  const std::size_t close = answer.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  json value;
  std::vector<TodoDraft> read;
  if (parse_json(answer.substr(open, close - open + 1), value) || tovel::read_value(value, read)) return {};
  std::vector<TodoDraft> kept;
  for (const TodoDraft& given : read) {
    if (auto draft = cleaned(given)) kept.push_back(std::move(*draft));
    if (kept.size() == kMostDrafts) break;
  }
  return kept;
}

json todo_draft_json(const TodoDraft& draft) {
  json out{{"title", draft.title}};
  if (draft.day) out["day"] = *draft.day;
  if (draft.time) out["time"] = *draft.time;
  if (draft.note) out["note"] = *draft.note;
  return out;
}

CommandResult cmd_todo_plan(CommandCall& call) {
  const std::string mode = call.str("mode");
  if (mode != "split" && mode != "break") return CommandResult::failure(host_message("host.todoMissing"));
  Companion* companion = call.app.try_state<Companion>();
  BrainClient brain;
  if (!companion) return CommandResult::failure("disabled");
  if (auto failure = companion_brain(*companion, brain)) return CommandResult::failure(*failure);
  json params{{"text", todo_plan_prompt(call.str("text"), todo_now().today)},
              {"action", mode == "split" ? "todo-split" : "todo-break"}};
  // The side-car may take long: it waits on the blocking pool, not a worker.
  const BrainResult reply =
      spawn_blocking([brain, params = std::move(params)]() mutable { return brain_request(brain, "translate", params); })
          .get();
  if (!reply.ok) return CommandResult::failure(reply.error);
  const json* text = reply.value.is_object() && reply.value.contains("text") ? &reply.value["text"] : nullptr;
  json list = json::array();
  if (text && text->is_string())
    for (const TodoDraft& draft : parse_todo_drafts(text->get_ref<const std::string&>()))
      list.push_back(todo_draft_json(draft));
  return CommandResult::success(std::move(list));
}

}  // namespace tovel
