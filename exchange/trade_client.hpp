#pragma once
// An account's authenticated trading requests: place, query and cancel orders, signed with its
// API credentials, sent through its own proxy, traced on standard output.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/config_loader.hpp"
#include "exchange/http_client.hpp"
#include "exchange/l2_signer.hpp"

namespace corvantis {

// What the trade worker needs from a trading client (tests substitute their own).
class TradingApi {
 public:
  virtual ~TradingApi() = default;
  virtual std::optional<nlohmann::ordered_json> place_order(std::uint64_t chain_id, const nlohmann::ordered_json& payload) = 0;
  virtual std::optional<nlohmann::ordered_json> get_order(std::uint64_t chain_id, const std::string& order_id,
                                                          const std::string& token_id) = 0;
};

class TradeClient : public TradingApi {
 public:
  // Builds the client for the account; `api_host` defaults to the trading API origin setting.
  // Sends nothing. Raises std::invalid_argument when the account's proxy mapping fails.
  explicit TradeClient(std::shared_ptr<AccountConfig> config, std::optional<std::string> api_host = std::nullopt,
                       SecondsClock clock = system_seconds);

  // Each returns the parsed JSON answer, or nothing after a failure line on standard output.
  // Raise SigningError when the request cannot be signed (nothing is sent then).
  std::optional<nlohmann::ordered_json> place_order(std::uint64_t chain_id, const nlohmann::ordered_json& payload) override;
  std::optional<nlohmann::ordered_json> get_order(std::uint64_t chain_id, const std::string& order_id,
                                                  const std::string& token_id) override;
  std::optional<nlohmann::ordered_json> cancel_order(std::uint64_t chain_id, const std::string& order_id,
                                                     const std::string& token_id);
  std::optional<nlohmann::ordered_json> _send_request(const std::string& method, const std::string& endpoint,
                                                      const HeaderList* params, const nlohmann::ordered_json* body);

  const std::shared_ptr<AccountConfig>& config() const { return config_; }

 private:
  std::string host_;
  std::shared_ptr<AccountConfig> config_;
  std::optional<ProxyMap> proxies_;
  L2Signer signer;
};

// Returns the debug trace lines written before a request (secrets shown as "***").
std::string request_trace(const std::string& method, const std::string& url, const HeaderList* params,
                          const HeaderList& headers, const nlohmann::ordered_json* body);

}  // namespace corvantis
