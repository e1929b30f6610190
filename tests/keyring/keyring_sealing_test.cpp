// Runs inside a private session bus with an unlocked gnome-keyring (see with_keyring.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <libsecret/secret.h>

#include "config/key_sealing.hpp"

namespace corvantis {
namespace {

std::unique_ptr<KeySealer> keyring_sealer() {
  std::vector<std::unique_ptr<MasterKeyStore>> stores;
  stores.push_back(make_keyring_store());
  return std::make_unique<KeySealer>(std::move(stores));
}

TEST(KeyringSealing, RoundTripThroughTheSecretService) {
  const std::string key = "0x32ca09d765b73f4bf56fad45f53b3a83ab4f504c2c5bdd12d1c1d50d0ac3da00";
  auto first = keyring_sealer();
  std::string sealed = first->seal(key);
  EXPECT_NE(first->store_in_use().find("钥匙串"), std::string::npos);
  EXPECT_EQ(first->unseal(sealed), key);
  EXPECT_EQ(keyring_sealer()->unseal(sealed), key) << "a second process finds the same master key";
}

// A keyring that stops answering (here: its daemon paused) must never lead to a new master key:
// every sealed key opens again once it is back.
TEST(KeyringSealing, APausedKeyringNeverLeadsToANewMasterKey) {
  const char* pid_text = std::getenv("KEYRING_PID");
  ASSERT_TRUE(pid_text != nullptr && *pid_text) << "with_keyring.sh exports the daemon's pid";
  const pid_t pid = std::atoi(pid_text);
  const std::string key = "0x7a0bca0377a707e7679d8766baedc7aae4ef725a2f71402604811518ba5569a5";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corvantis-keyring-" + std::to_string(::getpid()));
  auto sealer = [&] {
    std::vector<std::unique_ptr<MasterKeyStore>> stores;
    stores.push_back(make_keyring_store(0.5));
    stores.push_back(make_file_store(dir / "master.key"));
    return std::make_unique<KeySealer>(std::move(stores));
  };
  const std::string sealed = sealer()->seal(key);

  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  auto while_paused = sealer();
  EXPECT_THROW(while_paused->unseal(sealed), UnsealError);
  EXPECT_THROW(while_paused->seal(key), std::runtime_error);
  const bool made_a_key = std::filesystem::exists(dir / "master.key");
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_FALSE(made_a_key) << "no key may be made in the paused keyring's place";
  // The call left waiting finishes first; until then later calls fail at once.
  std::string opened;
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    try {
      opened = while_paused->unseal(sealed);
    } catch (const UnsealError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(opened, key) << "the same sealer asks again";
  EXPECT_EQ(sealer()->unseal(sealed), key);
  std::filesystem::remove_all(dir);
}

TEST(KeyringSealing, DefaultSealerPrefersTheKeyring) {
  testing::internal::CaptureStdout();
  std::string sealed = seal_private_key("0xabc");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(unseal_private_key(sealed), "0xabc");
  EXPECT_NE(printed.find("钥匙串"), std::string::npos) << printed;
}

// Runs last: the keyring stays locked. A locked keyring is never asked to unlock (that would
// bring up a prompt no one may answer): the key it holds is reported as locked, and no fresh
// key is made in its place.
TEST(KeyringSealing, ALockedKeyringIsReportedAndNeverPrompts) {
  const std::string key = "0x32ca09d765b73f4bf56fad45f53b3a83ab4f504c2c5bdd12d1c1d50d0ac3da00";
  const std::string sealed = keyring_sealer()->seal(key);
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corvantis-locked-" + std::to_string(::getpid()));
  std::vector<std::unique_ptr<MasterKeyStore>> stores;
  stores.push_back(make_keyring_store(3.0));
  stores.push_back(make_file_store(dir / "master.key"));
  KeySealer sealer(std::move(stores));
  try {
    sealer.unseal(sealed);
    ADD_FAILURE() << "a locked keyring's key cannot open";
  } catch (const UnsealError& e) {
    EXPECT_NE(std::string(e.what()).find("已锁定"), std::string::npos) << e.what();
  }
  EXPECT_THROW(sealer.seal(key), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "master.key"));
  EXPECT_NE(sealer.take_store_notice().find("已锁定"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvantis
