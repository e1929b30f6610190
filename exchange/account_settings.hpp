#pragma once
// What the exchange layer needs of an account: its keys, credentials and proxy. The file's
// reading of an account (config/config_loader.hpp) builds on this record.
#include <optional>
#include <string>

namespace corvantis {

// The proxy of an account's requests: one URL for both destination schemes.
// An empty URL means a direct connection that ignores the system's proxy settings.
struct ProxyMap {
  std::string http;
  std::string https;
  bool operator==(const ProxyMap&) const = default;
};

// One account's trading settings, with the plain private key in memory. The key and the API
// secret and passphrase are wiped from memory when the record goes away.
struct AccountSettings {
  AccountSettings() = default;
  AccountSettings(const AccountSettings&) = default;
  AccountSettings(AccountSettings&&) = default;
  AccountSettings& operator=(const AccountSettings&) = default;
  AccountSettings& operator=(AccountSettings&&) = default;
  ~AccountSettings();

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
  std::string private_key_unreadable_reason;  // why, as the sealer said
  // Set when `proxy.address` held a value that is not text.
  bool proxy_address_not_text = false;

  // Returns no proxy (the system's route), or the proxy URL for both schemes.
  // Raises std::invalid_argument (naming neither the address nor its password) for a proxy
  // type other than NONE, HTTP and SOCKS5 (any case), for NONE with an address, and for an HTTP or SOCKS5 proxy whose
  // address is not text or cannot be read: such an account must send nothing, never go direct.
  std::optional<ProxyMap> get_requests_proxies() const;
};

// Returns whether `type` is NONE, HTTP or SOCKS5 (any case).
bool is_proxy_type(const std::string& type);

// Returns whether `text` reads as host:port or user:password@host:port: the host a name or an
// IPv4 address, or an IPv6 address in brackets; the port 1 to 65535.
bool is_proxy_address(const std::string& text);

}  // namespace corvantis
