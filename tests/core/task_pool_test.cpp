#include "core/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace tovel {
namespace {

using namespace std::chrono_literals;

// Tasks of one key, handed in while the first still runs, run one at a time
// in the order they came; the key is free again afterwards.
TEST(SerialTasks, OneKeyRunsInTheOrderHandedIn) {
  constexpr int kTasks = 200;
  for (int round = 0; round < 2; ++round) {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> go, finished;
    std::shared_future<void> started = go.get_future().share();
    for (int i = 0; i < kTasks; ++i) {
      spawn_serial("serial-test", [&, i] {
        if (i == 0) started.wait();
        if (running.fetch_add(1) != 0) overlapped = true;
        {
          std::lock_guard lock(mutex);
          order.push_back(i);
        }
        running.fetch_sub(1);
        if (i == kTasks - 1) finished.set_value();
      });
    }
    go.set_value();
    ASSERT_EQ(finished.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(overlapped);
    std::vector<int> expected(kTasks);
    for (int i = 0; i < kTasks; ++i) expected[i] = i;
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, expected) << "round " << round;
  }
}

// A task held up blocks only the later tasks of its own key.
TEST(SerialTasks, OtherKeysRunBesideABlockedOne) {
  std::promise<void> release, held_done, other_done, next_done;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> next_ran{false};
  spawn_serial("serial-held", [&] {
    released.wait();
    held_done.set_value();
  });
  spawn_serial("serial-held", [&] {
    next_ran = true;
    next_done.set_value();
  });
  spawn_serial("serial-other", [&] { other_done.set_value(); });

  EXPECT_EQ(other_done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(next_ran) << "the second task of the held key ran before the first ended";
  release.set_value();
  EXPECT_EQ(held_done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(next_done.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace tovel
