#include "core/task_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tovel {
namespace {

// A fixed set of threads that grows, up to a cap, when every thread is busy.
// Threads are detached and live as long as the process.
class Pool {
 public:
  Pool(unsigned min_threads, unsigned max_threads) : min_(min_threads), max_(max_threads) {}

  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ == 0 && threads_ < max_) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    } else if (threads_ < min_) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    }
    lock.unlock();
    ready_.notify_one();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  unsigned min_, max_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
};

Pool& workers() {
  static Pool* pool = new Pool(1, std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

Pool& blockers() {
  static Pool* pool = new Pool(1, 512);
  return *pool;
}

}  // namespace

void spawn_task(std::function<void()> task) { workers().submit(std::move(task)); }

void spawn_blocking_raw(std::function<void()> work) { blockers().submit(std::move(work)); }

}  // namespace tovel
