#pragma once
// config.json: where it lives, and the account records read from it.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvantis {

// The proxy of an account's requests: one URL for both destination schemes.
// An empty URL means a direct connection that ignores the system's proxy settings.
struct ProxyMap {
  std::string http;
  std::string https;
  bool operator==(const ProxyMap&) const = default;
};

// One account's settings, with the plain private key in memory.
struct AccountConfig {
  std::string note = "Unknown";
  std::optional<std::string> eoa_address;
  std::optional<std::string> private_key;
  std::optional<std::string> proxy_wallet_address;
  std::optional<std::string> api_key;
  std::optional<std::string> secret;
  std::optional<std::string> passphrase;
  std::string proxy_type = "NONE";
  std::string proxy_address;
  bool enabled = true;
  // Set when a stored key could not be unsealed; the account then has no key.
  bool private_key_unreadable = false;
  // Set when `proxy.address` held a value that is not text.
  bool proxy_address_not_text = false;

  AccountConfig() = default;
  // Builds the record from one account object of the file, unsealing the key.
  // Raises std::invalid_argument when the object is not an object, `proxy` is present but
  // not an object, or `proxy.type` is present but not text.
  explicit AccountConfig(const nlohmann::ordered_json& data);

  // Returns no proxy (the system's route), or the proxy URL for both schemes.
  // Raises std::invalid_argument for an HTTP or SOCKS5 proxy whose address is not text.
  std::optional<ProxyMap> get_requests_proxies() const;
};

// Returns the path of config.json: in $REAL_EXEC_DIR when it is set and exists, else beside
// the running executable, or in user_config_dir() (made, mode 0700) when the executable's
// folder cannot be written (an installed program). Reads the environment anew on every call.
std::filesystem::path _get_config_path();

// Returns the program's folder in the user's configuration directory:
// $XDG_CONFIG_HOME/corvantis, or ~/.config/corvantis.
std::filesystem::path user_config_dir();

// Returns the accounts of the file in file order; an empty list when the file is missing
// (silently) or unusable (after the line "配置文件解析失败: {error}" on standard output).
std::vector<AccountConfig> load_accounts(const std::filesystem::path& config_path);

// Returns the file parsed as a JSON document. Raises std::runtime_error with a description
// when it cannot be read, begins with a byte-order mark, or is not valid JSON.
nlohmann::ordered_json read_json_file(const std::filesystem::path& path);

// Returns the truth of a JSON value: false for null, false, zero, "" and empty containers.
bool json_truthy(const nlohmann::ordered_json& value);

}  // namespace corvantis
