#pragma once
// Base-unit arithmetic of the trade worker (10^18 base units per USDT or per share).
#include <optional>
#include <string_view>

#include "exchange/uint256.hpp"

namespace corvantis {

// Returns the double product usdt × 1e18 truncated toward zero, converted exactly
// (10.0 gives 10^19, 1.1 gives 1100000000000000128). Raises std::invalid_argument for NaN or infinity.
BigInt buy_amount_base_units(double usdt);

// Returns the fill quantity in base units for a decimal text reported by the exchange
// ("12.5", " 1E-3 "): the number times 10^18 rounded half-even to 28 significant digits,
// then truncated toward zero; this may be 0 for a positive quantity below one base unit.
// Returns nothing when the text is not a finite decimal number or is not greater than zero.
// Raises std::overflow_error for an exponent beyond the decimal range.
std::optional<BigInt> positive_fill_base_units(std::string_view text);

// Returns -1, 0 or 1 for the sign of a finite decimal text, or nothing when it is not one.
std::optional<int> decimal_sign(std::string_view text);

// Returns base units as a double number of units (value / 10^18).
double base_units_to_double(const BigInt& value);

}  // namespace corvantis
