/*
 * Pins how glibc's per-thread cache is switched off through the tunables string: entries already
 * there are kept, the new one goes last, and nullopt means nothing has to change.
 */
#include "engine/thread_memory.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvantis
