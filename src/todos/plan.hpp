// Planning with the assistant: a pasted text split into to-do drafts, or
// one to-do broken into smaller steps. Nothing is stored here; the page
// adds the drafts the user keeps.
#pragma once

#include "core/command.hpp"
#include "core/json_io.hpp"
#include "todos/days.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

struct TodoDraft {
  std::string title;
  std::optional<std::string> day, time, note;
};

// Every key optional, other keys ignored, null for an absent value.
ReadError read_value(const json& value, TodoDraft& out);

// The first line names today with its weekday, in Chinese whatever the
// interface language; then at most 4000 characters of the trimmed text.
std::string todo_plan_prompt(std::string_view text, TodoDay today);

// The one JSON array between the answer's first "[" and its last "]", read
// strictly; cleaned drafts, at most 8. Anything else gives none.
std::vector<TodoDraft> parse_todo_drafts(std::string_view answer);

json todo_draft_json(const TodoDraft& draft);

CommandResult cmd_todo_plan(CommandCall& call);

}  // namespace tovel
