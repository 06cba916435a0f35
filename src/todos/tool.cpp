#include "todos/tool.hpp"

#include "todos/due.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tovel {

namespace {

using Error = std::optional<std::string>;

const json* param_member(const json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  const auto found = params.find(key);
  return found == params.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const json& params, const char* key) {
  const json* value = param_member(params, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Unlike the pages, the model may send a field of the wrong type: it then
// counts as not given rather than as an error.
TodoFields todo_tool_fields(const json& params) {
  TodoFields fields;
  fields.title = text_member(params, "title");
  fields.day = text_member(params, "day");
  fields.time = text_member(params, "time");
  fields.repeat = text_member(params, "repeat");
  return fields;
}

// The to-do's id: a JSON integer (3.0 is not one).
Error todo_tool_id(const json& params, std::int64_t& out) {
  const json* value = param_member(params, "id");
  if (!value || read_value(*value, out)) return std::string("需要待办编号");
  return std::nullopt;
}

}  // namespace

json todo_tool_item(const TodoItem& item) {
  json out = json(todo_item_json(item));
  out.erase("doneAt");
  out.erase("due");
  out["done"] = item.doneAt.has_value();
  return out;
}

std::optional<std::string> todo_tool(App& app, const json& params, json& out) {
  Database db;
  if (Error error = open_todo_store(app, db)) return error;
  const TodoClock clock = todo_now();

  const std::optional<std::string> action = text_member(params, "action");
  constexpr std::array<std::string_view, 5> kActions{"add", "list", "update", "remove", "complete"};
  if (!action || std::find(kActions.begin(), kActions.end(), *action) == kActions.end())
    return std::string("未知待办操作");

  if (*action == "list") {
    // Reading moves repeating to-dos on, but tells nobody: nothing the user
    // sees has changed meaning.
    if (Error error = roll_repeating_todos(db, clock)) return error;
    std::vector<TodoItem> items;
    if (Error error = query_todos(db, clock.today, items)) return error;
    json list = json::array();
    for (const TodoItem& item : items) list.push_back(todo_tool_item(item));
    out = json{{"today", format_todo_day(clock.today)}, {"todos", std::move(list)}};
    return std::nullopt;
  }

  TodoItem item;
  if (*action == "add") {
    // The request key makes a call that the side-car repeats add one to-do.
    if (Error error = insert_todo(db, todo_tool_fields(params), "brain", text_member(params, "key"), clock, item))
      return error;
    out = todo_tool_item(item);
  } else {
    std::int64_t id = 0;
    if (Error error = todo_tool_id(params, id)) return error;
    if (*action == "update") {
      if (Error error = update_todo_row(db, id, todo_tool_fields(params), clock, item)) return error;
      out = todo_tool_item(item);
    } else if (*action == "remove") {
      if (Error error = delete_todo(db, id)) return error;
      out = json{{"removed", true}};
    } else {
      if (Error error = complete_todo_row(db, id, clock, item)) return error;
      emit_todo_done();
      // A repeating to-do moves on to its next day instead of being done.
      out = json{{"todo", todo_tool_item(item)}, {"advanced", !item.doneAt.has_value()}};
    }
  }
  emit_todos_changed(app);
  return std::nullopt;
}

}  // namespace tovel
