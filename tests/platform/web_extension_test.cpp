// The web processes' module against the web engine of this machine.
#include "platform/web_extension.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <dlfcn.h>

namespace tovel {
namespace {

TEST(WebExtension, SlowsTheEnginesScavengerToOnceASecond) {
  // The engine is loaded in a web process before any module; here the test
  // loads it by using it.
  ASSERT_GT(jsc_get_major_version(), 0u);
  auto* period = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
  ASSERT_NE(period, nullptr) << "the engine's allocator no longer has its scavenger period";
  EXPECT_LT(*period, 1000);
  EXPECT_TRUE(slow_down_heap_scavenger());
  EXPECT_EQ(*period, 1000);
}

}  // namespace
}  // namespace tovel
