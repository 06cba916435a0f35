// The to-do in focus: which to-do a focus session is spent on, the short
// list a session can be started on, and what each ended session leaves
// behind (a row of time spent, and a tomato for a finished one).
#pragma once

#include "brain/client.hpp"
#include "core/command.hpp"
#include "core/database.hpp"
#include "todos/todos.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel {

// The to-do in focus, or none (no row, or its to-do was deleted).
std::optional<std::string> focused_todo_id(Database& db, TodoDay today, std::optional<TodoItem>& out);
std::optional<std::string> save_focus_on(Database& db, std::optional<std::int64_t> id);
// Today's to-dos with the open to-do in focus first, at most three.
std::optional<std::string> focus_candidates(Database& db, const TodoClock& clock, std::vector<TodoItem>& out);
// One row per ended session, keyed by its start; nothing without a to-do in focus.
std::optional<std::string> log_focus_spent(Database& db, std::int64_t at);
std::optional<std::string> add_focus_tomato(Database& db);
// (at, title) of the sessions from `from` on, oldest first.
std::optional<std::string> query_spent(Database& db, std::int64_t from,
                                       std::vector<std::pair<std::int64_t, std::string>>& out);

// Puts the to-do in focus (a done one too), or clears the focus with none;
// host.todoMissing for an id that names no to-do.
std::optional<std::string> todo_focus_set(App& app, std::optional<std::int64_t> id);

// The assistant's timer request {action, minutes, todo_id}: a session
// started on a to-do puts that to-do in focus first, and one that cannot be
// put in focus starts nothing; then the focus timer's tool does the action.
BrainResult host_focus_request(App& app, const json& params);

// What one focus-changed payload leaves in the store of `folder`: a spent
// row for an ended session, a tomato for a finished one.
void on_focus_moment(const std::filesystem::path& folder, std::string_view payload_text);
// Hands every change of the focus timer to on_focus_moment, off the thread
// that made the change.
void link_todos_to_focus(App& app, const std::filesystem::path& folder);

CommandResult cmd_todo_focus_set(CommandCall& call);
CommandResult cmd_todo_focus(CommandCall& call);
CommandResult cmd_todo_focus_state(CommandCall& call);
CommandResult cmd_todo_spent(CommandCall& call);
// The pet menu's start while the timer is idle: a pick in the bubble when
// there is a to-do to pick, else a plain session.
CommandResult cmd_todo_start_from_menu(CommandCall& call);

}  // namespace tovel
