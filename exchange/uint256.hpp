#pragma once
// 256-bit unsigned integers for token ids, amounts and EIP-712 words.
#include <boost/multiprecision/cpp_int.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "exchange/bytes.hpp"

namespace corvantis {

using Uint256 = boost::multiprecision::uint256_t;
using BigInt = boost::multiprecision::cpp_int;

// The most significant digits a decimal integer read from outside may have (2^256 has 78).
inline constexpr std::size_t kLongestDecimalDigits = 200;

// Returns the integer of `text`: decimal digits with an optional sign and surrounding blanks.
// Raises std::invalid_argument for anything else, and for more than kLongestDecimalDigits
// significant digits.
BigInt parse_decimal_integer(std::string_view text);

// Returns the integer held by a JSON number or decimal text, checked to lie in 0 .. 2^bits - 1.
// Raises std::invalid_argument naming `field` when it is not an integer or out of range.
Uint256 uint_from_json(const nlohmann::ordered_json& value, unsigned bits, std::string_view field);

// Returns the decimal text of `value`.
std::string decimal_text(const BigInt& value);
inline std::string decimal_text(const Uint256& value) { return decimal_text(BigInt(value)); }

// Writes `value` as a 32-byte big-endian word at `out`.
void write_word(std::uint8_t* out, const Uint256& value);

}  // namespace corvantis
