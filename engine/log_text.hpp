#pragma once
// How the engine's log lines write quantities and markets.
#include <string>

#include "exchange/text_util.hpp"
#include "engine/money.hpp"

namespace corvantis {

// Returns base units as shares (or USDT) with four decimals ("20.0000").
inline std::string shares_text(const BigInt& base_units) { return fixed(base_units_to_double(base_units), 4); }

// Returns a market as the log names it: the first 15 characters of its title, "...", and the
// outcome in brackets.
inline std::string market_label(const std::string& title, const std::string& direction) {
  return first_code_points(title, 15) + "... [" + direction + "]";
}

}  // namespace corvantis
