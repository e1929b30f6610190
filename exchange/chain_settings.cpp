#include "exchange/chain_settings.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "exchange/eth_address.hpp"
#include "exchange/exchange_settings.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

std::optional<std::string> valid_rpc_url(const std::string& url) {
  const bool https = url.starts_with("https://");
  if (!https && !url.starts_with("http://")) return std::nullopt;
  const std::size_t host_start = https ? 8 : 7;
  const std::size_t path = url.find_first_of("/?#", host_start);
  const std::string origin = url.substr(0, path);
  if (url.find_first_of(" \t\r\n") != std::string::npos || origin.find('@') != std::string::npos) return std::nullopt;
  if (!valid_origin(origin)) return std::nullopt;  // an http:// origin only on a loopback host
  return url;
}

std::string rpc_url_shown(const std::string& url) { return url_shown(url); }

std::string rpc_url_fault(const std::string& url) {
  if (valid_rpc_url(url)) return "";
  const bool https = url.starts_with("https://");
  if (!https && !url.starts_with("http://")) return "is not an https URL";
  if (url.find_first_of(" \t\r\n") != std::string::npos) return "holds blanks or line breaks";
  const std::size_t path = url.find_first_of("/?#", https ? 8 : 7);
  if (url.substr(0, path).find('@') != std::string::npos)
    return "holds a user name and password before the host (not sent: put a provider's key in the path, as the provider "
           "says)";
  if (!https) return "is http:// on a host other than this machine's loopback (only https:// goes over the network)";
  return "has no valid host and port";
}

std::optional<ChainSettings> configured_chain(const std::filesystem::path& config_path) {
  constexpr int kKeys = 5;
  std::string values[kKeys];
  const char* env[kKeys] = {"CHAIN_RPC_URL", "USDT_CONTRACT", "OUTCOME_TOKEN_CONTRACT", "CHAIN_RPC_URL_2", "EXCHANGE_CONTRACT"};
  const char* keys[kKeys] = {"chain_rpc_url", "usdt_contract", "outcome_token_contract", "chain_rpc_url_2", "exchange_contract"};
  for (int i = 0; i < kKeys; ++i)
    if (const char* v = std::getenv(env[i])) values[i] = v;
  // The numbers: from the environment as text, else from the file as JSON numbers.
  constexpr int kNumbers = 2;
  const char* number_env[kNumbers] = {"CHAIN_CONFIRMATIONS", "CHAIN_SETTLEMENT_WINDOW_S"};
  const char* number_keys[kNumbers] = {"chain_confirmations", "chain_settlement_window_s"};
  std::optional<double> numbers[kNumbers];
  for (int i = 0; i < kNumbers; ++i)
    if (const char* v = std::getenv(number_env[i]); v && *v) {
      char* end = nullptr;
      const double n = std::strtod(v, &end);
      if (*end || !std::isfinite(n)) throw std::invalid_argument(std::string(number_keys[i]) + " is not a number");
      numbers[i] = n;
    }
  std::error_code ec;
  if (std::filesystem::exists(config_path, ec)) {
    try {
      const auto doc = read_json_file(config_path);
      for (int i = 0; i < kKeys; ++i)
        if (values[i].empty() && doc.is_object() && doc.contains(keys[i]) && doc[keys[i]].is_string())
          values[i] = doc[keys[i]].get<std::string>();
      for (int i = 0; i < kNumbers; ++i)
        if (!numbers[i] && doc.is_object() && doc.contains(number_keys[i]) && doc[number_keys[i]].is_number())
          numbers[i] = doc[number_keys[i]].get<double>();
    } catch (const std::exception&) {
      // the loader reports an unreadable file
    }
  }
  if (values[0].empty()) return std::nullopt;
  ChainSettings out;
  if (numbers[0]) {
    if (!(*numbers[0] >= 0 && *numbers[0] <= 100000)) throw std::invalid_argument("chain_confirmations is not between 0 and 100000");
    out.confirmations = static_cast<std::uint64_t>(*numbers[0]);
  }
  if (numbers[1]) {
    if (!(*numbers[1] >= 10 && *numbers[1] <= 86400))
      throw std::invalid_argument("chain_settlement_window_s is not between 10 and 86400");
    out.settlement_window_s = *numbers[1];
  }
  auto url = valid_rpc_url(values[0]);
  if (!url) throw std::invalid_argument("chain_rpc_url " + rpc_url_fault(values[0]) + ": " + rpc_url_shown(values[0]));
  out.rpc_url = *url;
  if (!values[3].empty()) {
    auto second = valid_rpc_url(values[3]);
    if (!second) throw std::invalid_argument("chain_rpc_url_2 " + rpc_url_fault(values[3]) + ": " + rpc_url_shown(values[3]));
    out.rpc_url_2 = *second;
  }
  try {
    out.usdt_contract = to_checksum_address(values[1].empty() ? kBscUsdtContract : values[1]);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("usdt_contract is not an address: " + visible_text(values[1].substr(0, 64)));
  }
  if (!values[2].empty()) {
    try {
      out.outcome_token_contract = to_checksum_address(values[2]);
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument("outcome_token_contract is not an address: " + visible_text(values[2].substr(0, 64)));
    }
  }
  if (!values[4].empty()) {
    try {
      out.exchange_contract = to_checksum_address(values[4]);
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument("exchange_contract is not an address: " + visible_text(values[4].substr(0, 64)));
    }
  }
  return out;
}

}  // namespace corvantis
