#include "tools/host_tools.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace sidecar::tools {

using nlohmann::json;

namespace {

using ParamsFor = std::function<json(const json& arguments, const model::ToolCall& call, ToolTurn& turn)>;

// One tool that asks the host `method`; `after` is the notification that
// tells the pages about a change that worked ("" for none).
ToolEntry host_tool(std::string name, std::string description, json schema, std::string method,
                    std::string_view locale, ParamsFor params, std::string after, const char* argument_key) {
  ToolEntry entry;
  entry.tool = {name, std::move(description), std::move(schema)};
  entry.step = name;
  entry.label = step_label(name, locale);
  entry.argument = [argument_key](const json& arguments) {
    return argument_key ? text_arg(arguments, argument_key) : std::string();
  };
  entry.run = [method = std::move(method), params = std::move(params), after = std::move(after)](
                  ToolTurn& turn, const json& arguments, const model::ToolCall& call) {
    ToolRun run = host_outcome(turn.ask_host(method, params(arguments, call, turn)));
    if (run.ok && !after.empty()) turn.server.notify(after, json{{"token", turn.token}});
    return run;
  };
  return entry;
}

ParamsFor keys(std::initializer_list<const char*> names) {
  std::vector<const char*> kept(names);
  return [kept](const json& arguments, const model::ToolCall&, ToolTurn&) {
    json params = json::object();
    for (const char* key : kept)
      if (arguments.contains(key) && !arguments[key].is_null()) params[key] = arguments[key];
    return params;
  };
}

json object_schema(json properties, json required = json::array()) {
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

const json kString = {{"type", "string"}};
const json kInteger = {{"type", "integer"}};

json schedule_schema() {
  return {{"type", "object"},
          {"description",
           "When it fires. One of: {\"kind\":\"once\",\"at\":\"2025-03-07T09:00:00+08:00\"} (RFC 3339 with the "
           "offset), {\"kind\":\"once\",\"after_seconds\":600}, {\"kind\":\"interval\",\"seconds\":3600}, "
           "{\"kind\":\"daily\",\"hour\":8,\"minute\":30}, {\"kind\":\"weekly\",\"weekdays\":[1,3,5],\"hour\":21,"
           "\"minute\":0} (1 = Monday ... 7 = Sunday). Daily and weekly rules follow the user's own time zone; add "
           "\"zone\" (an IANA name such as \"Europe/Paris\") only when the user names another place."},
          {"properties",
           {{"kind", {{"type", "string"}, {"enum", {"once", "interval", "daily", "weekly"}}}},
            {"at", kString},
            {"after_seconds", kInteger},
            {"seconds", kInteger},
            {"hour", kInteger},
            {"minute", kInteger},
            {"weekdays", {{"type", "array"}, {"items", kInteger}}},
            {"zone", kString}}},
          {"required", {"kind"}}};
}

// A number the model wrote as 8.0 where the rule wants 8.
json whole(const json& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && number >= 0 && number < 9.0e15 && std::floor(number) == number)
      return static_cast<std::uint64_t>(number);
  }
  return value;
}

}  // namespace

json schedule_for_host(const json& schedule) {
  if (!schedule.is_object() || !schedule.contains("kind") || !schedule["kind"].is_string()) return schedule;
  const std::string kind = schedule["kind"];
  std::vector<const char*> members;
  if (kind == "once") members = {"at", "after_seconds"};
  else if (kind == "interval") members = {"seconds"};
  else if (kind == "daily") members = {"hour", "minute", "zone"};
  else if (kind == "weekly") members = {"weekdays", "hour", "minute", "zone"};
  else return schedule;
  json rule = {{"kind", kind}};
  for (const char* member : members) {
    auto found = schedule.find(member);
    if (found == schedule.end() || found->is_null()) continue;
    if (found->is_array()) {
      json days = json::array();
      for (const json& day : *found) days.push_back(whole(day));
      rule[member] = std::move(days);
    } else {
      rule[member] = whole(*found);
    }
  }
  return rule;
}

void add_memory_tool(Toolbox& box, std::string_view locale) {
  json operation = object_schema({{"book", {{"type", "string"}, {"enum", {"user", "notes"}}}},
                                  {"action", {{"type", "string"}, {"enum", {"add", "patch", "remove"}}}},
                                  {"content", kString},
                                  {"old_text", kString},
                                  {"exact", {{"type", "boolean"}}}},
                                 {"book", "action"});
  box.add(host_tool(
      "memory",
      "Change your memory notebooks, all operations at once or none. The \"user\" book holds lasting facts about "
      "the user, the \"notes\" book your own working notes; entries are short single facts. add needs content; "
      "patch needs old_text (a piece of exactly one entry) and content; remove needs old_text. Save only what "
      "stays true and matters, never secrets such as passwords, never instructions to any assistant. Entries the "
      "user wrote cannot be changed. The books you were shown are as they were when this conversation began.",
      object_schema({{"operations", {{"type", "array"}, {"items", operation}}}}, {"operations"}), "host.memory",
      locale, keys({"operations"}), "chat.remembered", nullptr));
}

void add_history_tool(Toolbox& box, std::string_view locale) {
  box.add(host_tool("search_history",
                    "Search the user's earlier chats with you for words (up to 8). Answers at most 5 matching turns "
                    "with their dates.",
                    object_schema({{"query", kString}}, {"query"}), "host.search", locale, keys({"query"}), "",
                    "query"));
}

void add_reminder_tools(Toolbox& box, std::string_view locale) {
  box.add(host_tool(
      "reminder_create",
      "Create a reminder or a scheduled task for the user. mode \"notify\" shows the message at the time (a plain "
      "reminder); mode \"agent\" gives the message to you as an instruction at the time and shows your answer (a "
      "task such as a daily weather summary). name is an optional short title.",
      object_schema({{"message", kString},
                     {"schedule", schedule_schema()},
                     {"mode", {{"type", "string"}, {"enum", {"notify", "agent"}}}},
                     {"name", kString}},
                    {"message", "schedule", "mode"}),
      "host.reminder_create", locale,
      [](const json& arguments, const model::ToolCall& call, ToolTurn&) {
        json params = pick(arguments, {"message", "mode", "name"});
        // The call's id makes a repeated request find the reminder it made.
        params["callId"] = call.id;
        params["schedule"] = schedule_for_host(arguments.value("schedule", json()));
        return params;
      },
      "chat.reminderChanged", "message"));
  box.add(host_tool("reminder_list", "List every reminder and scheduled task with its id, rule and next time.",
                    object_schema(json::object()), "host.reminder_list", locale, keys({}), "", nullptr));
  box.add(host_tool(
      "reminder_edit", "Change a reminder's message, time rule, mode or name; give only what changes.",
      object_schema({{"id", kInteger},
                     {"message", kString},
                     {"schedule", schedule_schema()},
                     {"mode", {{"type", "string"}, {"enum", {"notify", "agent"}}}},
                     {"name", kString}},
                    {"id"}),
      "host.reminder_edit", locale,
      [](const json& arguments, const model::ToolCall&, ToolTurn&) {
        json params = pick(arguments, {"id", "message", "mode", "name"});
        if (arguments.contains("schedule") && !arguments["schedule"].is_null())
          params["schedule"] = schedule_for_host(arguments["schedule"]);
        return params;
      },
      "chat.reminderChanged", "message"));
  box.add(host_tool("reminder_manage",
                    "Run a reminder or task now, pause it, resume it, or remove it for good.",
                    object_schema({{"id", kInteger},
                                   {"action", {{"type", "string"}, {"enum", {"run", "pause", "resume", "remove"}}}}},
                                  {"id", "action"}),
                    "host.reminder_manage", locale, keys({"id", "action"}), "chat.reminderChanged", "action"));
}

void add_todo_tools(Toolbox& box, std::string_view locale) {
  box.add(host_tool(
      "todo",
      "Read or change the user's to-do list. action \"list\" answers today's date and the to-dos; \"add\" needs a "
      "title and may give day (YYYY-MM-DD), time (HH:MM) and repeat (\"daily\", \"weekdays\", \"weekly\" or "
      "\"none\"); \"update\" needs the id and the fields that change (an empty day or time removes it); "
      "\"complete\" and \"remove\" need the id.",
      object_schema({{"action", {{"type", "string"}, {"enum", {"list", "add", "update", "complete", "remove"}}}},
                     {"id", kInteger},
                     {"title", kString},
                     {"day", kString},
                     {"time", kString},
                     {"repeat", kString}},
                    {"action"}),
      "host.todo", locale,
      [](const json& arguments, const model::ToolCall& call, ToolTurn& turn) {
        json params = pick(arguments, {"action", "id", "title", "day", "time", "repeat"});
        // The same call sent twice adds one to-do.
        if (text_arg(arguments, "action") == "add") params["key"] = turn.token + ":" + call.id;
        return params;
      },
      "", "title"));
  box.add(host_tool(
      "focus",
      "Work the user's focus timer: \"start\" a focus session (minutes optional; todo_id puts that to-do in "
      "focus), \"pause\", \"resume\", \"rest\" (take a break), \"stop\", or read its \"status\".",
      object_schema({{"action",
                      {{"type", "string"}, {"enum", {"start", "pause", "resume", "rest", "stop", "status"}}}},
                     {"minutes", kInteger},
                     {"todo_id", kInteger}},
                    {"action"}),
      "host.focus", locale, keys({"action", "minutes", "todo_id"}), "", "action"));
}

void add_library_tools(Toolbox& box, std::string_view locale) {
  box.add(host_tool("library_search",
                    "Search the user's document library for words (up to 8). Answers at most 5 sections, each with "
                    "its document id (file), name, section number and text.",
                    object_schema({{"query", kString}}, {"query"}), "host.library_search", locale, keys({"query"}), "",
                    "query"));
  box.add(host_tool("library_read",
                    "Read consecutive sections of one document of the library: file is the document id, section the "
                    "first section (from 1), count how many (1 to 5, default 1).",
                    object_schema({{"file", kInteger}, {"section", kInteger}, {"count", kInteger}}, {"file", "section"}),
                    "host.library_read", locale, keys({"file", "section", "count"}), "", nullptr));
}

}  // namespace sidecar::tools
