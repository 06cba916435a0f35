// The question the pet may ask the user in the middle of a turn: the pages
// show it, the user's answer arrives through the method answer_question,
// and the model reads it as the tool's result.
#pragma once

#include "tools/toolbox.hpp"

#include <string>

namespace sidecar::tools {

constexpr int kMaxQuestions = 3;

void add_ask_user_tool(Toolbox& box);

// Hands the user's answer to the question that waits for it; false when no
// such question waits (any more).
bool answer_open_question(const std::string& token, const std::string& id, std::string answer);

}  // namespace sidecar::tools
