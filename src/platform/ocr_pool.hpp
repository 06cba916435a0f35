// The recognition engines between readings. Loading a language set takes
// longer than most readings, so an engine that has read comes back here for
// the next reading in its set; but a loaded set holds tens of megabytes, and
// most pictures are read one at a time with minutes between them. So one
// engine is kept at most, and that one only until the pool has had no
// reading for a while; every engine given up goes to the pool's owner to end.
#pragma once

#include "core/app_runtime.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovel {

template <class Engine>
class OcrEnginePool {
 public:
  using Engines = std::vector<std::unique_ptr<Engine>>;

  // `idle`: how long the kept engine waits for its next reading. `dispose`
  // ends the engines the pool gives up; it is called without the pool's lock,
  // on the thread that gave them up (a reader's, or the main thread when the
  // idle time ran out).
  OcrEnginePool(std::chrono::milliseconds idle, std::function<void(Engines)> dispose)
      : idle_(idle), dispose_(std::move(dispose)) {}

  ~OcrEnginePool() {
    std::lock_guard hold(mutex_);
    if (timer_) cancel_timer(*timer_);
  }

  OcrEnginePool(const OcrEnginePool&) = delete;
  OcrEnginePool& operator=(const OcrEnginePool&) = delete;

  // The kept engine when it reads `languages`, else none, and the caller
  // loads one. Every call counts as a lend of the set.
  std::unique_ptr<Engine> take(const std::string& languages) {
    std::lock_guard hold(mutex_);
    ++lent_[languages];
    if (!kept_ || kept_->first != languages) return nullptr;
    std::unique_ptr<Engine> engine = std::move(kept_->second);
    kept_.reset();
    return engine;
  }

  // An engine back from its reading. The pool keeps it, unless the engine it
  // keeps already reads a set lent at least as often: the set every reading
  // starts with stays rather than one that a single picture needed. The idle
  // time counts again from now.
  void give_back(const std::string& languages, std::unique_ptr<Engine> engine) {
    Engines dropped;
    {
      std::lock_guard hold(mutex_);
      if (kept_ && lent_[kept_->first] >= lent_[languages]) {
        dropped.push_back(std::move(engine));
      } else {
        if (kept_) dropped.push_back(std::move(kept_->second));
        kept_.emplace(languages, std::move(engine));
      }
      if (timer_) cancel_timer(*timer_);
      const std::uint64_t generation = ++generation_;
      timer_ = timer_after(idle_, [this, generation] { expire(generation); });
    }
    if (!dropped.empty()) dispose_(std::move(dropped));
  }

  // How many engines wait for a reading: none or one.
  std::size_t idle_count() {
    std::lock_guard hold(mutex_);
    return kept_ ? 1 : 0;
  }

 private:
  // The idle time ran out, unless an engine came back since the timer was set.
  void expire(std::uint64_t generation) {
    Engines dropped;
    {
      std::lock_guard hold(mutex_);
      if (generation != generation_) return;
      timer_.reset();
      if (kept_) dropped.push_back(std::move(kept_->second));
      kept_.reset();
    }
    if (!dropped.empty()) dispose_(std::move(dropped));
  }

  const std::chrono::milliseconds idle_;
  const std::function<void(Engines)> dispose_;
  std::mutex mutex_;
  std::optional<std::pair<std::string, std::unique_ptr<Engine>>> kept_;
  std::map<std::string, std::uint64_t> lent_;  // how often each set was lent
  std::optional<std::uint64_t> timer_;
  std::uint64_t generation_ = 0;
};

}  // namespace tovel
