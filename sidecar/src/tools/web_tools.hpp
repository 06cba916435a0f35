// The web tools: a search through the service the user chose, counted
// against the day's allowance, and the web reader, which reads a page only
// after the user allowed it.
#pragma once

#include "tools/toolbox.hpp"

#include <string_view>

namespace sidecar::tools {

// The name under which the user allows the web reader to read an address.
inline constexpr std::string_view kWebReaderName = "网页读取";

void add_web_search_tool(Toolbox& box, std::string_view locale);
void add_web_read_tool(Toolbox& box, std::string_view locale);

// Asks the host whether the conversation may use `tool` of `server`
// ({name, url, args}); waits while the user decides. A turn stopped while
// it waits withdraws the question.
bool user_allows(ToolTurn& turn, const nlohmann::json& server, const std::string& tool,
                 const nlohmann::json& summary, std::string& refusal);

}  // namespace sidecar::tools
