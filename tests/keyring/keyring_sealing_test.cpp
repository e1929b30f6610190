// Runs inside a private session bus with an unlocked gnome-keyring (see with_keyring.sh).
#include <gtest/gtest.h>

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

TEST(KeyringSealing, DefaultSealerPrefersTheKeyring) {
  testing::internal::CaptureStdout();
  std::string sealed = seal_private_key("0xabc");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(unseal_private_key(sealed), "0xabc");
  EXPECT_NE(printed.find("钥匙串"), std::string::npos) << printed;
}

}  // namespace
}  // namespace corvantis
