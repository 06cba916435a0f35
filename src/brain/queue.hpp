// The supervisor's message queue and the one-use reply channels of the
// requests it carries. Internal to the side-car bridge.
#pragma once

#include "brain/client.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tovel {

// The waiting end of a reply channel, kept by brain_request.
struct BrainReplySlot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<BrainResult> result;
  bool closed = false;  // the sending end went away unanswered
};

// The sending end: answers once; dropping it unanswered closes the channel.
class BrainReply {
 public:
  explicit BrainReply(std::shared_ptr<BrainReplySlot> slot) : slot_(std::move(slot)) {}
  BrainReply(BrainReply&&) noexcept = default;
  BrainReply& operator=(BrainReply&& other) noexcept;
  BrainReply(const BrainReply&) = delete;
  BrainReply& operator=(const BrainReply&) = delete;
  ~BrainReply() { close(); }

  void send(BrainResult result);

 private:
  void close();
  std::shared_ptr<BrainReplySlot> slot_;
};

namespace brain_message {
struct Request {
  BrainReply reply;
  std::string method;
  json params;
};
struct Shutdown {};
struct Restart {
  BrainReply reply;
};
struct Line {
  std::uint64_t generation;
  json message;
  std::size_t bytes;  // length of the line's text, for the queue's budget
};
struct Exited {
  std::uint64_t generation;
};
// A line that could not be read: too long, too deep or not JSON. What its
// first bytes show decides what becomes of it.
struct UnreadableLine {
  enum class Kind {
    Answer,        // an answer to request `id`
    Notification,  // a message that no request waits for
    Unknown,       // an object that cannot be matched to anything
  };
  std::uint64_t generation;
  Kind kind;
  std::uint64_t id = 0;
};
struct RawReply {
  std::uint64_t generation;
  json message;
};
}  // namespace brain_message

using BrainMessage = std::variant<brain_message::Request, brain_message::Shutdown, brain_message::Restart,
                                  brain_message::Line, brain_message::Exited, brain_message::RawReply,
                                  brain_message::UnreadableLine>;

// Unbounded first-in-first-out queue, except that the side-car's own lines
// wait for room once kLineCount of them or kLineBudget bytes are queued: a
// side-car that writes faster than the host handles its lines then blocks on
// its full pipe instead of growing the host.
struct BrainQueue {
  static constexpr std::size_t kLineCount = 4096;
  static constexpr std::size_t kLineBudget = 32u << 20;

  explicit BrainQueue(std::shared_ptr<BrainClock> clock) : clock(std::move(clock)) {}

  // False once the queue is closed; the message is then dropped.
  bool post(BrainMessage message);
  // A Line: waits while the budget is spent (a single line always fits).
  bool post_line(brain_message::Line line);
  // The next message; at or after `deadline` nothing unless one is waiting.
  std::optional<BrainMessage> take(std::optional<BrainClock::time_point> deadline);
  // Refuses further posts and hands back what was still queued.
  std::deque<BrainMessage> close();

  const std::shared_ptr<BrainClock> clock;

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<BrainMessage> messages_;
  std::size_t line_bytes_ = 0;
  std::size_t lines_ = 0;
  bool closed_ = false;
};

}  // namespace tovel
