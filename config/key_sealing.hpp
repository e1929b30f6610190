#pragma once
// Private keys sealed at rest: AES-256-GCM under a per-user master key that lives in the
// user's keyring (Secret Service), or, where no keyring can be reached, in a file that only
// the user can read. Sealed text reads "sealed:v2:" + key id + ":" + Base64(nonce || ciphertext
// || tag), where the key id names the master key that sealed it; older "sealed:v1:" text (no key
// id) is still read.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/bytes.hpp"

namespace corvantis {

inline constexpr const char* SEALED_PREFIX = "sealed:v2:";
inline constexpr const char* SEALED_PREFIX_V1 = "sealed:v1:";

// Raised when sealed text cannot be unsealed (wrong master key, tampered or truncated text).
struct UnsealError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Returns the id that sealed text carries for `key`: 16 hex digits of a hash of it. Raises nothing.
std::string master_key_id(const Bytes& key);

// Where a master key is kept.
class MasterKeyStore {
 public:
  virtual ~MasterKeyStore() = default;
  // Returns the stored key, or nothing when none is stored. Raises std::runtime_error when the
  // store cannot be reached (not answering, locked, damaged); it never prompts the user.
  virtual std::optional<Bytes> load() = 0;
  // Stores `key`, never over a key already there. Raises std::runtime_error when the store
  // cannot be reached or already holds a key.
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
  // The first store that holds a key seals with it; keys of other stores still unseal, each
  // found by its id. A fresh key is made only for sealing, only when every store answered that
  // it holds none and no sealed text was seen that no available key opens; it goes to the
  // first store that accepts it. A store that did not answer is asked again by later calls.
  explicit KeySealer(std::vector<std::unique_ptr<MasterKeyStore>> stores);
  KeySealer(const KeySealer&) = delete;
  KeySealer& operator=(const KeySealer&) = delete;

  // Returns the sealed text of `plain`. `existing` is the stored key text already kept (for
  // example the other accounts' keys): sealed text among it that no available key opens forbids
  // a fresh master key. Raises std::runtime_error when no key may be used or made.
  std::string seal(const std::string& plain, const std::vector<std::string>& existing = {});
  // Returns the plain key of sealed text, or `stored` unchanged when it is not sealed.
  // Raises UnsealError when sealed text cannot be unsealed; its text says why in the user's
  // words (damaged text, a store not answering or locked, a key of another user).
  std::string unseal(const std::string& stored);
  // Returns the description of the store that holds the sealing key ("" before first use).
  std::string store_in_use();
  // Returns, once per change, a sentence for the user about stores that do not answer or are
  // locked ("" when there is nothing new to say).
  std::string take_store_notice();

 private:
  struct Key {
    std::string id;
    Bytes key;
  };
  void load_keys();
  const Key* find_key(const std::string& id) const;
  bool opens(const std::string& stored) const;
  std::vector<std::unique_ptr<MasterKeyStore>> stores_;
  std::vector<Key> keys_;  // keys_[0] seals
  std::string in_use_;
  std::string silent_;  // the stores that did not answer at the last ask, and why
  std::string noticed_;
  bool asked_ = false;
  std::mutex mutex_;
};

// Returns true when `stored` is sealed text.
bool is_sealed(const std::string& stored);

// The process-wide sealer: keyring first, then the master key file. It says once on standard
// output which store it uses, and once per change when a store does not answer.
std::string seal_private_key(const std::string& plain, const std::vector<std::string>& existing = {});
std::string unseal_private_key(const std::string& stored);

}  // namespace corvantis
