#pragma once
// How the engine's log lines write quantities and markets.
#include <string>

#include "exchange/text_util.hpp"
#include "engine/money.hpp"

namespace corvantis {

// Returns base units as shares (or USDT) with four decimals ("20.0000").
inline std::string shares_text(const BigInt& base_units) { return fixed(base_units_to_double(base_units), 4); }

// Returns a title as the log names it, followed by "...": whole up to 40 characters; a longer
// one as its first 28 characters, "…" and its last 11, so that the number most titles end with
// ("（第 38 期）") still tells markets apart.
// `longest` (above 12) sets another bound, the start taking what the end does not.
inline std::string log_title(const std::string& title, std::size_t longest = 40) {
  const std::size_t length = code_point_count(title);
  if (length <= longest) return title + "...";
  return first_code_points(title, longest - 12) + "…" + last_code_points(title, 11) + "...";
}

// Returns a market as the log names it: its title as log_title gives it and the outcome in
// brackets.
inline std::string market_label(const std::string& title, const std::string& direction) {
  return log_title(title) + " [" + direction + "]";
}

}  // namespace corvantis
