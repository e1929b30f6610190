// The move of what an older version kept beside its executable into the one data folder: once,
// whole, never over files already there, never under a program still running there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/data_folder.hpp"
#include "config/instance_lock.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

bool has(const std::vector<std::string>& lines, const std::string& part) {
  return lines.size() == 1 && lines[0].find(part) != std::string::npos;
}

TEST(LegacyData, MovedOnceWithItsJournalFilesAndModes) {
  test::TempDir old_dir, root;
  const auto data = root / "corvantis";
  test::write_file(old_dir / "config.json", R"({"accounts": []})");
  test::write_file(old_dir / "journal.sqlite", "db");
  test::write_file(old_dir / "journal.sqlite-wal", "wal");
  test::write_file(old_dir / "journal.sqlite.in-use", "mark");
  auto lines = move_legacy_data(old_dir.path(), data);
  ASSERT_TRUE(has(lines, "已把")) << (lines.empty() ? "" : lines[0]);
  EXPECT_NE(lines[0].find("config.json、journal.sqlite、journal.sqlite-wal、journal.sqlite.in-use"), std::string::npos) << lines[0];
  EXPECT_EQ(test::read_file(data / "config.json"), R"({"accounts": []})");
  EXPECT_EQ(test::read_file(data / "journal.sqlite-wal"), "wal");
  EXPECT_EQ(test::read_file(data / "journal.sqlite.in-use"), "mark");
  for (const char* n : {"config.json", "journal.sqlite", "journal.sqlite-wal"}) EXPECT_FALSE(std::filesystem::exists(old_dir / n)) << n;
  struct stat st {};
  ASSERT_EQ(::stat((data / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  // Once: nothing left to move, nothing said.
  EXPECT_TRUE(move_legacy_data(old_dir.path(), data).empty());
}

TEST(LegacyData, NeverOverFilesAlreadyInTheDataFolder) {
  test::TempDir old_dir, data;
  test::write_file(old_dir / "journal.sqlite", "old");
  test::write_file(data / "config.json", "{}");
  auto lines = move_legacy_data(old_dir.path(), data.path());
  EXPECT_TRUE(has(lines, "未移动")) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(test::read_file(old_dir / "journal.sqlite"), "old");
  EXPECT_FALSE(std::filesystem::exists(data / "journal.sqlite"));
  // The same folder, or nothing in the old one: nothing to say.
  EXPECT_TRUE(move_legacy_data(data.path(), data.path()).empty());
  test::TempDir empty;
  EXPECT_TRUE(move_legacy_data(empty.path(), data / "x").empty());
}

TEST(LegacyData, NeverUnderAProgramStillRunningThere) {
  test::TempDir old_dir, data;
  test::write_file(old_dir / "config.json", "{}");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // an older program holding its folder
    long holder = 0;
    auto lock = InstanceLock::acquire(old_dir.path(), holder);
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto lines = move_legacy_data(old_dir.path(), data / "corvantis");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(has(lines, "PID " + std::to_string(child))) << (lines.empty() ? "" : lines[0]);
  EXPECT_TRUE(std::filesystem::exists(old_dir / "config.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "corvantis" / "config.json"));
}

}  // namespace
}  // namespace corvantis
