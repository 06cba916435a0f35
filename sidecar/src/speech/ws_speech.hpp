// Speaking through a service that takes text and gives sound over one
// WebSocket: the steps are the same for all of them (open, start a task,
// send sentences as they come, finish, take the sound until the service
// says it is done), only the messages differ. A service describes its
// messages in a WsDialect; speak_over_websocket runs the steps.
#pragma once

#include "core/http.hpp"
#include "speech/speaker.hpp"
#include "speech/websocket.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace sidecar::speech {

// What one message from the service means.
struct Heard {
  enum class Kind { nothing, ready, sound, done, failed };
  Kind kind = Kind::nothing;
  std::string sound;             // raw samples, for `sound`
  std::string error;             // the failure word, for `failed`
  std::vector<WsMessage> reply;  // sent at once, whatever the kind

  static Heard of(Kind kind) { return Heard{kind, {}, {}, {}}; }
  static Heard samples(std::string pcm) { return Heard{Kind::sound, std::move(pcm), {}, {}}; }
  static Heard failure(std::string word) { return Heard{Kind::failed, {}, std::move(word), {}}; }
};

struct WsDialect {
  std::string url;
  http::Headers headers;
  int rate = kRate;
  // Sentences may follow the opening messages without waiting for the
  // service to say it is ready.
  bool ready_at_once = false;
  // Each is called once per connection, in this order of need.
  std::function<std::vector<WsMessage>()> opening;
  std::function<WsMessage(const std::string& sentence)> text;
  std::function<std::vector<WsMessage>()> closing;
  std::function<Heard(const WsMessage& message)> hear;
};

// A JSON message in a text frame.
inline WsMessage json_message(const nlohmann::json& message) { return WsMessage{message.dump(), false}; }

// Runs the steps for `utterance`. A connection is opened only once there is
// text to send, and when the text pauses for long (a chat that waits for a
// tool or for the user) the task is finished, since the services drop idle
// connections, and the utterance given back as paused; its later text goes
// in a new task.
std::string speak_over_websocket(const WsDialect& dialect, Utterance& utterance);

// The failure word for a connection that the service closed before it
// said it was done.
std::string closed_failure(const WebSocket& socket, const std::vector<std::string>& secrets);

}  // namespace sidecar::speech
