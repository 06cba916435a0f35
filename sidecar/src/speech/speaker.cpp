#include "speech/speaker.hpp"

#include "speech/bytes.hpp"
#include "speech/services.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>

namespace sidecar::speech {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The pet window starts a part at least this long after it arrives.
constexpr auto kLead = 50ms;
// How long after the last part should have finished playing the host is
// told that speech ended: room for the window's own delays, so that the
// "speech.stop" never cuts the tail off.
constexpr auto kAfterSound = 1500ms;

// Seeded from the clock, so that a restarted side-car goes on above the
// numbers its predecessor used: a thousand parts per millisecond of
// uptime would be needed to catch up with the next start.
std::uint64_t next_part() {
  static std::atomic<std::uint64_t> next{[] {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count()) *
           1000;
  }()};
  return next++;
}

}  // namespace

// --- Utterance -------------------------------------------------------------

void Utterance::add(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    if (input_done_ || stopped()) return;
    queue_sentences(splitter_.feed(text));
    if (sentences_.empty()) return;
  }
  speaker_.wake();
}

void Utterance::rewind() {
  std::lock_guard lock(mutex_);
  splitter_.drop_unfinished();
}

void Utterance::finish() {
  {
    std::lock_guard lock(mutex_);
    if (input_done_) return;
    queue_sentences(splitter_.finish());
    input_done_ = true;
    changed_.notify_all();
  }
  speaker_.wake();
}

void Utterance::abandon() {
  {
    std::lock_guard lock(mutex_);
    input_done_ = true;
    sentences_.clear();
    splitter_.drop_unfinished();
    changed_.notify_all();
  }
  speaker_.wake();
}

bool Utterance::ready() {
  std::lock_guard lock(mutex_);
  return !sentences_.empty() || input_done_ || stopped();
}

// Called with mutex_ held.
void Utterance::queue_sentences(std::vector<std::string> sentences) {
  for (std::string& sentence : sentences)
    if (std::string said = spoken(sentence); !said.empty()) sentences_.push_back(std::move(said));
  if (!sentences_.empty()) changed_.notify_all();
}

std::string Utterance::wait(const CancelToken& cancel) {
  std::unique_lock lock(mutex_);
  while (!settled_) {
    if (cancel.cancelled()) {
      lock.unlock();
      abandon();
      cancel_.cancel();
      return "stopped";
    }
    changed_.wait_for(lock, 20ms);
  }
  return error_;
}

std::optional<std::string> Utterance::next_text(std::chrono::milliseconds wait, bool& ended) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return !sentences_.empty() || input_done_ || stopped(); });
  ended = false;
  if (!stopped() && !sentences_.empty()) {
    std::string sentence = std::move(sentences_.front());
    sentences_.pop_front();
    return sentence;
  }
  ended = input_done_ || stopped();
  return std::nullopt;
}

void Utterance::sound(std::string_view pcm, int rate) { speaker_.send_sound(*this, pcm, rate); }

void Utterance::settle(std::string error) {
  std::lock_guard lock(mutex_);
  settled_ = true;
  error_ = std::move(error);
  changed_.notify_all();
}

// --- Speaker ---------------------------------------------------------------

Speaker::Speaker(Server& server) : server_(server) { thread_ = std::thread([this] { run(); }); }

Speaker::~Speaker() {
  std::deque<std::shared_ptr<Utterance>> dropped;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    dropped.swap(queue_);
    if (current_) dropped.push_back(current_);
  }
  changed_.notify_all();
  for (auto& utterance : dropped) {
    utterance->cancel_.cancel();
    utterance->abandon();
  }
  thread_.join();
  for (auto& utterance : dropped) utterance->settle("stopped");
}

std::shared_ptr<Utterance> Speaker::start(Voice voice) {
  auto utterance = std::make_shared<Utterance>(*this, std::move(voice));
  {
    std::lock_guard lock(mutex_);
    if (!closing_) {
      queue_.push_back(utterance);
      changed_.notify_all();
      return utterance;
    }
  }
  utterance->settle("stopped");
  return utterance;
}

void Speaker::stop() {
  std::deque<std::shared_ptr<Utterance>> dropped;
  std::shared_ptr<Utterance> speaking;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    speaking = current_;
  }
  if (speaking) {
    speaking->cancel_.cancel();
    speaking->abandon();  // wakes a service that waits for text
  }
  for (auto& utterance : dropped) {
    utterance->cancel_.cancel();
    utterance->abandon();
    utterance->settle("stopped");
  }
  // Taken after the cancels: a part being sent right now goes out before
  // the "speech.stop", and none can follow it.
  std::lock_guard send(send_mutex_);
  sounding_ = false;
  played_until_ = {};
  server_.notify("speech.stop", json::object());
}

void Speaker::wake() {
  // Under the lock, so that the thread cannot miss it between looking at
  // the queue and going to sleep.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

// Lock order: the speaker's mutex before an utterance's, never the other
// way round (an utterance wakes the speaker only after letting go of its
// own).
void Speaker::run() {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    auto next = std::find_if(queue_.begin(), queue_.end(), [](const auto& queued) { return queued->ready(); });
    if (next == queue_.end()) {
      wait_for_silence(lock);
      continue;
    }
    const std::size_t place = static_cast<std::size_t>(next - queue_.begin());
    current_ = *next;
    queue_.erase(next);
    std::shared_ptr<Utterance> utterance = current_;
    lock.unlock();
    const bool done = speak(*utterance);
    lock.lock();
    current_.reset();
    // A paused utterance keeps its place among those that wait.
    if (!done && !closing_) queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(std::min(place, queue_.size())), utterance);
  }
}

// With nothing left to say, waits for the next utterance; once the pet
// window has played the last part, tells the host that speech ended.
void Speaker::wait_for_silence(std::unique_lock<std::mutex>& lock) {
  auto more = [&] {
    return closing_ || std::any_of(queue_.begin(), queue_.end(), [](const auto& queued) { return queued->ready(); });
  };
  Clock::time_point until;
  {
    std::lock_guard send(send_mutex_);
    until = sounding_ ? played_until_ + kAfterSound : Clock::time_point::max();
  }
  if (until == Clock::time_point::max()) changed_.wait(lock, more);
  else if (!changed_.wait_until(lock, until, more)) {
    std::lock_guard send(send_mutex_);
    if (sounding_ && Clock::now() >= played_until_ + kAfterSound) {
      sounding_ = false;
      server_.notify("speech.stop", json::object());
    }
  }
}

bool Speaker::speak(Utterance& utterance) {
  std::string error = speak_through_service(utterance);
  if (error == kPaused && !utterance.stopped()) return false;
  if (utterance.stopped()) error = "stopped";
  if (!error.empty() && error != "stopped")
    std::cerr << "ruvareriv-izazo: speech through " << utterance.voice().provider << " failed: " << error
              << std::endl;
  utterance.settle(std::move(error));
  return true;
}

void Speaker::send_sound(Utterance& utterance, std::string_view pcm, int rate) {
  if (rate <= 0) return;
  std::lock_guard send(send_mutex_);
  if (utterance.stopped()) return;
  std::string samples = std::move(utterance.odd_byte_);
  utterance.odd_byte_.clear();
  samples.append(pcm);
  if (samples.size() % 2 != 0) {
    utterance.odd_byte_.assign(1, samples.back());
    samples.pop_back();
  }
  // Half a second per part at most: a stop then drops little that was sent.
  const std::size_t step = std::max<std::size_t>(2, static_cast<std::size_t>(rate) / 2 * 2);
  for (std::size_t at = 0; at < samples.size(); at += step) {
    const std::string_view part = std::string_view(samples).substr(at, step);
    const auto now = Clock::now();
    const auto length = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(part.size() / 2) / rate));
    played_until_ = std::max(played_until_, now + kLead) + length;
    server_.notify("speech.audio", json{{"audio", base64_encode(part)}, {"part", next_part()}, {"rate", rate}});
    sounding_ = true;
  }
}

}  // namespace sidecar::speech
