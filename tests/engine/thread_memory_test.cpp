#include "engine/thread_memory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace corvantis {
namespace {

TEST(ThreadMemory, TheCacheIsTurnedOffOnceKeepingOtherTunables) {
  struct Case {
    const char* current;
    // Only the exact name counts as already set, so tcache_count_extra does not stop the addition.
    std::optional<std::string> wanted;
  } cases[] = {
      {nullptr, "glibc.malloc.tcache_count=0"},
      {"", "glibc.malloc.tcache_count=0"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0"},
      {"glibc.malloc.tcache_count=7", std::nullopt},  // the user's own choice stands
      {"glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0", std::nullopt},
      {"glibc.malloc.tcache_count_extra=1", "glibc.malloc.tcache_count_extra=1:glibc.malloc.tcache_count=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(tunables_without_thread_cache(c.current), c.wanted) << (c.current ? c.current : "(unset)");
}

TEST(ThreadMemory, WhatAThreadFreedIsHandedBack) {
#if defined(__GLIBC__)
  // Many small blocks made and freed by a thread of their own (its arena keeps the pages).
  std::thread([] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 200000; ++i) blocks.emplace_back(new char[200]);
  }).join();
  EXPECT_TRUE(release_free_memory());
#else
  GTEST_SKIP() << "malloc_trim is glibc's";
#endif
}

}  // namespace
}  // namespace corvantis
