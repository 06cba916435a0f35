// An incremental parser of server-sent events: feed it the body as it
// arrives, it calls back once per complete event.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sidecar {

class SseParser {
 public:
  // `event` is empty when the event named none; `data` joins its data lines
  // with line feeds. Returning false asks the feeder to stop.
  using EventCallback = std::function<bool(std::string_view event, std::string_view data)>;

  explicit SseParser(EventCallback on_event) : on_event_(std::move(on_event)) {}

  // False once a callback returned false.
  bool feed(std::string_view chunk);
  // Delivers an event that the stream ended without its blank line.
  bool finish();

  // What a client needs to pick the stream up again after the connection
  // ends: the id of the last event dispatched (nullopt while no event named
  // one; it carries on to later events that name none), and the
  // reconnection time of the last valid "retry" field.
  const std::optional<std::string>& last_event_id() const { return last_event_id_; }
  std::optional<std::chrono::milliseconds> retry() const { return retry_; }

 private:
  bool line(std::string_view text);
  bool dispatch();
  void set_retry(std::string_view value);

  EventCallback on_event_;
  std::string pending_;  // an unfinished line
  bool after_cr_ = false;
  std::string event_;
  std::string data_;
  bool has_data_ = false;
  std::optional<std::string> id_;  // named by the event being read
  std::optional<std::string> last_event_id_;
  std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace sidecar
