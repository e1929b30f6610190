#include "config/status_settings.hpp"

#include <arpa/inet.h>

#include <stdexcept>

#include "exchange/json_reading.hpp"

namespace corvantis {

std::optional<std::string> valid_status_token(const std::string& token) {
  if (token.size() < 16 || token.size() > 128) return std::nullopt;
  // Unsigned, because std::isalnum is undefined for negative values other than EOF.
  for (unsigned char c : token)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return std::nullopt;
  return token;
}

std::optional<std::string> valid_listen_address(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  // inet_pton takes numeric text only, so "localhost" is refused without a lookup.
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return text;
  return std::nullopt;
}

bool is_loopback_address(const std::string& address) {
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

StatusSettings read_status_settings(const std::filesystem::path& config_path) {
  StatusSettings out;
  std::error_code ec;
  if (!std::filesystem::exists(config_path, ec)) return out;
  const nlohmann::ordered_json doc = read_json_file(config_path);
  if (!doc.is_object()) return out;
  if (auto port = doc.find("status_port"); port != doc.end()) {
    if (!port->is_number_integer() || port->get<long long>() < 0 || port->get<long long>() > 65535)
      throw std::invalid_argument("status_port 应为 0 到 65535 的整数");
    out.port = port->get<int>();
  }
  if (auto listen = doc.find("status_listen"); listen != doc.end()) {
    if (!listen->is_string() || !valid_listen_address(listen->get<std::string>()))
      throw std::invalid_argument("status_listen 应为 IP 地址（例如 127.0.0.1）");
    out.listen = listen->get<std::string>();
  }
  if (auto token = doc.find("status_token"); token != doc.end()) {
    if (!token->is_string() || !valid_status_token(token->get<std::string>()))
      throw std::invalid_argument("status_token 应为 16 到 128 个字母、数字、'-'、'_' 或 '.'");
    out.token = token->get<std::string>();
  }
  if (auto control = doc.find("control_token"); control != doc.end()) {
    if (!control->is_string() || !valid_status_token(control->get<std::string>()))
      throw std::invalid_argument("control_token 应为 16 到 128 个字母、数字、'-'、'_' 或 '.'");
    out.control_token = control->get<std::string>();
    if (out.control_token == out.token) throw std::invalid_argument("control_token 不能与 status_token 相同");
  }
  return out;
}

}  // namespace corvantis
