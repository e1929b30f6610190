/*
 * Turns decimal text and JSON numbers into range-checked 256-bit integers, and integers back into
 * decimal text or 32-byte words. JSON strings take a quick fixed-width path that falls back to the
 * arbitrary-size parser for whatever it cannot read; JSON numbers go through BigInt. Both accept 0
 * to 2^bits - 1 and throw std::invalid_argument otherwise. Callers must keep bits at 256 or less,
 * since a larger limit would let through values that Uint256 cannot hold.
 */
#include "exchange/uint256.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace corvantis {

BigInt parse_decimal_integer(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  // At most one sign is taken off, so "+-5" fails at the '-' in the digit loop and a lone "-"
  // fails the empty check.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) throw std::invalid_argument("not an integer: empty text");
  // Reading n digits costs n² steps: a number longer than any amount could be is refused before.
  std::string_view significant = text.substr(std::min(text.find_first_not_of('0'), text.size()));
  // Leading zeros do not count: "000" leaves nothing here, because min caps npos at the text's
  // size, and it reads as 0.
  if (significant.size() > kLongestDecimalDigits)
    throw std::invalid_argument("not an integer: " + std::to_string(text.size()) + " digits");
  BigInt v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw std::invalid_argument("not an integer: '" + std::string(text.substr(0, 40)) + "'");
    v = v * 10 + (c - '0');
  }
  return negative ? BigInt(-v) : v;
}

namespace {

using Wide = boost::multiprecision::number<
    boost::multiprecision::cpp_int_backend<320, 320, boost::multiprecision::unsigned_magnitude,
                                           boost::multiprecision::unchecked, void>>;

// Parses decimal text into a fixed-width integer without heap allocation (the hot path of signing).
Uint256 uint_from_text(std::string_view text, unsigned bits, std::string_view field) {
  std::string_view digits = text;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!digits.empty() && blank(digits.front())) digits.remove_prefix(1);
  while (!digits.empty() && blank(digits.back())) digits.remove_suffix(1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // 80 digits stay below 10^80, which is under 2^266 and fits the 320 bits of Wide; the unchecked
  // type would wrap silently on much longer text.
  bool ok = !digits.empty() && digits.size() <= 80;
  Wide v = 0;
  for (char c : digits) {
    if (!ok) break;
    if (c < '0' || c > '9') ok = false;
    else v = v * 10u + static_cast<unsigned>(c - '0');
  }
  if (!ok) {
    BigInt any;
    try {
      any = parse_decimal_integer(text);  // a negative number, long leading zeros, or junk
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument(std::string(field) + " is not an integer: '" + std::string(text) + "'");
    }
    // "-5" parses and is reported here as out of range, while "5x" has already failed as not an
    // integer; 90 zeros and a 7 still give 7.
    if (any < 0 || any >= (BigInt(1) << bits))
      throw std::invalid_argument(std::string(field) + " is out of range for uint" + std::to_string(bits));
    return Uint256(any);
  }
  if ((v >> bits) != 0)
    throw std::invalid_argument(std::string(field) + " is out of range for uint" + std::to_string(bits));
  return Uint256(v);
}

}  // namespace

Uint256 uint_from_json(const nlohmann::ordered_json& value, unsigned bits, std::string_view field) {
  BigInt v;
  if (value.is_number_unsigned()) {
    v = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    v = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    double d = value.get<double>();
    // The finite test is needed as well: trunc leaves infinity unchanged, so the comparison alone
    // would let it through to BigInt.
    if (!std::isfinite(d) || std::trunc(d) != d)
      throw std::invalid_argument(std::string(field) + " is not an integer");
    v = BigInt(d);
  } else if (value.is_string()) {
    return uint_from_text(value.get_ref<const std::string&>(), bits, field);
  } else {
    throw std::invalid_argument(std::string(field) + " is not an integer");
  }
  BigInt limit = BigInt(1) << bits;
  if (v < 0 || v >= limit)
    throw std::invalid_argument(std::string(field) + " is out of range for uint" + std::to_string(bits));
  return Uint256(v);
}

std::string decimal_text(const BigInt& value) { return value.str(); }

void write_word(std::uint8_t* out, const Uint256& value) {
  // Limbs are least significant first; the word is big-endian.
  const auto& backend = value.backend();
  const auto* limbs = backend.limbs();
  constexpr std::size_t limb_bytes = sizeof(*limbs);
  // The backend may hold fewer limbs than 32 bytes need, so the rest must already be zero. For 258
  // (0x0102) the loop puts 2 in out[31] and 1 in out[30].
  std::fill(out, out + 32, 0);
  for (std::size_t i = 0; i < backend.size() && i < 32 / limb_bytes; ++i) {
    auto limb = limbs[i];
    for (std::size_t b = 0; b < limb_bytes; ++b) {
      out[31 - i * limb_bytes - b] = static_cast<std::uint8_t>(limb & 0xff);
      limb >>= 8;
    }
  }
}

}  // namespace corvantis
