/*
 * Checks the saving side of the configuration on real files in a temporary folder. A test reads
 * the file into an ordered JSON document, edits that document in memory with the toggle, save or
 * delete functions, writes it back and compares the bytes with a stored expected file. Edits reach
 * the disk only through write_config_file, so the order is read, edit, write. Other cases cover
 * what counts as a readable document, what a failed or killed write leaves in the folder, and how
 * a proxy password is masked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "config/account_document.hpp"
#include "config/config_loader.hpp"
#include "config/config_writer.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;
using test::data_file;
using test::read_file;

// Gives each test its own folder holding a fresh copy of input.json, so edits in one test cannot
// reach another. path_ is built from dir_, which therefore has to be declared first.
class ConfigWriter : public testing::Test {
 protected:
  void SetUp() override { test::write_file(path_, data_file("config/write/input.json")); }
  json document() { return read_document_for_save(path_); }
  test::TempDir dir_;
  std::filesystem::path path_ = dir_ / "config.json";
};

TEST_F(ConfigWriter, RewriteKeepsEverythingByteForByte) {
  // Nothing is edited between read and write, so a reordered key, changed indentation or
  // re-escaped character would show up as a byte difference.
  write_config_file(path_, document());
  EXPECT_EQ(read_file(path_), data_file("config/write/input.json"));
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Masking with 0777 drops the file type bits; 0600 leaves the file to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigWriter, ToggleAddsEnabledLast) {
  json doc = document();
  // The return value is the new state: the first toggle gives false, the next true, and an unknown
  // address gives nullopt. Blanks around the address and the case of its hex digits do not matter.
  // The file is written after the first toggle, so the expected file shows the disabled state.
  EXPECT_EQ(toggle_account(doc, "  0x55B023AFBD378A433336A18C5A53231A2D433D6A "), false);
  write_config_file(path_, doc);
  EXPECT_EQ(read_file(path_), data_file("config/write/expected_toggled.json"));
  EXPECT_EQ(toggle_account(doc, "0x55b023afbd378a433336a18c5a53231a2d433d6a"), true);
  EXPECT_EQ(toggle_account(doc, "0x0000000000000000000000000000000000000000"), std::nullopt);
}

TEST_F(ConfigWriter, SaveAppendsNewAccount) {
  json doc = document();
  save_account(doc, make_account_record("新账户", "0xA615D13918d1823De926Cfe8435F37896C5d3c6d", "sealed:v1:bmV3", "",
                                        true, "http", "10.0.0.1:8080"));
  write_config_file(path_, doc);
  EXPECT_EQ(read_file(path_), data_file("config/write/expected_appended.json"));
}

TEST_F(ConfigWriter, SaveReplacesMatchAndTakesItsEnabled) {
  json doc = document();
  save_account(doc, make_account_record("备用改名", "0x01B53D156AD856cbfcC6B551fe8d812B3760395B", "sealed:v1:bmV3", "",
                                        true, "NONE", ""));
  write_config_file(path_, doc);
  EXPECT_EQ(read_file(path_), data_file("config/write/expected_replaced.json"));
}

TEST_F(ConfigWriter, DeleteRemovesEveryCaseVariant) {
  json doc = document();
  save_account(doc, make_account_record("x", "0x01b53d156ad856cbfcc6b551fe8d812b3760395b", "s", "", true, "NONE", ""));
  // This variant differs in its leading blank and in the upper-case 0X. With the record saved just
  // above it makes the 2 that the first delete counts; the second delete finds none left, and the
  // one remaining account is of another address.
  doc["accounts"].push_back({{"eoa_address", " 0X01B53D156AD856CBFCC6B551FE8D812B3760395B"}});
  EXPECT_EQ(delete_accounts(doc, "0x01B53D156AD856cbfcC6B551fe8d812B3760395B "), 2u);
  EXPECT_EQ(delete_accounts(doc, "0x01B53D156AD856cbfcC6B551fe8d812B3760395B"), 0u);
  EXPECT_EQ(doc["accounts"].size(), 1u);
}

TEST_F(ConfigWriter, DocumentForSave) {
  struct Case { const char* text; bool ok; std::size_t accounts; };
  // Empty or blank text and an object without a list all yield an empty accounts list. A top-level
  // array, cut JSON and a leading byte order mark are refused, so a save cannot overwrite content
  // that was not understood.
  const Case cases[] = {
      {"", true, 0}, {"  \n\t", true, 0}, {"{\"x\": 1}", true, 0}, {"[]", false, 0}, {"{", false, 0},
      {"\xef\xbb\xbf{}", false, 0},
  };
  for (const auto& c : cases) {
    test::write_file(path_, c.text);
    if (!c.ok) {
      EXPECT_THROW(read_document_for_save(path_), std::runtime_error) << c.text;
      continue;
    }
    json doc = read_document_for_save(path_);
    EXPECT_EQ(doc["accounts"].size(), c.accounts) << c.text;
  }
  // An accounts list holding something other than objects is refused too, here at the moment of
  // saving.
  json with_bad_list = json::parse(R"({"accounts": [1]})");
  EXPECT_THROW(save_account(with_bad_list, json::object()), std::runtime_error);
  std::filesystem::remove(path_);
  EXPECT_EQ(read_document_for_save(path_), json::parse(R"({"accounts":[]})"));
}

TEST_F(ConfigWriter, FailureBeforeRenameLeavesOldFile) {
  const std::string before = read_file(path_);
  json doc = document();
  // Emptying the list makes the new content differ from the old, so a file replaced despite the
  // failure would be noticed.
  doc["accounts"] = json::array();
  EXPECT_THROW(write_config_file(path_, doc, [] { throw std::runtime_error("disk full"); }), std::runtime_error);
  EXPECT_EQ(read_file(path_), before);
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) (void)e, ++files;
  EXPECT_EQ(files, 1u) << "temporary file left behind";
}

TEST_F(ConfigWriter, TemporariesOfAKilledWriteAreRemovedByTheNext) {
  // Leftovers carry six characters after "config.json."; the .bak file lies beside them under a
  // different kind of suffix and has to survive the cleanup.
  for (const char* stale : {"config.json.AbC123", "config.json.zzzzzz"}) test::write_file(dir_ / stale, "sealed keys");
  test::write_file(dir_ / "config.json.bak", "the user's own");
  write_config_file(path_, document());
  std::set<std::string> files;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"config.json", "config.json.bak"}));
}

TEST(MaskProxyAddress, PasswordNeverShown) {
  struct Case { const char* in; const char* out; };
  // The user name ends at the first colon after any scheme, and the host starts after the last @.
  // So in u:p@ss:w@h:3128 the password is p@ss:w, and it is hidden whole. Without a password the
  // text stays as it is.
  const Case cases[] = {
      {"user:secret@127.0.0.1:1080", "user:***@127.0.0.1:1080"},
      {"socks5://user:secret@h:1080", "socks5://user:***@h:1080"},
      {"http://u:p@ss:w@h:3128", "http://u:***@h:3128"},
      {"127.0.0.1:8080", "127.0.0.1:8080"},
      {"user@h:1", "user@h:1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_proxy_address(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvantis
