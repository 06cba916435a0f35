#include "core/task_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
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

// The tasks of each key that wait for the one of that key now running. A key
// is present while one of its tasks runs or is about to.
struct SerialQueues {
  std::mutex mutex;
  std::map<std::string, std::deque<std::function<void()>>, std::less<>> waiting;
};

SerialQueues& serial_queues() {
  static SerialQueues* queues = new SerialQueues;
  return *queues;
}

// Runs `task`, then hands the key on to the next task waiting for it. Each
// task is a job of its own, so a long line of one key shares the workers
// fairly with the other keys.
void run_in_turn(std::string key, std::function<void()> task) {
  spawn_task([key = std::move(key), task = std::move(task)]() mutable {
    task();
    SerialQueues& queues = serial_queues();
    std::function<void()> next;
    {
      std::lock_guard lock(queues.mutex);
      auto line = queues.waiting.find(key);
      if (line->second.empty()) {
        queues.waiting.erase(line);
        return;
      }
      next = std::move(line->second.front());
      line->second.pop_front();
    }
    run_in_turn(std::move(key), std::move(next));
  });
}

}  // namespace

void spawn_serial(std::string_view key, std::function<void()> task) {
  SerialQueues& queues = serial_queues();
  {
    std::lock_guard lock(queues.mutex);
    auto line = queues.waiting.find(key);
    if (line != queues.waiting.end()) {
      line->second.push_back(std::move(task));
      return;
    }
    queues.waiting.emplace(std::string(key), std::deque<std::function<void()>>());
  }
  run_in_turn(std::string(key), std::move(task));
}

void spawn_task(std::function<void()> task) { workers().submit(std::move(task)); }

void spawn_blocking_raw(std::function<void()> work) { blockers().submit(std::move(work)); }

}  // namespace tovel
