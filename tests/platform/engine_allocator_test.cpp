// The engine's allocator on this machine, as the program and its web
// processes tune it.
#include "platform/engine_allocator.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <dlfcn.h>

namespace tovel {
namespace {

TEST(EngineAllocator, SlowsTheEnginesScavengerToEveryFiveSeconds) {
  // The engine is loaded before the program or its module runs; here the
  // test loads it by using it.
  ASSERT_GT(jsc_get_major_version(), 0u);
  auto* period = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
  ASSERT_NE(period, nullptr) << "the engine's allocator no longer has its scavenger period";
  EXPECT_LT(*period, 5000);
  EXPECT_TRUE(slow_down_heap_scavenger());
  EXPECT_EQ(*period, 5000);
}

}  // namespace
}  // namespace tovel
