// One chat turn: the user's message and the pet's answer, from send_chat to
// the stored answer, with the running turn's streamed text and steps, the
// pet's motion and the pages' notice that the history changed.
#pragma once

#include "core/app_runtime.hpp"
#include "core/command.hpp"

#include <string>

namespace tovel {

// Runs for every side-car notification and supervisor event before the
// pages hear of it: the running turn's text and steps, the bubble's error
// after a crash, the tool approval question.
void on_chat_notification(App& app, const std::string& method, const json& params);

CommandResult cmd_send_chat(CommandCall& call);
CommandResult cmd_cancel_chat(CommandCall& call);
CommandResult cmd_answer_question(CommandCall& call);

}  // namespace tovel
