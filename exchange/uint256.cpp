#include "exchange/uint256.hpp"

#include <cmath>
#include <stdexcept>

namespace corvantis {

BigInt parse_decimal_integer(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) throw std::invalid_argument("not an integer: empty text");
  BigInt v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw std::invalid_argument("not an integer: '" + std::string(text) + "'");
    v = v * 10 + (c - '0');
  }
  return negative ? BigInt(-v) : v;
}

Uint256 uint_from_json(const nlohmann::ordered_json& value, unsigned bits, std::string_view field) {
  BigInt v;
  if (value.is_number_unsigned()) {
    v = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    v = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d)
      throw std::invalid_argument(std::string(field) + " is not an integer");
    v = BigInt(d);
  } else if (value.is_string()) {
    try {
      v = parse_decimal_integer(value.get_ref<const std::string&>());
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument(std::string(field) + " is not an integer: '" + value.get<std::string>() + "'");
    }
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
  Uint256 v = value;
  for (int i = 31; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(static_cast<unsigned>(v & 0xff));
    v >>= 8;
  }
}

}  // namespace corvantis
