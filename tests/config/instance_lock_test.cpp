#include <gtest/gtest.h>
#include <unistd.h>

#include "config/instance_lock.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

TEST(InstanceLock, OneHolderPerFolderUntilItGoes) {
  test::TempDir dir;
  long holder = -1;
  std::optional<InstanceLock> first = InstanceLock::acquire(dir / "config", holder);
  ASSERT_TRUE(first);
  EXPECT_FALSE(InstanceLock::acquire(dir / "config", holder)) << "a second holder of the same folder is refused";
  EXPECT_EQ(holder, ::getpid()) << "and told who holds it";
  EXPECT_TRUE(InstanceLock::acquire(dir / "other", holder)) << "another folder is free";
  first.reset();
  EXPECT_TRUE(InstanceLock::acquire(dir / "config", holder)) << "free again once the holder is gone";
}

}  // namespace
}  // namespace corvantis
