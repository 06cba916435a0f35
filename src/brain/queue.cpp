#include "brain/queue.hpp"

namespace tovel {

BrainReply& BrainReply::operator=(BrainReply&& other) noexcept {
  if (this != &other) {
    close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

void BrainReply::send(BrainResult result) {
  if (!slot_) return;
  {
    std::lock_guard<std::mutex> guard(slot_->mutex);
    slot_->result = std::move(result);
  }
  slot_->cv.notify_all();
  slot_.reset();
}

void BrainReply::close() {
  if (!slot_) return;
  {
    std::lock_guard<std::mutex> guard(slot_->mutex);
    slot_->closed = true;
  }
  slot_->cv.notify_all();
  slot_.reset();
}

bool BrainQueue::post(BrainMessage message) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return false;
    messages_.push_back(std::move(message));
  }
  ready_.notify_one();
  return true;
}

bool BrainQueue::post_line(brain_message::Line line) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] {
      return closed_ || lines_ == 0 || (lines_ < kLineCount && line_bytes_ + line.bytes <= kLineBudget);
    });
    if (closed_) return false;
    line_bytes_ += line.bytes;
    ++lines_;
    messages_.push_back(std::move(line));
  }
  ready_.notify_one();
  return true;
}

std::optional<BrainMessage> BrainQueue::take(std::optional<BrainClock::time_point> deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!clock->wait_until(ready_, lock, deadline, [&] { return !messages_.empty(); })) return std::nullopt;
  BrainMessage message = std::move(messages_.front());
  messages_.pop_front();
  if (auto* line = std::get_if<brain_message::Line>(&message)) {
    line_bytes_ -= line->bytes;
    --lines_;
    lock.unlock();
    room_.notify_all();
  }
  return message;
}

std::deque<BrainMessage> BrainQueue::close() {
  std::deque<BrainMessage> left;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    left.swap(messages_);
    line_bytes_ = 0;
    lines_ = 0;
  }
  room_.notify_all();
  return left;
}

}  // namespace tovel
