#pragma once
// Order books and balances of the simulated exchange, with fill-and-kill matching.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exchange/uint256.hpp"

namespace corvantis::sim {

inline const BigInt kWei = BigInt("1000000000000000000");  // base units per USDT or share

// One price level: price in thousandths of a USDT, size in share base units.
struct Level {
  std::int64_t price_milli = 0;
  BigInt size = 0;
};

// A book stored best level first on each side.
struct Book {
  std::vector<Level> bids;  // highest price first
  std::vector<Level> asks;  // lowest price first
  // Returns the wire form: {"bids": [...], "asks": [...]}, each side with its best level last,
  // prices and sizes as decimal text.
  nlohmann::ordered_json to_wire() const;
};

// Returns the decimal text of base units ("12.5" for 12.5 × 10^18), exact to the base unit.
std::string units_text(const BigInt& base_units);
// Returns the decimal text of a price in thousandths ("0.801", "0.1").
std::string price_text(std::int64_t price_milli);
// Return the base units of decimal share text, and thousandths of price text (extra digits cut).
// Raise std::invalid_argument for text that is not a plain decimal.
BigInt parse_units(const std::string& text);
std::int64_t parse_price_milli(const std::string& text);

struct Fill {
  BigInt shares = 0;    // executed quantity, share base units
  BigInt usdt = 0;      // USDT base units paid (buy) or received (sell)
  bool complete = false;
  BigInt requested_shares = 0;  // the order's quantity in shares
};

// Buys with `usdt` base units against the asks, best first, consuming what it takes.
Fill match_buy(Book& book, const BigInt& usdt);
// Sells `shares` base units against the bids, best first, consuming what it takes.
Fill match_sell(Book& book, const BigInt& shares);

struct Wallet {
  BigInt usdt = 0;
  std::map<std::string, BigInt> positions;  // token id -> share base units
  BigInt bought = 0, sold = 0;               // shares traded, the ledger of volume
  // The same wallet as the chain shows it: fills settle there some blocks later.
  BigInt chain_usdt = 0;
  std::map<std::string, BigInt> chain_positions;
};

}  // namespace corvantis::sim
