#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "config/account_document.hpp"
#include "config/config_loader.hpp"
#include "config/instance_lock.hpp"
#include "config/key_sealing.hpp"
#include "config/kept_files.hpp"
#include "journal/journal_export.hpp"
#include "config/private_mode.hpp"
#include "exchange/json_reading.hpp"
#include "journal/order_journal.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

// A copy of a checked-in file, private as a user's config.json is (the loader makes a file that
// others may read 0600, and says so).
std::filesystem::path fixture(const std::string& name) {
  // Static, so the copies outlive each call and are shared by the tests of this process.
  static test::TempDir copies;
  const auto source = std::filesystem::path(CORVANTIS_TEST_DATA_DIR) / "config" / "load" / name;
  const auto copy = copies / name;
  // A fixture that does not exist yields a path with nothing at it, which is what the
  // "missing.json" case needs; copying would raise.
  if (!std::filesystem::exists(source)) return copy;
  // Several tests ask for the same fixture, so a copy may already be there.
  std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
  ::chmod(copy.c_str(), 0600);
  return copy;
}

TEST(LoadAccounts, FixtureTable) {
  struct Case { const char* file; std::size_t accounts; bool failure_line; };
  // A missing file is silent, like a file without accounts; one that cannot be understood gives no
  // accounts and one line saying so.
  const Case cases[] = {
      {"only_note_eoa_key.json", 1, false},
      {"note_defaults.json", 2, false},
      {"no_accounts_key.json", 0, false},
      {"accounts_empty_object.json", 0, false},
      {"accounts_empty_text.json", 0, false},
      {"proxy_address_number.json", 1, false},
      {"proxy_partial.json", 2, false},
      {"one_entry_is_text.json", 0, true},
      {"byte_order_mark.json", 0, true},
      {"accounts_number.json", 0, true},
      {"top_level_array.json", 0, true},
      {"proxy_null.json", 0, true},
      {"proxy_type_number.json", 0, true},
      {"truncated.json", 0, true},
      {"missing.json", 0, false},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    auto accounts = load_accounts(fixture(c.file));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(accounts.size(), c.accounts) << c.file;
    if (c.failure_line) {
      EXPECT_TRUE(out.starts_with("配置文件解析失败: ")) << c.file << ": " << out;
      // One newline means the whole failure fits on a single line.
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.file;
    } else {
      EXPECT_EQ(out, "") << c.file;
    }
  }
}

TEST(LoadAccounts, DefaultsOfAbsentKeys) {
  auto accounts = load_accounts(fixture("only_note_eoa_key.json"));
  ASSERT_EQ(accounts.size(), 1u);
  const AccountConfig& a = accounts[0];
  EXPECT_EQ(a.note, "主账户");
  EXPECT_EQ(a.private_key, "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542");  // plain key still loads
  EXPECT_EQ(a.proxy_type, "NONE");
  EXPECT_EQ(a.proxy_address, "");
  EXPECT_FALSE(a.api_key || a.secret || a.passphrase || a.proxy_wallet_address);
  EXPECT_FALSE(a.get_requests_proxies().has_value());

  auto notes = load_accounts(fixture("note_defaults.json"));
  EXPECT_EQ(notes[0].note, "Unknown");
  EXPECT_EQ(notes[1].note, "");

  auto partial = load_accounts(fixture("proxy_partial.json"));
  EXPECT_EQ(partial[0].proxy_type, "NONE");
  EXPECT_EQ(partial[1].proxy_type, "SOCKS5");
  EXPECT_FALSE(partial[1].get_requests_proxies().has_value());
}

TEST(ProxyMapping, Table) {
  struct Case { const char* type; const char* address; const char* url; };  // url nullptr: no proxy
  const Case cases[] = {
      {"NONE", "", nullptr},
      // NONE with an address is refused like an unknown type: the user meant a proxy, or none.
      {"NONE", "127.0.0.1:8080", "!"},
      {"none", "u:p@h:1", "!"},
      {"socks5", "127.0.0.1:1080", "socks5://127.0.0.1:1080"},
      {"SOCKS5", "socks5h://u:p@h:1", "socks5h://u:p@h:1"},
      {"SOCKS5", "socks4://h:1", "socks4://h:1"},
      {"SOCKS5", "http://h:1", "socks5://http://h:1"},
      {"HTTP", "127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"HTTP", "https://h:443", "https://h:443"},
      {"http", "u:p@h:3128", "http://u:p@h:3128"},
      {"HTTP", "", nullptr},
      {"SOCKS5", "", nullptr},
      // A type or an address that cannot be read never means "no proxy": nothing may be sent.
      {"HTTPS", "h:1", "!"},
      {"ftp", "h:1", "!"},
      {"SOCK5", "127.0.0.1:1080", "!"},
      {"SOCK5", "", "!"},
      {"HTTP", "127.0.0.1:abc", "!"},
      {"SOCKS5", "127.0.0.1", "!"},
      {"HTTP", "bad host:3128", "!"},
  };
  for (const auto& c : cases) {
    nlohmann::ordered_json data = {{"note", "x"}, {"proxy", {{"type", c.type}, {"address", c.address}}}};
    if (c.url != nullptr && std::string(c.url) == "!") {
      try {
        AccountConfig(data).get_requests_proxies();
        ADD_FAILURE() << c.type << " " << c.address << " was taken";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).find(c.address[0] ? c.address : "\x01"), std::string::npos) << "names not the address";
      }
      continue;
    }
    auto proxies = AccountConfig(data).get_requests_proxies();
    if (c.url == nullptr) {
      EXPECT_FALSE(proxies.has_value()) << c.type << " " << c.address;
    } else {
      ASSERT_TRUE(proxies.has_value()) << c.type << " " << c.address;
      EXPECT_EQ(*proxies, (ProxyMap{c.url, c.url})) << c.type << " " << c.address;
    }
  }
  auto numeric = load_accounts(fixture("proxy_address_number.json"));
  EXPECT_THROW(numeric[0].get_requests_proxies(), std::invalid_argument);
}

TEST(ConfigPath, RealExecDirRule) {
  test::TempDir dir, user;
  ::setenv("XDG_CONFIG_HOME", user.path().c_str(), 1);
  auto without = [] {
    ::unsetenv("REAL_EXEC_DIR");
    return _get_config_path();
  }();
  EXPECT_EQ(without, user / "corvantis" / "config.json");
  struct Case { const char* value; bool use_it; };
  const std::string existing = dir.path().string();
  const std::string missing = (dir / "nope").string();
  const Case cases[] = {{existing.c_str(), true}, {missing.c_str(), false}, {"", false}};
  for (const auto& c : cases) {
    ::setenv("REAL_EXEC_DIR", c.value, 1);
    EXPECT_EQ(_get_config_path(), c.use_it ? dir / "config.json" : without) << c.value;
  }
  ::unsetenv("REAL_EXEC_DIR");
  ::unsetenv("XDG_CONFIG_HOME");
}

// Root may write into /usr/bin, but an installed program keeps its settings (and keys) in the
// user's folder all the same.
TEST(ConfigPath, InstalledProgramFolders) {
  // "/usr2/bin" and "/binaries" begin like installed folders but are not, so comparing bare
  // prefixes would fail; "/usr/bin/../bin" needs its dots resolved first.
  const std::pair<const char*, bool> cases[] = {
      {"/usr/bin", true},         {"/usr/local/bin", true}, {"/bin", true},          {"/sbin", true},
      {"/opt/corvantis/bin", true}, {"/usr/bin/../bin", true}, {"/home/u/corvantis/build", false},
      {"/usr2/bin", false},       {"/binaries", false},     {"/tmp/corvantis", false}};
  for (const auto& [dir, installed] : cases) EXPECT_EQ(installed_program_dir(dir), installed) << dir;
}

// A build from source keeps its files where an installed program does, never beside the
// executable (a clean of the build folder would take them): the user's folder, made private.
TEST(ConfigPath, NeverBesideTheExecutable) {
  test::TempDir dir;
  ::unsetenv("REAL_EXEC_DIR");
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  const auto path = _get_config_path();
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(path, dir / "corvantis" / "config.json");
  EXPECT_NE(path.parent_path(), program_dir());
  struct stat made {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0700);
}

TEST(AccountNote, ALongNoteFromTheFileIsCutAndControlsShowAsMarks) {
  AccountConfig long_note(nlohmann::ordered_json{{"note", std::string(1 << 20, 'n')}});
  // The mark comes after the full kMaxNoteLength characters, so a cut note is slightly longer than
  // the limit.
  EXPECT_EQ(long_note.note, std::string(kMaxNoteLength, 'n') + "…");
  AccountConfig odd(nlohmann::ordered_json{{"note", "甲\x1b[31m"}});
  // The escape byte becomes U+FFFD, three bytes in UTF-8, and "[31m" stays as harmless text that
  // no longer colours a terminal.
  EXPECT_EQ(odd.note, "甲\xEF\xBF\xBD[31m");
}

}  // namespace
}  // namespace corvantis

namespace corvantis {
namespace {

TEST(PrivateMode, AFileOthersMayReadIsMadeTheUsersAlone) {
  test::TempDir dir;
  const auto file = dir / "config.json";
  test::write_file(file, R"({"accounts": []})");
  ::chmod(file.c_str(), 0644);
  testing::internal::CaptureStdout();
  load_accounts(file);
  const std::string out = testing::internal::GetCapturedStdout();
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, leaving 0600 where 0644 was set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(out.find("曾可被其他用户读取，已改为仅当前用户可读 (0600)"), std::string::npos) << out;
  testing::internal::CaptureStdout();
  // The mode is already 0600 now, so there is nothing to change or report.
  load_accounts(file);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "said once, when it changed";
  // A file that is not there is no error and gives no message.
  EXPECT_EQ(make_private(dir / "absent", "文件"), "");
}

}  // namespace
}  // namespace corvantis

namespace corvantis {
namespace {

TEST(LoadAccounts, AFileFarLargerThanAnyConfigurationIsNotRead) {
  test::TempDir dir;
  const auto file = dir / "config.json";
  // The padding alone is as long as the limit, so the text around it takes the file over. It is
  // valid JSON, which leaves its size as the only reason to refuse it.
  test::write_file(file, R"({"accounts": [], "pad": ")" + std::string(kMaxJsonFileBytes, 'x') + "\"}");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(load_accounts(file).empty());
  // The account list would be empty even if the file were read, so the message is what proves the
  // refusal.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("is larger than 8 MB"), std::string::npos) << out.substr(0, 200);
}

TEST(Files, ASymlinkInTheLockOrTheJournalsPlaceIsRefused) {
  test::TempDir dir;
  test::write_file(dir / "target", "keep me");
  ::chmod((dir / "target").c_str(), 0644);
  std::filesystem::create_symlink(dir / "target", dir / ".corvantis.lock");
  long holder = 0;
  EXPECT_THROW(InstanceLock::acquire(dir.path(), holder), std::runtime_error);
  std::filesystem::create_symlink(dir / "target", dir / "journal.sqlite");
  EXPECT_THROW(OrderJournal(dir / "journal.sqlite"), JournalError);
  std::ifstream in(dir / "target");
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me") << "the target is left as it was";
  struct stat st{};
  ::stat((dir / "target").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "its mode too";

  // The journal's mark too: without it a lost write-ahead log would go unnoticed.
  test::TempDir other;
  std::filesystem::create_symlink(dir / "target", other / "journal.sqlite.in-use");
  try {
    OrderJournal journal(other / "journal.sqlite");
    ADD_FAILURE() << "a symlinked mark was taken";
  } catch (const JournalError& e) {
    EXPECT_NE(std::string(e.what()).find("符号链接"), std::string::npos) << e.what();
  }
  std::getline(std::ifstream(dir / "target"), kept);
  EXPECT_EQ(kept, "keep me");

  // Its write-ahead log too, with a message that names the link.
  test::TempDir third;
  std::filesystem::create_symlink(dir / "target", third / "journal.sqlite-wal");
  try {
    OrderJournal journal(third / "journal.sqlite");
    ADD_FAILURE() << "a symlinked -wal was taken";
  } catch (const JournalError& e) {
    EXPECT_NE(std::string(e.what()).find("wal 文件"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("符号链接"), std::string::npos) << e.what();
  }
  std::getline(std::ifstream(dir / "target"), kept);
  EXPECT_EQ(kept, "keep me");
}

// config.json, the master key and the journal's mark are read only as regular files: a link to
// /dev/zero or a FIFO is refused at once (it would fill the memory, or wait for ever).
TEST(Files, OnlyRegularFilesAreRead) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::filesystem::path& target : {std::filesystem::path("/dev/zero"), dir / "fifo", dir.path()}) {
    std::filesystem::remove(dir / "config.json");
    std::filesystem::create_symlink(target, dir / "config.json");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(load_accounts(dir / "config.json").empty()) << target;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("不是普通文件"), std::string::npos) << target << ": " << out;
    EXPECT_THROW(read_document_for_save(dir / "config.json"), std::runtime_error) << "the account tab's reading too";
    std::filesystem::remove(dir / "master.key");
    std::filesystem::create_symlink(target, dir / "master.key");
    EXPECT_THROW(make_file_store(dir / "master.key")->load(), std::runtime_error) << target;
  }
  std::filesystem::rename(dir / "fifo", dir / "journal.sqlite.in-use");
  EXPECT_THROW(OrderJournal(dir / "journal.sqlite"), JournalError) << "a FIFO in the mark's place";
}

// No output replaces a file the program keeps, by any name (its own path, another spelling, a
// symlink, a hard link), and none writes through a symlink or truncates its target in place.
TEST(Files, NoOutputReplacesAKeptFile) {
  test::TempDir dir;
  const std::filesystem::path config = dir / "config.json";
  test::write_file(config, R"({"accounts": []})");
  test::write_file(dir / "master.key", "a2V5\n");
  test::write_file(dir / ".corvantis.lock", "1\n");
  test::write_file(dir / "elsewhere.csv", "someone else's\n");
  auto journal = std::make_unique<OrderJournal>(dir / "journal.sqlite");
  journal->record_order({"0xabc", "BUY", "777", "t", "Yes", 1, 0.5, 42, 100, 0});
  journal->checkpoint();
  std::filesystem::create_directories(dir / "sub");
  std::filesystem::create_symlink(dir / "journal.sqlite", dir / "link.csv");
  std::filesystem::create_symlink(dir / "elsewhere.csv", dir / "other-link.csv");
  std::filesystem::create_hard_link(config, dir / "hard.csv");
  const std::vector<KeptFile> kept = kept_files(config);
  auto contents = [&] {
    std::string all;
    for (const char* f : {"config.json", "master.key", ".corvantis.lock", "journal.sqlite", "journal.sqlite.in-use", "elsewhere.csv"})
      all += test::read_file(dir / f) + "|";
    return all;
  };
  const std::string before = contents();
  struct Case {
    std::filesystem::path target;
    const char* says;
  };
  const std::vector<Case> cases = {
      {dir / "journal.sqlite", "订单日志文件"},   {dir / "journal.sqlite-wal", "订单日志文件"},
      {dir / "journal.sqlite-shm", "订单日志文件"}, {dir / "journal.sqlite.in-use", "订单日志文件"},
      {dir / "sub" / ".." / "config.json", "配置文件"}, {dir / "master.key", "主密钥文件"},
      {default_master_key_file(), "主密钥文件"},      {dir / ".corvantis.lock", "锁文件"},
      {dir / "link.csv", "订单日志文件"},          {dir / "hard.csv", "配置文件"},
      {dir / "other-link.csv", "符号链接"},
  };
  for (const Case& c : cases) {
    for (int way = 0; way < 2; ++way) {
      try {
        if (way == 0) write_csv_file(*journal, c.target, 0, 1e18, kept);
        else journal->backup_to(c.target, kept);
        ADD_FAILURE() << c.target << " was written";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.target << ": " << e.what();
      }
    }
  }
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(journal->order(1).side, "BUY");
  // A real target is made whole beside itself and renamed: no temporary left, mode 0600.
  write_csv_file(*journal, dir / "orders.csv", 0, 1e18, kept);
  journal->backup_to(dir / "copy.sqlite", kept);
  EXPECT_NE(test::read_file(dir / "orders.csv").find("0xabc"), std::string::npos);
  struct stat st{};
  ::stat((dir / "orders.csv").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path().filename().string().starts_with(".orders") ? 1 : 0;
  EXPECT_EQ(entries, 0);
  journal.reset();
  EXPECT_EQ(OrderJournal(dir / "copy.sqlite").order(1).side, "BUY");
}

}  // namespace
}  // namespace corvantis
