// The engine's allocator on this machine, as the program and its web
// processes tune it.
#include "platform/engine_allocator.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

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

TEST(EngineAllocator, MarksGarbageOnOneThreadUnlessTheUserChoseANumber) {
  const char* before = getenv("JSC_numberOfGCMarkers");
  const std::string saved = before ? before : "";
  unsetenv("JSC_numberOfGCMarkers");
  mark_garbage_on_one_thread();
  ASSERT_NE(getenv("JSC_numberOfGCMarkers"), nullptr);
  EXPECT_STREQ(getenv("JSC_numberOfGCMarkers"), "1");
  setenv("JSC_numberOfGCMarkers", "3", 1);
  mark_garbage_on_one_thread();
  EXPECT_STREQ(getenv("JSC_numberOfGCMarkers"), "3");
  if (before) setenv("JSC_numberOfGCMarkers", saved.c_str(), 1);
  else unsetenv("JSC_numberOfGCMarkers");
}

TEST(EngineAllocator, MapsLargeBlocksApartUnlessTheUserChoseAThreshold) {
  const char* before = getenv("MALLOC_MMAP_THRESHOLD_");
  const std::string saved = before ? before : "";
  unsetenv("MALLOC_MMAP_THRESHOLD_");
  map_large_blocks_apart();
  ASSERT_NE(getenv("MALLOC_MMAP_THRESHOLD_"), nullptr);
  EXPECT_STREQ(getenv("MALLOC_MMAP_THRESHOLD_"), "131072");
  setenv("MALLOC_MMAP_THRESHOLD_", "65536", 1);
  map_large_blocks_apart();
  EXPECT_STREQ(getenv("MALLOC_MMAP_THRESHOLD_"), "65536");
  if (before) setenv("MALLOC_MMAP_THRESHOLD_", saved.c_str(), 1);
  else unsetenv("MALLOC_MMAP_THRESHOLD_");
}

}  // namespace
}  // namespace tovel
