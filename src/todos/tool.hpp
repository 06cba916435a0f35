// The assistant's hand on the to-do list: the side-car's host.todo request
// lists, adds, changes, completes and removes to-dos through the store, and
// sees each to-do in a shorter form than the pages do.
#pragma once

#include "core/app_runtime.hpp"
#include "todos/todos.hpp"

#include <optional>
#include <string>

namespace tovel {

// The side-car's form of a to-do: no completion time and no due flag.
json todo_tool_item(const TodoItem& item);

// Carries out params.action ("list", "add", "update", "complete" or
// "remove") on the to-do store of `app`; the answer goes to `out`. Fails
// with the tool's fixed texts for a bad action or id, with the store's
// messages for a bad title, day, time or repeat, and with SQLite's text.
std::optional<std::string> todo_tool(App& app, const json& params, json& out);

}  // namespace tovel
