#include "config/key_sealing.hpp"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "config/config_loader.hpp"
#include "exchange/base64.hpp"

namespace corvantis {
namespace {

constexpr std::size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
constexpr const char* kAssociatedData = "corvantis private key";

const SecretSchema* keyring_schema() {
  static const SecretSchema schema = {
      "io.corvantis.MasterKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Runs a keyring call on a thread of its own and gives up after `seconds`: a keyring that
// wants to prompt (no default collection, a locked keyring without a desktop) would otherwise
// block the program. A call that times out is left to finish on its own.
template <typename T>
T with_timeout(std::function<T()> call, double seconds) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  std::thread([promise, call = std::move(call)] {
    try {
      promise->set_value(call());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }).detach();
  if (result.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready)
    throw std::runtime_error("keyring did not answer in time");
  return result.get();
}

class KeyringStore : public MasterKeyStore {
 public:
  explicit KeyringStore(double timeout) : timeout_(timeout) {}
  std::optional<Bytes> load() override {
    return with_timeout<std::optional<Bytes>>([] { return load_now(); }, timeout_);
  }
  void save(const Bytes& key) override {
    with_timeout<bool>([key] {
      save_now(key);
      return true;
    }, timeout_);
  }
  std::string describe() const override { return "系统钥匙串 (Secret Service)"; }

 private:
  static std::optional<Bytes> load_now() {
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(keyring_schema(), nullptr, &error, "purpose", "private-key-sealing", nullptr);
    if (error != nullptr) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("keyring unavailable: " + message);
    }
    if (text == nullptr) return std::nullopt;
    std::string encoded = text;
    secret_password_free(text);
    Bytes key = strict_base64_decode(encoded);
    if (key.size() != kKeySize) throw std::runtime_error("the keyring's master key is damaged");
    return key;
  }

  double timeout_;
  static void save_now(const Bytes& key) {
    // Never write over a master key that is there: sealed keys depend on it.
    if (load_now()) throw std::runtime_error("keyring already holds a master key");
    GError* error = nullptr;
    std::string encoded = base64_encode(key);
    gboolean ok = secret_password_store_sync(keyring_schema(), SECRET_COLLECTION_DEFAULT, "Corvantis private key sealing",
                                             encoded.c_str(), nullptr, &error, "purpose", "private-key-sealing", nullptr);
    if (error != nullptr || !ok) {
      std::string message = error ? error->message : "store refused";
      if (error) g_error_free(error);
      throw std::runtime_error("keyring unavailable: " + message);
    }
  }
};

class FileStore : public MasterKeyStore {
 public:
  explicit FileStore(std::filesystem::path path) : path_(std::move(path)) {}
  std::optional<Bytes> load() override {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return std::nullopt;
    std::ifstream in(path_);
    if (!in) throw std::runtime_error("cannot read " + path_.string());
    std::string encoded;
    in >> encoded;
    Bytes key;
    try {
      key = strict_base64_decode(encoded);
    } catch (const std::exception&) {
    }
    // A damaged file is reported, never treated as absent: a fresh key must not replace it.
    if (key.size() != kKeySize) throw std::runtime_error(path_.string() + " is damaged (not a 256-bit key)");
    return key;
  }
  // Writes the key to a temporary file, flushes it, and links it into place, which fails
  // rather than replace a key file that appeared meanwhile. A kill at any point leaves either
  // no key file or a whole one.
  void save(const Bytes& key) override {
    std::filesystem::create_directories(path_.parent_path());
    ::chmod(path_.parent_path().c_str(), 0700);
    std::string temp = path_.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::runtime_error("cannot create " + temp);
    std::string encoded = base64_encode(key) + "\n";
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, encoded.data(), encoded.size()) == static_cast<ssize_t>(encoded.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::link(temp.c_str(), path_.c_str()) == 0;
    ::unlink(temp.c_str());
    if (!ok) throw std::runtime_error("cannot create " + path_.string());
    int dir = ::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  std::string describe() const override { return "仅当前用户可读的文件 " + path_.string(); }

 private:
  std::filesystem::path path_;
};

Bytes random_bytes(std::size_t n) {
  CryptoPP::AutoSeededRandomPool rng;
  Bytes out(n);
  rng.GenerateBlock(out.data(), n);
  return out;
}

std::optional<std::string> try_unseal(const Bytes& key, const Bytes& blob) {
  try {
    CryptoPP::GCM<CryptoPP::AES>::Decryption dec;
    dec.SetKeyWithIV(key.data(), key.size(), blob.data(), kNonceSize);
    CryptoPP::AuthenticatedDecryptionFilter filter(dec, nullptr,
        CryptoPP::AuthenticatedDecryptionFilter::MAC_AT_END | CryptoPP::AuthenticatedDecryptionFilter::THROW_EXCEPTION,
        kTagSize);
    filter.ChannelPut(CryptoPP::AAD_CHANNEL, reinterpret_cast<const CryptoPP::byte*>(kAssociatedData), std::strlen(kAssociatedData));
    filter.ChannelMessageEnd(CryptoPP::AAD_CHANNEL);
    filter.ChannelPut(CryptoPP::DEFAULT_CHANNEL, blob.data() + kNonceSize, blob.size() - kNonceSize);
    filter.ChannelMessageEnd(CryptoPP::DEFAULT_CHANNEL);
    std::string plain;
    plain.resize(filter.MaxRetrievable());
    filter.Get(reinterpret_cast<CryptoPP::byte*>(plain.data()), plain.size());
    return plain;
  } catch (const CryptoPP::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::unique_ptr<MasterKeyStore> make_keyring_store(double timeout_seconds) {
  return std::make_unique<KeyringStore>(timeout_seconds);
}
std::unique_ptr<MasterKeyStore> make_file_store(std::filesystem::path path) {
  return std::make_unique<FileStore>(std::move(path));
}

std::filesystem::path default_master_key_file() { return user_config_dir() / "master.key"; }

KeySealer::KeySealer(std::vector<std::unique_ptr<MasterKeyStore>> stores)
    : stores_(std::move(stores)) {}

void KeySealer::ensure_keys() {
  if (ready_) return;
  // The first store that already holds a key seals; keys in other stores still unseal.
  keys_.clear();
  std::string silent;  // the stores that did not answer, and why
  for (auto& store : stores_) {
    try {
      if (std::optional<Bytes> key = store->load()) {
        if (keys_.empty()) in_use_ = store->describe();
        keys_.push_back(*key);
      }
    } catch (const std::exception& e) {
      silent += (silent.empty() ? "" : "; ") + store->describe() + ": " + e.what();
    }
  }
  // A fresh key only when every store said it holds none: a store that did not answer may hold
  // the key that opens every sealed key, and a new one would take its place.
  if (keys_.empty() && !silent.empty())
    throw std::runtime_error("保存主密钥的位置暂时无法访问，未创建新密钥（" + silent + "）");
  if (keys_.empty()) {
    Bytes fresh = random_bytes(kKeySize);
    for (auto& store : stores_) {
      try {
        store->save(fresh);
        in_use_ = store->describe();
        keys_.push_back(fresh);
        break;
      } catch (const std::exception&) {
      }
    }
    if (keys_.empty()) throw std::runtime_error("no store for the private-key master key can be reached");
  }
  ready_ = true;
}

std::string KeySealer::seal(const std::string& plain) {
  std::lock_guard lock(mutex_);
  ensure_keys();
  Bytes nonce = random_bytes(kNonceSize);
  CryptoPP::GCM<CryptoPP::AES>::Encryption enc;
  enc.SetKeyWithIV(keys_[0].data(), keys_[0].size(), nonce.data(), nonce.size());
  CryptoPP::AuthenticatedEncryptionFilter filter(enc, nullptr, false, kTagSize);
  filter.ChannelPut(CryptoPP::AAD_CHANNEL, reinterpret_cast<const CryptoPP::byte*>(kAssociatedData), std::strlen(kAssociatedData));
  filter.ChannelMessageEnd(CryptoPP::AAD_CHANNEL);
  filter.ChannelPut(CryptoPP::DEFAULT_CHANNEL, reinterpret_cast<const CryptoPP::byte*>(plain.data()), plain.size());
  filter.ChannelMessageEnd(CryptoPP::DEFAULT_CHANNEL);
  Bytes blob = nonce;
  std::size_t n = filter.MaxRetrievable();
  blob.resize(kNonceSize + n);
  filter.Get(blob.data() + kNonceSize, n);
  return std::string(SEALED_PREFIX) + base64_encode(blob);
}

std::string KeySealer::unseal(const std::string& stored) {
  if (!is_sealed(stored)) return stored;
  if (!stored.starts_with(SEALED_PREFIX)) throw UnsealError("sealed key is damaged or of an unknown version");
  Bytes blob;
  try {
    blob = strict_base64_decode(std::string_view(stored).substr(std::strlen(SEALED_PREFIX)));
  } catch (const Base64Error&) {
    throw UnsealError("sealed key is damaged");
  }
  if (blob.size() < kNonceSize + kTagSize) throw UnsealError("sealed key is truncated");
  std::lock_guard lock(mutex_);
  try {
    ensure_keys();
  } catch (const std::exception& e) {
    throw UnsealError(e.what());
  }
  for (const Bytes& key : keys_)
    if (auto plain = try_unseal(key, blob)) return *plain;
  throw UnsealError("sealed key does not open with this user's master key");
}

std::string KeySealer::store_in_use() {
  std::lock_guard lock(mutex_);
  return in_use_;
}

bool is_sealed(const std::string& stored) { return stored.starts_with("sealed:"); }

namespace {

KeySealer& default_sealer() {
  static KeySealer* sealer = [] {
    std::vector<std::unique_ptr<MasterKeyStore>> stores;
    // Without a session bus there is no keyring to ask, and none may be started: D-Bus
    // autolaunch would bring up a keyring and its prompter with no one to answer it.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus != nullptr && *bus != '\0') stores.push_back(make_keyring_store());
    stores.push_back(make_file_store(default_master_key_file()));
    return new KeySealer(std::move(stores));
  }();
  return *sealer;
}

void announce_store_once(KeySealer& sealer) {
  static std::once_flag once;
  std::string store = sealer.store_in_use();
  if (store.empty()) return;
  std::call_once(once, [&] { std::cout << "🔐 私钥加密主密钥保存在: " << store << "\n" << std::flush; });
}

}  // namespace

std::string seal_private_key(const std::string& plain) {
  KeySealer& sealer = default_sealer();
  std::string sealed = sealer.seal(plain);
  announce_store_once(sealer);
  return sealed;
}

std::string unseal_private_key(const std::string& stored) {
  if (!is_sealed(stored)) return stored;
  KeySealer& sealer = default_sealer();
  try {
    std::string plain = sealer.unseal(stored);
    announce_store_once(sealer);
    return plain;
  } catch (...) {
    announce_store_once(sealer);
    throw;
  }
}

}  // namespace corvantis
