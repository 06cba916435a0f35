// The speech methods the host calls: "speak", "speech_stop" and (on a
// one-shot side-car) "voice_catalog"; and the voice of a chat reply, for the
// chat requests that carry a speak block.
#pragma once

#include "rpc/server.hpp"
#include "speech/speaker.hpp"

#include <memory>

namespace sidecar::speech {

// Registers the methods and returns the speaker they share, which the chat
// methods speak their replies through. It lives as long as the methods.
std::shared_ptr<Speaker> register_speech_methods(Server& server);

// Speaks a chat reply while it streams when the request carries a speak
// block; does nothing when it carries none (or one that cannot be read,
// which goes to the log). What was not finished when it goes away is not
// spoken: a stopped or failed turn falls silent.
class ReplyVoice {
 public:
  ReplyVoice(Speaker& speaker, const nlohmann::json& speak_block);
  ~ReplyVoice();
  ReplyVoice(const ReplyVoice&) = delete;
  ReplyVoice& operator=(const ReplyVoice&) = delete;

  void add(std::string_view text);
  void rewind();
  void finish();

 private:
  std::shared_ptr<Utterance> utterance_;
  bool finished_ = false;
};

}  // namespace sidecar::speech
