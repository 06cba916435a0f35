// The side-car's voice: texts become utterances that one thread speaks in
// the order they came, each through the service its speak block names; the
// sound goes to the host as numbered "speech.audio" parts.
//
// Part numbers rise for as long as the pet window lives, across utterances
// and across restarts of the side-car: the pet window drops every part
// numbered at or below the highest it had seen when speech was stopped.
#pragma once

#include "core/cancel.hpp"
#include "rpc/server.hpp"
#include "speech/sentences.hpp"
#include "speech/voice.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sidecar::speech {

class Speaker;

// Text that stops coming for this long lets the speaker turn to other
// utterances (a chat that waits for a tool or for the user must not keep a
// reminder waiting); the paused one goes on when its text does.
constexpr auto kTextPause = std::chrono::seconds(4);
// What a service gives back for an utterance whose text paused.
inline constexpr std::string_view kPaused = "paused";

// One text to speak, fed in pieces by whoever has it (a "speak" request all
// at once, a chat as its reply streams) and read sentence by sentence by the
// service that speaks it.
class Utterance {
 public:
  Utterance(Speaker& speaker, Voice voice) : speaker_(speaker), voice_(std::move(voice)) {}

  // --- the side that has the text
  void add(std::string_view text);
  // The reply starts over: the sentence not yet finished is forgotten.
  void rewind();
  // No more text comes; the rest is spoken.
  void finish();
  // No more text comes, and what has not gone to the service is dropped.
  void abandon();
  // Blocks until the utterance is spoken, failed or was stopped, or until
  // `cancel` fires (which abandons it). "" when it was spoken, else the
  // failure word ("stopped" when it was cut off).
  std::string wait(const CancelToken& cancel);

  // --- the side that speaks it
  const Voice& voice() const { return voice_; }
  // The next sentence, waiting up to `wait` for one. Nothing when none came
  // in time; `ended` is then true when none will come any more.
  std::optional<std::string> next_text(std::chrono::milliseconds wait, bool& ended);
  // Raw samples (s16le, mono) at `rate`; any size, even an odd one.
  void sound(std::string_view pcm, int rate);
  // Whether there is something to do: text to speak, or the end to reach.
  bool ready();
  // Fires when speech is stopped; waits and transfers end on it.
  CancelToken& cancel() { return cancel_; }
  bool stopped() const { return cancel_.cancelled(); }

 private:
  friend class Speaker;
  void queue_sentences(std::vector<std::string> sentences);
  void settle(std::string error);

  Speaker& speaker_;
  const Voice voice_;
  CancelToken cancel_;

  std::mutex mutex_;
  std::condition_variable changed_;
  SentenceSplitter splitter_;
  std::deque<std::string> sentences_;
  bool input_done_ = false;
  bool settled_ = false;
  std::string error_;
  std::string odd_byte_;  // half a sample left over from the last piece of sound
};

class Speaker {
 public:
  explicit Speaker(Server& server);
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // A new utterance, spoken after those before it that have text.
  std::shared_ptr<Utterance> start(Voice voice);
  // Cuts everything off at once: the utterance being spoken stops, the
  // queued ones are dropped, no part of them is sent any more, and the host
  // hears "speech.stop".
  void stop();

 private:
  friend class Utterance;
  void run();
  // Wakes the thread: an utterance got text or ended.
  void wake();
  // Speaks an utterance until it is done (true) or its text paused.
  bool speak(Utterance& utterance);
  void send_sound(Utterance& utterance, std::string_view pcm, int rate);
  void wait_for_silence(std::unique_lock<std::mutex>& lock);

  Server& server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Utterance>> queue_;
  std::shared_ptr<Utterance> current_;
  bool closing_ = false;

  // Sending a part and stopping exclude each other, so that no part of a
  // stopped utterance follows the "speech.stop".
  std::mutex send_mutex_;
  bool sounding_ = false;  // parts went out since the last "speech.stop"
  // When the pet window will have played what it got, by the same rule it
  // schedules parts with.
  std::chrono::steady_clock::time_point played_until_{};

  std::thread thread_;
};

}  // namespace sidecar::speech
