#include "exchange/account_settings.hpp"

#include <cryptopp/misc.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace corvantis {

AccountSettings::~AccountSettings() {
  // Runs before the members are destroyed, while their buffers are still valid. Unset and empty
  // fields are skipped.
  for (std::optional<std::string>* field : {&private_key, &secret, &passphrase})
    if (*field && !(*field)->empty()) CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>((*field)->data()), (*field)->size());
}

bool is_proxy_type(const std::string& type) {
  std::string t = type;
  // The unsigned char parameter matters: std::toupper is undefined for negative char values, which
  // non-ASCII bytes can have.
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::toupper(c); });
  return t == "NONE" || t == "HTTP" || t == "SOCKS5";
}

bool is_proxy_address(const std::string& text) {
  if (text.empty() || text.size() > 300) return false;
  std::string_view rest = text;
  // Splitting at the last "@" lets a password contain one: "u:p@q@host:80" gives user "u:p@q" and
  // host "host:80".
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = rest.substr(0, at);
    // The user name must not be empty and a colon must follow it; the password after the colon may
    // be empty.
    if (user.empty() || user.find(':') == std::string_view::npos || user.front() == ':') return false;
    rest = rest.substr(at + 1);
  }
  // The last colon is the port's, so "[::1]:8080" splits into "[::1]" and "8080".
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = rest.substr(0, colon), port = rest.substr(colon + 1);
  int number = 0;
  // from_chars stops at the first non-digit, so the end pointer is compared too; otherwise "80x"
  // would read as 80.
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) return false;
  if (host.size() > 255) return false;
  if (host.front() == '[') return host.back() == ']' && host.size() > 2;
  // Colons are not in this set, so an IPv6 address without brackets is refused.
  return std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

std::optional<ProxyMap> AccountSettings::get_requests_proxies() const {
  std::string type = proxy_type;
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  if (!is_proxy_type(type)) {
    std::string shown = proxy_type.substr(0, 16);
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    throw std::invalid_argument("代理类型 \"" + shown + "\" 无法识别（只能是 NONE、HTTP 或 SOCKS5），该账户不发送任何请求");
  }
  // NONE with an address is a setting half made: the user meant a proxy, or none. Either way the
  // account must not go out on a route the user did not choose.
  if (type == "NONE" && (proxy_address_not_text || proxy_address.find_first_not_of(" \t\r\n") != std::string::npos))
    throw std::invalid_argument("代理类型为 NONE，却填写了代理地址（要走代理请选择 HTTP 或 SOCKS5，要直连请清空代理地址），该账户不发送任何请求");
  if (type == "NONE" || (proxy_address.empty() && !proxy_address_not_text)) return std::nullopt;
  if (proxy_address_not_text) throw std::invalid_argument("proxy address is not text");
  const bool http = type == "HTTP";
  std::string_view bare = proxy_address;
  for (const char* scheme : {"http://", "https://", "socks5://", "socks5h://", "socks4://", "socks4a://"})
    if (bare.starts_with(scheme)) {
      bare.remove_prefix(std::char_traits<char>::length(scheme));
      break;
    }
  if (!is_proxy_address(std::string(bare)))
    throw std::invalid_argument("代理地址无法识别（应为 主机:端口 或 用户名:密码@主机:端口），该账户不发送任何请求");
  std::string url;
  if (http)
    url = proxy_address.starts_with("http") ? proxy_address : "http://" + proxy_address;
  else
    url = proxy_address.starts_with("socks") ? proxy_address : "socks5://" + proxy_address;
  return ProxyMap{url, url};
}

}  // namespace corvantis
