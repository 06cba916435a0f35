// Work queued for the main loop from another thread waits for the loop, also
// before the loop has ever run: the start-up's threads queue GTK work while
// the main thread is still setting up, and GTK must only ever see that one.
#include "platform/main_queue_gtk.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tovel::gtk_shell {
namespace {

TEST(MainQueue, WorkFromAnotherThreadRunsOnlyWhereTheLoopIsIterated) {
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::atomic<int> ran{0};
  std::atomic<bool> on_loop_thread{true};
  // No loop runs yet and nobody holds the default context, which is exactly
  // when a posting thread could take it.
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i)
      queue_on_main_loop([&] {
        if (std::this_thread::get_id() != loop_thread) on_loop_thread = false;
        ++ran;
      });
  });
  poster.join();
  EXPECT_EQ(ran.load(), 0) << "the work ran on the thread that queued it";

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ran.load() < 3 && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran.load(), 3);
  EXPECT_TRUE(on_loop_thread.load());
}

}  // namespace
}  // namespace tovel::gtk_shell
