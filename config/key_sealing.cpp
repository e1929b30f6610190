#include "config/key_sealing.hpp"
#include "config/private_mode.hpp"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>

#include "config/config_loader.hpp"
#include "config/keyring_calls.hpp"
#include "exchange/base64.hpp"
#include "exchange/file_reading.hpp"
#include "exchange/text_util.hpp"
#include "exchange/keccak.hpp"

namespace corvantis {
namespace {

constexpr std::size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
// A master key file holds one line of Base64 text.
constexpr std::size_t kLongestKeyFile = 4096;
constexpr const char* kAssociatedData = "corvantis private key";

const SecretSchema* keyring_schema() {
  static const SecretSchema schema = {
      "io.corvantis.MasterKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Owns a GLib object reference or error for the length of a scope.
template <typename T, void (*Free)(T*)>
struct GOwned {
  T* p = nullptr;
  ~GOwned() {
    if (p) Free(p);
  }
};
void unref_object(GObject* o) { g_object_unref(o); }
void free_list(GList* l) { g_list_free_full(l, g_object_unref); }
void free_table(GHashTable* t) { g_hash_table_unref(t); }

[[noreturn]] void keyring_failed(GError* error) {
  std::string message = error ? error->message : "no answer";
  if (error) g_error_free(error);
  throw std::runtime_error("系统钥匙串不可用: " + message);
}

// Talks to the Secret Service without ever asking it to unlock anything: a locked keyring or
// item is reported as such, and a keyring without a default collection is not created (both
// would bring up a prompt that, in a background step, no one may be there to answer).
class KeyringStore : public MasterKeyStore {
 public:
  explicit KeyringStore(double timeout) : calls_(timeout) {}
  std::optional<Bytes> load() override {
    std::lock_guard lock(mutex_);
    return calls_.run<std::optional<Bytes>>([] { return load_now(); });
  }
  void save(const Bytes& key) override {
    std::lock_guard lock(mutex_);
    calls_.run<bool>([key] {
      save_now(key);
      return true;
    });
  }
  std::string describe() const override { return "系统钥匙串 (Secret Service)"; }

 private:
  static SecretService* service() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) keyring_failed(error);
    return service;
  }

  // The attributes that mark our item.
  static GHashTable* our_attributes() {
    return secret_attributes_build(keyring_schema(), "purpose", "private-key-sealing", nullptr);
  }

  // Returns our items, locked ones included.
  static GList* find_items(SecretService* service) {
    GOwned<GHashTable, free_table> attributes{our_attributes()};
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, keyring_schema(), attributes.p, SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) keyring_failed(error);
    return items;
  }

  static std::optional<Bytes> load_now() {
    GOwned<GObject, unref_object> svc{G_OBJECT(service())};
    GOwned<GList, free_list> items{find_items(SECRET_SERVICE(svc.p))};
    if (items.p == nullptr) return std::nullopt;
    SecretItem* item = SECRET_ITEM(items.p->data);
    if (secret_item_get_locked(item)) throw std::runtime_error("系统钥匙串已锁定");
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) keyring_failed(error);
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) throw std::runtime_error("系统钥匙串已锁定");
    std::string encoded = secret_value_get_text(value) ? secret_value_get_text(value) : "";
    secret_value_unref(value);
    Bytes key;
    try {
      key = strict_base64_decode(encoded);
    } catch (const std::exception&) {
    }
    if (key.size() != kKeySize) throw std::runtime_error("系统钥匙串中的主密钥已损坏");
    return key;
  }

  static void save_now(const Bytes& key) {
    GOwned<GObject, unref_object> svc{G_OBJECT(service())};
    // Never write over a master key that is there: sealed keys depend on it.
    if (GOwned<GList, free_list> items{find_items(SECRET_SERVICE(svc.p))}; items.p != nullptr)
      throw std::runtime_error("系统钥匙串中已有主密钥");
    GError* error = nullptr;
    GOwned<GObject, unref_object> collection{G_OBJECT(secret_collection_for_alias_sync(
        SECRET_SERVICE(svc.p), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error))};
    if (error != nullptr) keyring_failed(error);
    if (collection.p == nullptr) throw std::runtime_error("系统钥匙串没有默认钥匙环");
    if (secret_collection_get_locked(SECRET_COLLECTION(collection.p))) throw std::runtime_error("系统钥匙串已锁定");
    GOwned<GHashTable, free_table> attributes{our_attributes()};
    const std::string encoded = base64_encode(key);
    SecretValue* value = secret_value_new(encoded.c_str(), -1, "text/plain");
    SecretItem* item = secret_item_create_sync(SECRET_COLLECTION(collection.p), keyring_schema(), attributes.p,
                                               "Corvantis private key sealing", value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
    secret_value_unref(value);
    if (item == nullptr) keyring_failed(error);
    g_object_unref(item);
  }

  KeyringCalls calls_;
  std::mutex mutex_;
};

class FileStore : public MasterKeyStore {
 public:
  explicit FileStore(std::filesystem::path path) : path_(std::move(path)) {}
  std::optional<Bytes> load() override {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return std::nullopt;
    // A key others may read is no longer the user's alone: made 0600 before it is used (or
    // refused when that cannot be done).
    if (std::string warning = make_private(path_, "主密钥文件"); !warning.empty()) std::cout << warning << "\n" << std::flush;
    // A regular file of a few bytes only: a link to /dev/zero or a FIFO is refused at once.
    const std::string encoded = trim(read_regular_file(path_, kLongestKeyFile));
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

std::string master_key_id(const Bytes& key) {
  Bytes tagged(key);
  const std::string_view label = "corvantis master key id";
  tagged.insert(tagged.begin(), label.begin(), label.end());
  return to_hex(keccak256(tagged)).substr(0, 16);
}

namespace {

struct SealedText {
  std::optional<std::string> key_id;  // none in the older form
  Bytes blob;                         // nonce || ciphertext || tag
};

// Returns the parts of sealed text. Raises UnsealError when it is damaged or of an unknown form.
SealedText parse_sealed(const std::string& stored) {
  std::string_view body;
  SealedText out;
  if (stored.starts_with(SEALED_PREFIX)) {
    std::string_view rest = std::string_view(stored).substr(std::strlen(SEALED_PREFIX));
    const std::size_t colon = rest.find(':');
    if (colon != 16 || rest.substr(0, 16).find_first_not_of("0123456789abcdef") != std::string_view::npos)
      throw UnsealError("加密私钥已损坏（缺少主密钥标识）");
    out.key_id = std::string(rest.substr(0, 16));
    body = rest.substr(17);
  } else if (stored.starts_with(SEALED_PREFIX_V1)) {
    body = std::string_view(stored).substr(std::strlen(SEALED_PREFIX_V1));
  } else {
    throw UnsealError("加密私钥已损坏或格式未知");
  }
  try {
    out.blob = strict_base64_decode(body);
  } catch (const Base64Error&) {
    throw UnsealError("加密私钥已损坏");
  }
  if (out.blob.size() < kNonceSize + kTagSize) throw UnsealError("加密私钥不完整");
  return out;
}

}  // namespace

KeySealer::KeySealer(std::vector<std::unique_ptr<MasterKeyStore>> stores)
    : stores_(std::move(stores)) {}

// Asks every store for its key the first time, and again while some store has not answered.
// Keys once read are kept; the first store (in order) that holds one seals.
void KeySealer::load_keys() {
  if (asked_ && silent_.empty()) return;
  asked_ = true;
  silent_.clear();
  std::vector<Key> found;
  for (auto& store : stores_) {
    try {
      if (std::optional<Bytes> key = store->load()) {
        if (found.empty()) in_use_ = store->describe();
        found.push_back({master_key_id(*key), *key});
      }
    } catch (const std::exception& e) {
      silent_ += (silent_.empty() ? "" : "; ") + store->describe() + ": " + e.what();
    }
  }
  for (const Key& old : keys_)  // a store that stopped answering keeps its key here
    if (std::none_of(found.begin(), found.end(), [&](const Key& k) { return k.id == old.id; })) found.push_back(old);
  keys_ = std::move(found);
}

const KeySealer::Key* KeySealer::find_key(const std::string& id) const {
  for (const Key& k : keys_)
    if (k.id == id) return &k;
  return nullptr;
}

bool KeySealer::opens(const std::string& stored) const {
  try {
    SealedText text = parse_sealed(stored);
    if (text.key_id) return find_key(*text.key_id) != nullptr;
    return std::any_of(keys_.begin(), keys_.end(), [&](const Key& k) { return try_unseal(k.key, text.blob).has_value(); });
  } catch (const UnsealError&) {
    return true;  // damaged text needs no key of its own
  }
}

std::string KeySealer::seal(const std::string& plain, const std::vector<std::string>& existing) {
  std::lock_guard lock(mutex_);
  load_keys();
  if (keys_.empty()) {
    // A fresh key only when every store said it holds none: a store that did not answer may
    // hold the key that opens every sealed key, and sealed text no key opens means one is missing.
    if (!silent_.empty())
      throw std::runtime_error("保存主密钥的位置暂时无法访问，未创建新的主密钥（" + silent_ + "）");
    for (const std::string& stored : existing)
      if (is_sealed(stored) && !opens(stored))
        throw std::runtime_error("已有加密私钥无法用现有主密钥打开（主密钥可能已被移走），未创建新的主密钥");
    Bytes fresh = random_bytes(kKeySize);
    std::string refused;
    for (auto& store : stores_) {
      try {
        store->save(fresh);
        in_use_ = store->describe() + (refused.empty() ? "" : "（" + refused + "）");
        keys_.push_back({master_key_id(fresh), fresh});
        break;
      } catch (const std::exception& e) {
        refused += (refused.empty() ? "" : "; ") + store->describe() + ": " + e.what();
      }
    }
    if (keys_.empty()) throw std::runtime_error("没有可保存主密钥的位置（" + refused + "）");
  }
  const Key& key = keys_[0];
  Bytes nonce = random_bytes(kNonceSize);
  CryptoPP::GCM<CryptoPP::AES>::Encryption enc;
  enc.SetKeyWithIV(key.key.data(), key.key.size(), nonce.data(), nonce.size());
  CryptoPP::AuthenticatedEncryptionFilter filter(enc, nullptr, false, kTagSize);
  filter.ChannelPut(CryptoPP::AAD_CHANNEL, reinterpret_cast<const CryptoPP::byte*>(kAssociatedData), std::strlen(kAssociatedData));
  filter.ChannelMessageEnd(CryptoPP::AAD_CHANNEL);
  filter.ChannelPut(CryptoPP::DEFAULT_CHANNEL, reinterpret_cast<const CryptoPP::byte*>(plain.data()), plain.size());
  filter.ChannelMessageEnd(CryptoPP::DEFAULT_CHANNEL);
  Bytes blob = nonce;
  std::size_t n = filter.MaxRetrievable();
  blob.resize(kNonceSize + n);
  filter.Get(blob.data() + kNonceSize, n);
  return std::string(SEALED_PREFIX) + key.id + ":" + base64_encode(blob);
}

std::string KeySealer::unseal(const std::string& stored) {
  if (!is_sealed(stored)) return stored;
  SealedText text = parse_sealed(stored);
  std::lock_guard lock(mutex_);
  load_keys();
  const std::string unreachable = "打开它的主密钥所在位置暂时无法访问（" + silent_ + "）";
  if (text.key_id) {
    const Key* key = find_key(*text.key_id);
    if (key == nullptr)
      throw UnsealError(silent_.empty() ? "加密私钥的主密钥不在本用户的钥匙串或主密钥文件中（可能来自其他用户或机器）" : unreachable);
    if (auto plain = try_unseal(key->key, text.blob)) return *plain;
    throw UnsealError("加密私钥已损坏或被改动");
  }
  for (const Key& key : keys_)
    if (auto plain = try_unseal(key.key, text.blob)) return *plain;
  throw UnsealError(silent_.empty() ? "加密私钥无法用本用户的主密钥打开（可能来自其他用户或机器，或已被改动）" : unreachable);
}

std::string KeySealer::store_in_use() {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::string KeySealer::take_store_notice() {
  std::lock_guard lock(mutex_);
  if (silent_ == noticed_) return "";
  noticed_ = silent_;
  if (silent_.empty()) return "";
  return "⚠️ 保存私钥加密主密钥的位置暂时无法访问（" + silent_ + "），不会创建新的主密钥；恢复后重新加载账户即可打开私钥";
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
  if (std::string notice = sealer.take_store_notice(); !notice.empty()) std::cout << notice << "\n" << std::flush;
  static std::once_flag once;
  std::string store = sealer.store_in_use();
  if (store.empty()) return;
  std::call_once(once, [&] { std::cout << "🔐 私钥加密主密钥保存在: " << store << "\n" << std::flush; });
}

}  // namespace

std::string seal_private_key(const std::string& plain, const std::vector<std::string>& existing) {
  KeySealer& sealer = default_sealer();
  try {
    std::string sealed = sealer.seal(plain, existing);
    announce_store_once(sealer);
    return sealed;
  } catch (...) {
    announce_store_once(sealer);
    throw;
  }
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
