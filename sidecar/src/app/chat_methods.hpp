// The methods that put the configured model to work for the host: `chat`,
// `translate` (the to-do planning included), `preview`, `visionInfo`,
// `answer_question` and `review` (the memory review).
#pragma once

#include "rpc/server.hpp"
#include "speech/speaker.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sidecar {

// A chat whose request carries a speak block has its reply spoken through
// `speaker` as it streams.
void register_chat_methods(Server& server, std::shared_ptr<speech::Speaker> speaker);

// Takes the pet-action line "[[action:NAME]]" (or "[[action:NAME|asked]]")
// out of a reply while it streams, so the user never sees it.
class ActionFilter {
 public:
  // The part of `delta` that may be shown now; a line that may still turn
  // out to be the action line is held back.
  std::string feed(std::string_view delta);
  // What was held back at the end, unless it was the action line.
  std::string finish();

  const std::optional<std::string>& action() const { return action_; }
  bool asked() const { return asked_; }

 private:
  bool take_marker(const std::string& line);

  std::string held_;
  bool holding_ = false;
  bool line_start_ = true;
  std::optional<std::string> action_;
  bool asked_ = false;
};

}  // namespace sidecar
