#pragma once
// One analysed outcome token of one market: the element of the ranked market list.
#include <optional>
#include <string>

namespace corvantis {

struct MarketEntry {
  std::optional<std::string> title;  // the market's question
  std::string direction;             // the outcome's name, or "Option {n}"
  std::string token_id;              // decimal digits as the market list gave them
  double bid_p = 0;                  // best bid × 100, display-rounded
  double ask_p = 0;                  // best ask × 100, display-rounded
  double raw_bid_p = 0;              // best bid as read from the book
  double raw_ask_p = 0;              // best ask as read from the book
  double sort_ask_p = 0;             // = raw_ask_p; the second ranking key
  double ask_depth_usdt = 0;         // best ask size × raw ask price
  double bid_depth_usdt = 0;         // best bid size × raw bid price
  double loss_usdt = 0;              // expected loss of one round trip of buy_amount_usdt
  double spread = 0;                 // ask_p − bid_p, display-rounded
  bool valid = false;                // spread ≤ spread_threshold
};

}  // namespace corvantis
