#include <gtest/gtest.h>

#include "config/account_document.hpp"
#include "config/config_loader.hpp"
#include "config/key_sealing.hpp"
#include "exchange/base64.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

const std::string kKey = "0x7a0bca0377a707e7679d8766baedc7aae4ef725a2f71402604811518ba5569a5";

std::unique_ptr<KeySealer> file_sealer(const std::filesystem::path& file) {
  std::vector<std::unique_ptr<MasterKeyStore>> stores;
  stores.push_back(make_file_store(file));
  return std::make_unique<KeySealer>(std::move(stores));
}

TEST(KeySealing, FileStoreRoundTripAndPermissions) {
  test::TempDir dir;
  auto sealer = file_sealer(dir / "sub" / "master.key");
  std::string sealed = sealer->seal(kKey);
  EXPECT_TRUE(sealed.starts_with(SEALED_PREFIX));
  EXPECT_EQ(sealed.find(kKey.substr(2)), std::string::npos);
  EXPECT_NE(sealer->seal(kKey), sealed) << "every seal uses a fresh nonce";
  EXPECT_EQ(sealer->unseal(sealed), kKey);
  EXPECT_EQ(file_sealer(dir / "sub" / "master.key")->unseal(sealed), kKey) << "the key file persists";
  EXPECT_EQ(std::filesystem::status(dir / "sub" / "master.key").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(sealer->store_in_use().find("master.key"), std::string::npos);
  EXPECT_EQ(sealer->unseal(kKey), kKey) << "plain keys pass unchanged";
}

// An empty or cut key file (a kill during an older program's first write) is reported as
// damaged and never replaced: sealed keys may still depend on the key it held.
TEST(KeySealing, DamagedKeyFileIsNeverReplaced) {
  test::TempDir dir;
  for (const std::string& content : {std::string(), std::string("c2hvcnQ=\n"), std::string("!!!\n")}) {
    test::write_file(dir / "master.key", content);
    EXPECT_THROW(file_sealer(dir / "master.key")->seal(kKey), std::runtime_error);
    EXPECT_EQ(test::read_file(dir / "master.key"), content);
  }
  std::filesystem::remove(dir / "master.key");
  file_sealer(dir / "master.key")->seal(kKey);
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 1u) << "the key file is written through a temporary that is gone afterwards";
}

TEST(KeySealing, DamagedOrForeignValuesFailCleanly) {
  test::TempDir dir;
  auto sealer = file_sealer(dir / "a.key");
  auto other = file_sealer(dir / "b.key");
  const std::string sealed = sealer->seal(kKey);
  std::string flipped = sealed;
  flipped[flipped.size() - 6] = flipped[flipped.size() - 6] == 'A' ? 'B' : 'A';
  const std::string head = sealed.substr(0, std::strlen(SEALED_PREFIX) + 17);  // prefix, key id, ':'
  Bytes blob = strict_base64_decode(sealed.substr(head.size()));
  blob[20] ^= 0x01;
  const std::string flipped_byte = head + base64_encode(blob);
  const std::string cases[] = {
      sealed.substr(0, sealed.size() - 8),  // truncated
      flipped, flipped_byte, head + "AAAA", head + "!!", head, SEALED_PREFIX,
      std::string(SEALED_PREFIX) + sealed.substr(head.size()),           // no key id
      std::string(SEALED_PREFIX) + "0123456789ABCDEF:" + base64_encode(blob),  // not an id
      "sealed:", "sealed:v1", "sealed:v9:AAAA",  // shorter than the prefix, or of an unknown version
  };
  for (const auto& c : cases) EXPECT_THROW(sealer->unseal(c), UnsealError) << c;
  EXPECT_THROW(other->unseal(sealed), UnsealError);
}

// Sealed text names its master key; each available key opens the text it sealed, and text of the
// older form without an id still opens by trial.
TEST(KeySealing, SealedTextNamesItsKeyAndOlderTextStillOpens) {
  test::TempDir dir;
  const std::string by_b = file_sealer(dir / "b.key")->seal(kKey);
  file_sealer(dir / "a.key")->seal("0xa");
  std::vector<std::unique_ptr<MasterKeyStore>> stores;
  stores.push_back(make_file_store(dir / "a.key"));
  stores.push_back(make_file_store(dir / "b.key"));
  KeySealer both(std::move(stores));
  const std::string id_b = by_b.substr(std::strlen(SEALED_PREFIX), 16);
  EXPECT_EQ(id_b, master_key_id(strict_base64_decode(test::read_file(dir / "b.key").substr(0, 44))));
  EXPECT_EQ(both.unseal(by_b), kKey);
  EXPECT_NE(both.seal(kKey).substr(std::strlen(SEALED_PREFIX), 16), id_b) << "the first store's key seals";
  const std::string v1 = SEALED_PREFIX_V1 + by_b.substr(std::strlen(SEALED_PREFIX) + 17);
  EXPECT_EQ(both.unseal(v1), kKey);
  EXPECT_THROW(file_sealer(dir / "a.key")->unseal(v1), UnsealError);
}

// A store that does not answer: nothing is made in its place, the user hears of it once, and
// the keys open once it answers again.
TEST(KeySealing, AStoreThatDoesNotAnswerNeverLeadsToANewKey) {
  struct Flaky : MasterKeyStore {
    std::shared_ptr<bool> answering;
    std::unique_ptr<MasterKeyStore> inner;
    std::optional<Bytes> load() override {
      if (!*answering) throw std::runtime_error("没有响应");
      return inner->load();
    }
    void save(const Bytes& key) override {
      if (!*answering) throw std::runtime_error("没有响应");
      inner->save(key);
    }
    std::string describe() const override { return "钥匙串"; }
  };
  test::TempDir dir;
  auto answering = std::make_shared<bool>(true);
  auto sealer = [&] {
    std::vector<std::unique_ptr<MasterKeyStore>> stores;
    auto flaky = std::make_unique<Flaky>();
    flaky->answering = answering;
    flaky->inner = make_file_store(dir / "keyring.key");
    stores.push_back(std::move(flaky));
    stores.push_back(make_file_store(dir / "master.key"));
    return std::make_unique<KeySealer>(std::move(stores));
  };
  const std::string sealed = sealer()->seal(kKey);
  *answering = false;
  auto paused = sealer();
  try {
    paused->unseal(sealed);
    ADD_FAILURE() << "no key may open while its store is silent";
  } catch (const UnsealError& e) {
    EXPECT_NE(std::string(e.what()).find("暂时无法访问"), std::string::npos) << e.what();
  }
  EXPECT_THROW(paused->seal(kKey), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "master.key"));
  EXPECT_NE(paused->take_store_notice().find("不会创建新的主密钥"), std::string::npos);
  EXPECT_THROW(paused->unseal(sealed), UnsealError);
  EXPECT_EQ(paused->take_store_notice(), "") << "said once";
  *answering = true;
  EXPECT_EQ(paused->unseal(sealed), kKey);
}

// A master key file moved away: the keys it sealed are still in the file, so no fresh key may
// take its place (one made now would stand in the way when the old file comes back).
TEST(KeySealing, NoFreshKeyWhileSealedTextNoKeyOpensExists) {
  test::TempDir dir;
  const std::string old = file_sealer(dir / "master.key")->seal(kKey);
  std::filesystem::rename(dir / "master.key", dir / "moved.key");
  auto sealer = file_sealer(dir / "master.key");
  EXPECT_THROW(sealer->seal(kKey, {"0xplain", old}), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "master.key"));
  EXPECT_NO_THROW(sealer->seal(kKey, {"0xplain", "sealed:damaged"})) << "plain or damaged text needs no key";
}

TEST(KeySealing, UnsealableAccountLoadsWithoutKeyAndNoSecretIsPrinted) {
  test::TempDir dir;
  const std::string sealed_here = seal_private_key(kKey);
  const std::string sealed_elsewhere = file_sealer(dir / "other.key")->seal(kKey);
  const auto config = dir / "config.json";
  test::write_file(config, R"({"accounts": [{"note": "本机", "private_key": ")" + sealed_here +
                               R"("}, {"note": "外来账户", "private_key": ")" + sealed_elsewhere + R"("}]})");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto accounts = load_accounts(config);
  std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].private_key, kKey);
  EXPECT_FALSE(accounts[1].private_key.has_value());
  EXPECT_TRUE(accounts[1].private_key_unreadable);
  EXPECT_NE(printed.find("外来账户"), std::string::npos);
  EXPECT_EQ(printed.find(kKey.substr(2)), std::string::npos);
  EXPECT_EQ(printed.find(kKey.substr(2, 16)), std::string::npos);

  // A prefix-only value spoils its own account, not the file.
  test::write_file(config, R"({"accounts": [{"note": "甲", "private_key": "sealed:"}, {"note": "乙", "private_key": "sealed:v1"},
                               {"note": "丙", "private_key": ")" + kKey + R"("}]})");
  testing::internal::CaptureStdout();
  accounts = load_accounts(config);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_TRUE(accounts[0].private_key_unreadable);
  EXPECT_TRUE(accounts[1].private_key_unreadable);
  EXPECT_EQ(accounts[2].private_key, kKey);
}

// A damaged file names the place of the damage, never the text around it: keys, API secrets
// and proxy passwords stay out of every channel.
TEST(KeySealing, DamagedFileNeverPrintsItsSecrets) {
  const std::string secret = "c2VjcmV0LXNlY3JldC1zZWNyZXQ=";
  const std::string files[] = {
      R"({"accounts": [{"note": "甲", "private_key": ")" + kKey.substr(2) + "}]}",  // closing quote missing
      R"({"accounts": [{"note": "甲", "private_key": ")" + kKey + R"(" "secret": ")" + secret + R"("}]})",
      R"({"accounts": [{"note": "甲", "secret": ")" + secret + R"(", "proxy": {"address": "alice:pa55w0rd@h:1"})",
      R"({"accounts": [{"private_key": ")" + kKey + "\"\x01}]}",
  };
  test::TempDir dir;
  for (const std::string& text : files) {
    test::write_file(dir / "config.json", text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto accounts = load_accounts(dir / "config.json");
    std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    std::string raised;
    try {
      read_json_file(dir / "config.json");
    } catch (const std::exception& e) {
      raised = e.what();
    }
    EXPECT_TRUE(accounts.empty());
    EXPECT_NE(printed.find("配置文件解析失败"), std::string::npos);
    EXPECT_NE(raised.find(" 行，第 "), std::string::npos) << raised;
    for (const std::string& s : {printed, raised}) {
      EXPECT_EQ(s.find(kKey.substr(2, 12)), std::string::npos) << s;
      EXPECT_EQ(s.find(secret.substr(0, 12)), std::string::npos) << s;
      EXPECT_EQ(s.find("pa55w0rd"), std::string::npos) << s;
    }
  }
}

}  // namespace
}  // namespace corvantis
