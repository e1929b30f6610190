/*
 * Turns address text into 20 bytes and back; the letter case of input is accepted but not verified
 * as a checksum.
 */
#include "exchange/eth_address.hpp"

#include <algorithm>
#include <stdexcept>

#include "exchange/keccak.hpp"

namespace corvantis {

bool is_address_text(std::string_view text) {
  std::string_view digits = strip_0x(text);
  return digits.size() == 40 && std::all_of(digits.begin(), digits.end(), is_hex_digit);
}

Address parse_address(std::string_view text) {
  if (!is_address_text(text))
    throw std::invalid_argument("not an address (40 hexadecimal digits expected): '" + std::string(text) + "'");
  Bytes raw = from_hex(text);
  Address a{};
  std::copy(raw.begin(), raw.end(), a.begin());
  return a;
}

std::string checksum_address(const Address& address) {
  std::string lower = to_hex(address);
  // Hashes the 40 lower-case digits as text, not the 20 address bytes.
  Hash32 h = keccak256(lower);
  std::string out = "0x";
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = lower[i];
    // Digit i pairs with hash nibble i, high half first: digit 5 takes the low half of h[2].
    int nibble = (i % 2 == 0) ? (h[i / 2] >> 4) : (h[i / 2] & 0x0f);
    out += (c >= 'a' && nibble >= 8) ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

std::string to_checksum_address(std::string_view text) { return checksum_address(parse_address(text)); }

}  // namespace corvantis
