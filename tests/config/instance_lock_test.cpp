/*
 * Checks that a folder's lock has one holder at a time, first within one process and then across
 * users. The lock lives as long as the object that acquire returns; an empty result means that it
 * is held elsewhere, and the holder's process id comes back through the second argument. The
 * cross-user case forks a child that gives up root and reports its outcome as an exit code.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  // Destroying the object is what releases the lock; there is no separate unlock call.
  first.reset();
  EXPECT_TRUE(InstanceLock::acquire(dir / "config", holder)) << "free again once the holder is gone";
}

// Returns the exit code of acquiring the folder's lock as user `nobody`: 0 locked, 1 held
// elsewhere, 2 refused with an error.
int acquire_as_nobody(const std::filesystem::path& folder) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since a process that has given up root may no longer change it. The
    // child leaves through _exit so that it does not run the parent's test cleanup.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    try {
      long holder = 0;
      ::_exit(InstanceLock::acquire(folder, holder) ? 0 : 1);
    } catch (const std::exception&) {
      ::_exit(2);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit code and gives -1, which matches no expected result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceLock, ALockFileLeftByAnotherUserStillLocksWhereItCanBeRead) {
  if (::getuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  long holder = 0;
  InstanceLock::acquire(dir / "config", holder).reset();  // a run with sudo left its lock file
  const auto file = dir / "config" / ".corvantis.lock";
  ::chmod((dir / "config").c_str(), 0755);
  ::chmod(file.c_str(), 0644);
  // Mode 0644 lets the other user read the file but not write it, so locking must not depend on
  // opening it for writing.
  EXPECT_EQ(acquire_as_nobody(dir / "config"), 0) << "locked without write access";
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(acquire_as_nobody(dir / "config"), 2) << "a file it cannot open at all is an error that says what to do";
}

}  // namespace
}  // namespace corvantis
