#pragma once
// The markets of the simulated exchange: records in the market-list wire form, and books.
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "sim/sim_book.hpp"

namespace corvantis::sim {

struct TokenState {
  std::int64_t mid_milli = 500;     // the random walk's centre
  std::int64_t spread_milli = 1;    // 1 to 50: 0.1 to 5 cents
  bool bids_only = false, asks_only = false;
  Book book;
};

struct MarketSet {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();  // market-list order
  std::map<std::string, TokenState> tokens;                           // by token id
};

// Returns `count` markets with 2 or 3 outcomes drawn from `rng`: some without `outcomes`, some
// with broken `outcomes`, token lists and names sometimes as JSON text, books with spreads from
// 0.1 to 5 cents, several levels, some one-sided books and some asks under 0.1.
MarketSet generate_markets(std::mt19937_64& rng, int count);

// Rebuilds the levels of a token around its mid price (fresh liquidity).
void rebuild_book(TokenState& token, std::mt19937_64& rng);

// Moves every mid price one random step and rebuilds the books.
void random_walk(MarketSet& markets, std::mt19937_64& rng);

}  // namespace corvantis::sim
