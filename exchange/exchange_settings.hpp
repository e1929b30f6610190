#pragma once
// The two exchange origins: TRADING_API_ORIGIN and MARKET_API_ORIGIN from the environment, else
// the top-level keys trading_api_origin and market_api_origin of config.json.
#include <filesystem>
#include <optional>
#include <string>

namespace corvantis {

struct ExchangeOrigins {
  std::string trading;  // order book, orders, credentials
  std::string market;   // market list
};

// Returns the origin without trailing "/", when it is an https:// origin or an http:// origin
// on a loopback host; nothing otherwise.
std::optional<std::string> valid_origin(const std::string& origin);

// Returns the origins set in the environment or the file at `config_path`, or nothing when
// neither sets both. Raises std::invalid_argument naming a setting that is not a valid origin.
std::optional<ExchangeOrigins> configured_origins(const std::filesystem::path& config_path);

// The process-wide origins used by default (set at start-up, or by the demo).
void set_exchange_origins(const ExchangeOrigins& origins);
ExchangeOrigins exchange_origins();

}  // namespace corvantis
