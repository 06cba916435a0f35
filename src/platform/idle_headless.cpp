/*
 * Answers the idle time from one atomic, -1 until a value is set.
 */
#include "platform/idle.hpp"

#include <atomic>

namespace tovel {
namespace {
std::atomic<std::int64_t> idle_ms{-1};
}  // namespace

std::int64_t native_idle_ms() { return idle_ms.load(); }

void headless::set_idle_ms(std::int64_t ms) { idle_ms.store(ms); }

}  // namespace tovel
