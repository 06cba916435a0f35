// An incremental parser of server-sent events: feed it the body as it
// arrives, it calls back once per complete event.
#pragma once

#include "core/limits.hpp"

#include <chrono>
#include <cstddef>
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

  // `event_limit` bounds one event: its data lines and the line being read.
  explicit SseParser(EventCallback on_event, std::size_t event_limit = limits::kStreamBytes)
      : on_event_(std::move(on_event)), event_limit_(event_limit) {}

  // False once a callback returned false, or once an event grew past its
  // limit (then too_large()).
  bool feed(std::string_view chunk);
  bool too_large() const { return too_large_; }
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
  std::size_t event_limit_;
  bool too_large_ = false;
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
