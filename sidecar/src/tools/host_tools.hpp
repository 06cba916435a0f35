// The tools backed by the host's own data: memory, past chats, reminders and
// scheduled tasks, to-dos, the focus timer and the document library. Each
// call is one host request carrying the conversation's token; the host's
// refusal goes back to the model as it stands.
#pragma once

#include "tools/toolbox.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace sidecar::tools {

void add_memory_tool(Toolbox& box, std::string_view locale);
void add_history_tool(Toolbox& box, std::string_view locale);
void add_reminder_tools(Toolbox& box, std::string_view locale);
void add_todo_tools(Toolbox& box, std::string_view locale);
void add_library_tools(Toolbox& box, std::string_view locale);

// A time rule as the host reads it: only the members of its kind, nulls and
// strays left out, whole numbers written as integers. Anything that is not
// a rule object is returned unchanged for the host to refuse.
nlohmann::json schedule_for_host(const nlohmann::json& schedule);

}  // namespace sidecar::tools
