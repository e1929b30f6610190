#pragma once
// Public market data: the market list and order books, through one shared pooled client.
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "exchange/http_client.hpp"

namespace corvantis {

// One price level of an order book: price as a fraction of one USDT, size in shares.
struct BookLevel {
  double price = 0;
  double size = 0;
};

// Every level of an order book, best first on each side (bids highest first, asks lowest first).
struct BookLevels {
  std::vector<BookLevel> bids, asks;
};

// What the scanner and the workers need from market data (tests substitute their own).
class MarketSource {
 public:
  virtual ~MarketSource() = default;
  // Returns every level of a token's book, or nothing on any failure. The default knows only
  // the best level of each side.
  virtual std::optional<BookLevels> fetch_book(const std::string& token_id) {
    const auto [bid, bid_size, ask, ask_size] = fetch_token_price_raw(token_id);
    if (bid <= 0 && ask <= 0) return std::nullopt;
    BookLevels book;
    if (bid > 0 && bid_size > 0) book.bids.push_back({bid, bid_size});
    if (ask > 0 && ask_size > 0) book.asks.push_back({ask, ask_size});
    return book;
  }
  // Returns the market records of the first page (at most 100); empty on any failure.
  virtual nlohmann::ordered_json get_active_markets() = 0;
  // Returns best bid price, bid size, ask price, ask size; zeros on any failure, and zero price
  // and size for a side without levels.
  virtual std::array<double, 4> fetch_token_price_raw(const std::string& token_id) = 0;
  // Makes every request in flight end now with its empty result (trading stopped: only orders
  // and their checks go on); later requests are not affected. Raises nothing.
  virtual void abandon_requests() {}
};

class MarketDataClient : public MarketSource {
 public:
  // `market_origin` serves the market list, `trading_origin` the order book.
  MarketDataClient(std::string market_origin, std::string trading_origin, Sleeper sleeper = {});

  // As MarketSource; a failure of the list request writes "❌ 获取市场列表出错: {error}" to
  // standard output, once per cause every 30 s. Raise nothing.
  nlohmann::ordered_json get_active_markets() override;
  std::array<double, 4> fetch_token_price_raw(const std::string& token_id) override;
  std::optional<BookLevels> fetch_book(const std::string& token_id) override;
  void abandon_requests() override { http_.abandon_in_flight(); }
  // Returns the display texts ("买一: 80.1  (量 1235)", "卖一: 无单  "); "获取失败" twice for a
  // status other than 200 and "超时/错误" twice for any failure. Raises nothing.
  std::pair<std::string, std::string> fetch_token_price(const std::string& token_id);

  std::string market_api_url() const { return market_origin_ + "/public/api/v1/markets/"; }
  std::string book_api_url() const { return trading_origin_ + "/public/api/v1/book"; }

 private:
  // The order book request of one token (one call, with the shared client's retries).
  HttpResponse get_book(const std::string& token_id);
  std::string market_origin_, trading_origin_;
  PooledHttpClient http_;
  std::mutex told_mutex_;
  std::map<std::string, double> list_failures_told_;  // a failure's text -> when it was last written (steady s)
};

// How long the same failure of the market list stays unsaid after it was written.
inline constexpr double kListFailureQuietSeconds = 30;

// Returns best bid price, bid size, best ask price, ask size of an order book answer (the best
// level is the last of each side; a side without levels gives zeros). Raises for an answer
// that is not such a book.
std::array<double, 4> book_prices(std::string_view body);

// Returns every level of an order book answer, best first on each side, levels of no size left
// out. Raises for an answer that is not such a book (a level without a usable price and size).
BookLevels book_levels(std::string_view body);

// Returns the process-wide client for the configured origins (created on first use).
MarketDataClient& shared_market_client();

// Returns price text × 100 with one decimal ("0.801" -> "80.1"), or the text unchanged when it
// is not a number. Raises nothing.
std::string format_price_display(const std::string& price);

// Returns an array unchanged, the parsed value of JSON text (an empty array when the text is
// not JSON), and an empty array for anything else. Raises nothing.
nlohmann::ordered_json parse_json_field(const nlohmann::ordered_json& value);

// Returns the double nearest to `value` rounded to one decimal on its exact binary value,
// ties to even.
double round_display(double value);

}  // namespace corvantis
