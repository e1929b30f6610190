/*
 * Converts amounts to and from whole base units, 10^18 to one unit. Buy amounts come from a
 * double, fill quantities from decimal text. parse_decimal() limits the digits, and
 * positive_fill_base_units() limits the magnitude before it computes a power of ten, so a short
 * text like "1e999999" cannot demand a huge number. decimal_sign() shares the parser but not the
 * range check, so it can give a sign where the conversion throws.
 */
#include "engine/money.hpp"

#include <algorithm>

#include <cmath>
#include <stdexcept>
#include <string>

namespace corvantis {
namespace {

// Squares the base once per bit of `n`: for 18 (binary 10010) it multiplies 10^2 by 10^16. Zero
// gives 1.
BigInt pow10(long n) {
  BigInt r = 1;
  BigInt base = 10;
  while (n > 0) {
    if (n & 1) r *= base;
    base *= base;
    n >>= 1;
  }
  return r;
}

// Expects no negative value, since a minus sign would be counted as a digit.
std::size_t digit_count(const BigInt& v) { return v == 0 ? 1 : v.str().size(); }

struct Decimal {
  bool negative = false;
  BigInt coefficient = 0;
  long exponent = 0;
  bool oversized = false;  // more significant digits than any real quantity has (coefficient 1)
};

// Far more digits, and a far wider magnitude, than any real quantity: such text is refused at
// once instead of being worked through digit by digit.
constexpr std::size_t kMaxDigits = 100;
constexpr long kMaxMagnitude = 40;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Accepts only text that is a number from end to end. "-1.5e3" gives digits 15, one fraction digit
// and exponent 3 - 1 = 2, so 15 × 10^2 with the sign kept apart.
std::optional<Decimal> parse_decimal(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  Decimal d;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
  std::string digits;
  long fraction_digits = 0;
  bool seen_point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      if (seen_point) ++fraction_digits;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return std::nullopt;  // also Infinity and NaN
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (i >= s.size()) return std::nullopt;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      if (exponent < 1000000000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  // Leading zeros do not count towards the limit, and text of zeros alone has no significant
  // digits.
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  if (digits.size() - first > kMaxDigits) {
    d.oversized = true;
    d.coefficient = 1;
    return d;
  }
  for (char c : digits) d.coefficient = d.coefficient * 10 + (c - '0');
  d.exponent = exponent - fraction_digits;
  return d;
}

}  // namespace

BigInt buy_amount_base_units(double usdt) {
  double product = usdt * 1e18;
  if (!std::isfinite(product)) throw std::invalid_argument("buy amount is not a finite number");
  double truncated = std::trunc(product);
  int exp = 0;
  double m = std::frexp(std::fabs(truncated), &exp);
  // frexp() gives a fraction from 0.5 up to 1, and scaling it by 2^53 makes any double's fraction
  // whole, so nothing is lost.
  BigInt mantissa = static_cast<long long>(std::ldexp(m, 53));
  int shift = exp - 53;
  BigInt magnitude = shift >= 0 ? BigInt(mantissa << shift) : BigInt(mantissa >> -shift);
  return truncated < 0 ? BigInt(-magnitude) : magnitude;
}

std::optional<BigInt> positive_fill_base_units(std::string_view text) {
  std::optional<Decimal> d = parse_decimal(text);
  // An oversized number carries coefficient 1, so it passes this test and reaches the throw below.
  if (!d || d->negative || d->coefficient == 0) return std::nullopt;
  if (d->oversized) throw std::overflow_error("fill quantity has too many digits");
  // "12.5" is 125 × 10^-1, so 3 - 1 = 2; "0.001" gives 1 - 3 = -2.
  const long magnitude = static_cast<long>(digit_count(d->coefficient)) + d->exponent;  // digits before the point
  if (magnitude > kMaxMagnitude) throw std::overflow_error("fill quantity exceeds the decimal range");
  if (magnitude < -kMaxMagnitude) return BigInt(0);  // positive, far below one base unit
  // Multiply by 10^18 as a decimal of 28 significant digits, half-even.
  BigInt coefficient = d->coefficient * pow10(18);
  long exponent = d->exponent;
  std::size_t digits = digit_count(coefficient);
  if (digits > 28) {
    long drop = static_cast<long>(digits - 28);
    BigInt divisor = pow10(drop);
    BigInt quotient = coefficient / divisor;
    BigInt remainder = coefficient % divisor;
    BigInt twice = remainder * 2;
    if (twice > divisor || (twice == divisor && (quotient & 1) != 0)) quotient += 1;
    exponent += drop;
    // Rounding 28 nines up makes 29 digits; the last is then a zero and can go.
    if (digit_count(quotient) > 28) {
      quotient /= 10;
      exponent += 1;
    }
    coefficient = quotient;
  }
  if (exponent >= 0) return BigInt(coefficient * pow10(exponent));
  // Cuts off fractions of a base unit: "1.9e-18" becomes 1.
  return BigInt(coefficient / pow10(-exponent));
}

std::optional<int> decimal_sign(std::string_view text) {
  std::optional<Decimal> d = parse_decimal(text);
  if (!d) return std::nullopt;
  // "-0" has sign 0, not -1.
  if (d->coefficient == 0) return 0;
  return d->negative ? -1 : 1;
}

double base_units_to_double(const BigInt& value) { return value.convert_to<double>() / 1e18; }

}  // namespace corvantis
