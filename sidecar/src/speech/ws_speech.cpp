#include "speech/ws_speech.hpp"

#include "speech/services.hpp"

#include <deque>

namespace sidecar::speech {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A service that says nothing for this long while it owes an answer or
// sound has failed.
constexpr auto kSilence = 20s;
constexpr auto kMessageWait = 20ms;

}  // namespace

std::string closed_failure(const WebSocket& socket, const std::vector<std::string>& secrets) {
  const int code = socket.close_code();
  const std::string& reason = socket.close_reason();
  if (!reason.empty()) return stream_failure(std::to_string(code), reason, secrets);
  // 1011 internal error, 1012 restart, 1013 try again later.
  if (code == 1011 || code == 1012) return "server";
  if (code == 1013) return "busy";
  return "network";
}

std::string speak_over_websocket(const WsDialect& dialect, Utterance& utterance) {
  const std::vector<std::string> secrets = {utterance.voice().api_key};
  bool ended = false;
  for (;;) {
    // The speaker turns to an utterance once it has text, and a task ends
    // only when the text paused: wait no longer than a moment here.
    std::optional<std::string> first = utterance.next_text(100ms, ended);
    if (utterance.stopped()) return "stopped";
    if (!first) return ended ? "" : std::string(kPaused);

    WebSocket socket;
    if (std::string word = socket.open(dialect.url, dialect.headers, &utterance.cancel(), secrets); !word.empty())
      return word;
    for (WsMessage& message : dialect.opening()) socket.send(std::move(message));
    std::deque<std::string> unsent{std::move(*first)};
    bool ready = dialect.ready_at_once;
    bool closing = false;
    bool done = false;
    auto last_text = Clock::now();
    auto last_heard = Clock::now();
    while (!done) {
      if (ready && !closing) {
        for (; !unsent.empty(); unsent.pop_front()) socket.send(dialect.text(unsent.front()));
        if (!ended) {
          if (auto more = utterance.next_text(0ms, ended)) {
            unsent.push_back(std::move(*more));
            last_text = Clock::now();
            continue;
          }
        }
        if (ended || Clock::now() - last_text > kTextPause) {
          for (WsMessage& message : dialect.closing()) socket.send(std::move(message));
          closing = true;
          last_heard = Clock::now();
        }
      }
      WsMessage message;
      std::string error;
      switch (socket.next(message, kMessageWait, &utterance.cancel(), error)) {
        case WebSocket::Got::idle:
          // Waiting for more text owes nothing; anything else does.
          if ((!ready || closing) && Clock::now() - last_heard > kSilence) return "timeout";
          continue;
        case WebSocket::Got::failed:
          return error;
        case WebSocket::Got::closed:
          // Closing normally once it has been told there is no more text
          // is how some services say they are done.
          if (closing && socket.close_code() == 1000) {
            done = true;
            continue;
          }
          return closed_failure(socket, secrets);
        case WebSocket::Got::message:
          break;
      }
      last_heard = Clock::now();
      Heard heard = dialect.hear(message);
      for (WsMessage& reply : heard.reply) socket.send(std::move(reply));
      switch (heard.kind) {
        case Heard::Kind::ready:
          ready = true;
          break;
        case Heard::Kind::sound:
          utterance.sound(heard.sound, dialect.rate);
          break;
        case Heard::Kind::done:
          // Done before it was ready: it took none of the text.
          if (!ready) {
            socket.close();
            return "server";
          }
          done = true;
          break;
        case Heard::Kind::failed:
          socket.close();
          return heard.error;
        case Heard::Kind::nothing:
          break;
      }
    }
    socket.close();
    if (ended) return "";
  }
}

}  // namespace sidecar::speech
