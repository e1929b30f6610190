#pragma once
// Private keys sealed at rest: AES-256-GCM under a per-user master key that lives in the
// user's keyring (Secret Service), or, where no keyring can be reached, in a file that only
// the user can read. Sealed text reads "sealed:v1:" + Base64(nonce || ciphertext || tag).
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/bytes.hpp"

namespace corvantis {

inline constexpr const char* SEALED_PREFIX = "sealed:v1:";

// Raised when sealed text cannot be unsealed (wrong master key, tampered or truncated text).
struct UnsealError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where a master key is kept.
class MasterKeyStore {
 public:
  virtual ~MasterKeyStore() = default;
  // Returns the stored key, or nothing when none is stored. Raises std::runtime_error when the
  // store cannot be reached.
  virtual std::optional<Bytes> load() = 0;
  // Stores `key`. Raises std::runtime_error when the store cannot be reached.
  virtual void save(const Bytes& key) = 0;
  // A short description for the user, naming the store.
  virtual std::string describe() const = 0;
};

// The desktop keyring through libsecret.
// A keyring call that has not answered by then counts as unanswered (one that wants to prompt
// would otherwise block the program).
inline constexpr double kKeyringTimeoutSeconds = 5.0;
// Each call gives up after `timeout_seconds` and then counts as unanswered.
std::unique_ptr<MasterKeyStore> make_keyring_store(double timeout_seconds = kKeyringTimeoutSeconds);
// A file of mode 0600 holding the Base64 key.
std::unique_ptr<MasterKeyStore> make_file_store(std::filesystem::path path);
// Returns $XDG_CONFIG_HOME/corvantis/master.key (or ~/.config/corvantis/master.key).
std::filesystem::path default_master_key_file();

class KeySealer {
 public:
  // The first store that holds a key seals with it; keys of other stores still unseal. Only
  // when every store answered that it holds none, a fresh key goes to the first store that
  // accepts it; a store that does not answer makes sealing and unsealing fail instead (and a
  // later call asks again).
  explicit KeySealer(std::vector<std::unique_ptr<MasterKeyStore>> stores);
  KeySealer(const KeySealer&) = delete;
  KeySealer& operator=(const KeySealer&) = delete;

  // Returns the sealed text of `plain`. Raises std::runtime_error when no store can be reached.
  std::string seal(const std::string& plain);
  // Returns the plain key of sealed text, or `stored` unchanged when it is not sealed.
  // Raises UnsealError when sealed text cannot be unsealed.
  std::string unseal(const std::string& stored);
  // Returns the description of the store that holds the sealing key ("" before first use).
  std::string store_in_use();

 private:
  void ensure_keys();
  std::vector<std::unique_ptr<MasterKeyStore>> stores_;
  std::vector<Bytes> keys_;  // keys_[0] seals
  std::string in_use_;
  bool ready_ = false;
  std::mutex mutex_;
};

// Returns true when `stored` is sealed text.
bool is_sealed(const std::string& stored);

// The process-wide sealer: keyring first, then the master key file. It says once on standard
// output which store it uses.
std::string seal_private_key(const std::string& plain);
std::string unseal_private_key(const std::string& stored);

}  // namespace corvantis
