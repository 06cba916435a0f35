// One value that another thread delivers, waited for with a time limit and
// a cancel token: the meeting point of a request and its answer.
#pragma once

#include "core/cancel.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace sidecar {

enum class WaitEnd { value, timeout, cancelled };

// Always held by a shared_ptr: a cancel that fires on another thread may
// still be touching it when the wait has ended.
template <typename Value>
class Awaited : public std::enable_shared_from_this<Awaited<Value>> {
 public:
  // The first value counts; later ones are dropped.
  void settle(Value value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_ = std::move(value);
    }
    changed_.notify_all();
  }

  // Waits for the value until `timeout` passes or `cancel` fires; `out`
  // gets the value when there is one.
  WaitEnd wait(std::chrono::milliseconds timeout, CancelToken* cancel, Value& out) {
    std::size_t subscription = 0;
    if (cancel)
      subscription = cancel->subscribe([self = this->shared_from_this()] {
        {
          std::lock_guard lock(self->mutex_);
          self->cancelled_ = true;
        }
        self->changed_.notify_all();
      });
    WaitEnd end = WaitEnd::timeout;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, timeout, [this] { return value_.has_value() || cancelled_; });
      if (value_) {
        out = std::move(*value_);
        end = WaitEnd::value;
      } else if (cancelled_) {
        end = WaitEnd::cancelled;
      }
    }
    if (cancel) cancel->unsubscribe(subscription);
    return end;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Value> value_;
  bool cancelled_ = false;
};

}  // namespace sidecar
