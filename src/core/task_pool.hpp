// The async runtime of the host: a worker pool for asynchronous commands and a
// separate blocking pool for the file, database and side-car work inside them,
// so that blocking work never starves the workers.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <type_traits>

namespace tovel {

// Runs `task` on the worker pool.
void spawn_task(std::function<void()> task);

// Runs `task` on the worker pool after every earlier task of the same `key`
// has ended, so that tasks sharing a key take effect in the order they were
// handed in; tasks of other keys run beside them.
void spawn_serial(std::string_view key, std::function<void()> task);

// Runs `work` on the blocking pool.
void spawn_blocking_raw(std::function<void()> work);

// Runs `fn` on the blocking pool and hands back its result.
template <class F>
auto spawn_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto job = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  std::future<R> result = job->get_future();
  spawn_blocking_raw([job] { (*job)(); });
  return result;
}

}  // namespace tovel
