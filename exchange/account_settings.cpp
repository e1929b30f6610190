#include "exchange/account_settings.hpp"

#include <cryptopp/misc.h>

#include <stdexcept>

namespace corvantis {

AccountSettings::~AccountSettings() {
  for (std::optional<std::string>* field : {&private_key, &secret, &passphrase})
    if (*field && !(*field)->empty()) CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>((*field)->data()), (*field)->size());
}

std::optional<ProxyMap> AccountSettings::get_requests_proxies() const {
  if (proxy_type == "NONE" || (proxy_address.empty() && !proxy_address_not_text)) return std::nullopt;
  std::string url;
  if (proxy_type == "HTTP" || proxy_type == "SOCKS5") {
    if (proxy_address_not_text) throw std::invalid_argument("proxy address is not text");
    if (proxy_type == "HTTP")
      url = proxy_address.starts_with("http") ? proxy_address : "http://" + proxy_address;
    else
      url = proxy_address.starts_with("socks") ? proxy_address : "socks5://" + proxy_address;
  }
  return ProxyMap{url, url};
}

}  // namespace corvantis
