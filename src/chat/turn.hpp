// One chat turn: the user's message and the pet's answer, from send_chat to
// the stored answer, with the running turn's streamed text and steps, the
// pet's motion and the pages' notice that the history changed.
#pragma once

#include "chat/state.hpp"
#include "core/app_runtime.hpp"
#include "core/command.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

// What a chat turn about a screenshot card carries: the recognised text as a
// file (when there is text), whether the model may get the picture, and the
// picture.
struct SnipCardMessage {
  std::vector<AttachedFile> files;
  bool can_vision = false;
  ChatPicture picture;
};

// What a turn asks of the screen snip, which app/ registers at start-up.
// Unset members: no snip is open, and a screenshot card is refused as
// "disabled".
struct ChatSnipHooks {
  // The assistant crashed: an open snip ends, as nothing could answer it.
  std::function<void(App& app)> close;
  // The message of the card of snip session `generation`; the failure text
  // for the page otherwise.
  std::function<std::optional<std::string>(App& app, std::uint64_t generation, SnipCardMessage& out)> card_message;
};
void set_chat_snip_hooks(App& app, ChatSnipHooks hooks);

// Runs for every side-car notification and supervisor event before the
// pages hear of it: the running turn's text and steps, the bubble's error
// after a crash, the tool approval question.
void on_chat_notification(App& app, const std::string& method, const json& params);

CommandResult cmd_send_chat(CommandCall& call);
CommandResult cmd_cancel_chat(CommandCall& call);
CommandResult cmd_answer_question(CommandCall& call);

}  // namespace tovel
