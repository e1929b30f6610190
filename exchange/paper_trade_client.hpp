#pragma once
// Paper trading on the live books: a trading client that sends nothing. Each order is filled
// against the token's book read at the moment it is placed, as the exchange's fill-and-kill
// matching would meet it (a buy walks the asks with its USDT, a sell walks the bids with its
// shares, whatever is left is killed), less the fee rate given.
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "exchange/market_data_fast.hpp"
#include "exchange/trade_client.hpp"
#include "exchange/uint256.hpp"

namespace corvantis {

// What a fill-and-kill order gets from a book: shares and USDT in base units (10^18 per unit).
struct PaperFill {
  BigInt shares = 0;
  BigInt usdt = 0;
  bool complete = false;  // nothing was killed
};

// Returns what a buy of `usdt` base units takes from the asks, best first. Raises nothing.
PaperFill paper_buy(const BookLevels& book, const BigInt& usdt);
// Returns what a sell of `shares` base units takes from the bids, best first. Raises nothing.
PaperFill paper_sell(const BookLevels& book, const BigInt& shares);

// Returns the decimal text of base units ("12.5" for 12.5 × 10^18), exact to the base unit.
std::string base_units_text(const BigInt& base_units);

class PaperTradeClient : public TradingApi {
 public:
  using BookReader = std::function<std::optional<BookLevels>(const std::string& token_id)>;
  // `books` reads a token's whole book (the market-data client's); `fee_bps` is taken from
  // every fill, in hundredths of a percent: from a buy's shares, from a sell's USDT. Sends nothing.
  PaperTradeClient(BookReader books, double fee_bps);

  // Returns the answer the exchange would give: {"orderId", "success": true} with the fill
  // kept for get_order, or {"success": false, "errorMsg"} for a payload it would refuse or a
  // book that cannot be read. Raises nothing.
  std::optional<nlohmann::ordered_json> place_order(std::uint64_t chain_id, const nlohmann::ordered_json& payload) override;
  // Returns the order's detail (status, origQty, executedQty as the exchange writes them), or
  // nothing for an order it never placed. Raises nothing.
  std::optional<nlohmann::ordered_json> get_order(std::uint64_t chain_id, const std::string& order_id,
                                                  const std::string& token_id) override;
  // The USDT of every fill so far, fees taken (buys spent, sells got), for the figures.
  BigInt usdt_spent() const;
  BigInt usdt_received() const;

 private:
  struct Order {
    std::string token_id, side;
    BigInt requested = 0, executed = 0;
    bool complete = false;
  };
  BookReader books_;
  double fee_bps_;
  mutable std::mutex mutex_;
  std::map<std::string, Order> orders_;
  std::uint64_t next_id_ = 1;
  BigInt spent_ = 0, received_ = 0;
};

}  // namespace corvantis
