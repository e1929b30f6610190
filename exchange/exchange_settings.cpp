/*
 * Finds the two exchange origins, checks them and holds one process-wide pair behind a mutex.
 * configured_origins only returns what it found, so a caller must pass the result to
 * set_exchange_origins before exchange_origins yields it. Until then exchange_origins returns two
 * empty strings.
 */
#include "exchange/exchange_settings.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "exchange/json_reading.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {
namespace {

std::mutex g_mutex;
ExchangeOrigins g_origins;

bool loopback_host(const std::string& host) {
  in_addr v4{};
  // Compares text only and resolves no names; any 127.x.x.x address counts, as its top byte is 127
  // in host order.
  return host == "localhost" || host == "[::1]" ||
         (::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
}

}  // namespace

std::optional<std::string> valid_origin(const std::string& origin) {
  std::string o = origin;
  while (!o.empty() && o.back() == '/') o.pop_back();
  std::string rest;
  bool https = o.starts_with("https://");
  if (https) rest = o.substr(8);
  else if (o.starts_with("http://")) rest = o.substr(7);
  else return std::nullopt;
  // An origin is scheme, host and optional port, so a path, query, fragment, user part or blank
  // refuses it.
  if (rest.empty() || rest.find_first_of("/?#@ \t\r\n") != std::string::npos) return std::nullopt;
  std::string host = rest;
  // Brackets are cut first because an IPv6 host holds colons itself: "[::1]:8080" gives "[::1]".
  if (host.starts_with("[")) host = host.substr(0, host.find(']') + 1);
  else host = host.substr(0, host.find(':'));
  if (!https && !loopback_host(host)) return std::nullopt;
  return o;
}

std::optional<ExchangeOrigins> configured_origins(const std::filesystem::path& config_path) {
  std::string trading, market;
  if (const char* t = std::getenv("TRADING_API_ORIGIN")) trading = t;
  if (const char* m = std::getenv("MARKET_API_ORIGIN")) market = m;
  // A variable set to empty text counts as unset, and the file fills only the origin still empty.
  if (trading.empty() || market.empty()) {
    std::error_code ec;
    if (std::filesystem::exists(config_path, ec)) {
      try {
        auto doc = read_json_file(config_path);
        if (doc.is_object()) {
          if (trading.empty() && doc.contains("trading_api_origin") && doc["trading_api_origin"].is_string())
            trading = doc["trading_api_origin"].get<std::string>();
          if (market.empty() && doc.contains("market_api_origin") && doc["market_api_origin"].is_string())
            market = doc["market_api_origin"].get<std::string>();
        }
      } catch (const std::exception&) {
        // the loader reports an unreadable file
      }
    }
  }
  if (trading.empty() && market.empty()) return std::nullopt;
  // One origin without the other is an error, whereas having neither just returns nothing.
  if (trading.empty() || market.empty())
    throw std::invalid_argument(trading.empty() ? "trading_api_origin is not set" : "market_api_origin is not set");
  auto t = valid_origin(trading), m = valid_origin(market);
  if (!t) throw std::invalid_argument("trading_api_origin is not an https origin: " + url_shown(trading));
  if (!m) throw std::invalid_argument("market_api_origin is not an https origin: " + url_shown(market));
  return ExchangeOrigins{*t, *m};
}

void set_exchange_origins(const ExchangeOrigins& origins) {
  std::lock_guard lock(g_mutex);
  g_origins = origins;
}

ExchangeOrigins exchange_origins() {
  std::lock_guard lock(g_mutex);
  return g_origins;
}

}  // namespace corvantis
