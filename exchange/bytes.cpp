/*
 * Converts bytes to lowercase hex text and back; from_hex() accepts digits of either case and
 * raises std::invalid_argument for text it cannot read.
 */
#include "exchange/bytes.hpp"

#include <stdexcept>

namespace corvantis {

std::string to_hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half comes first, so byte 31 is written as "1f".
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0f];
  }
  return out;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Bytes from_hex(std::string_view text) {
  // Done first, so the length test and the digit positions below do not count a prefix.
  text = strip_0x(text);
  if (text.size() % 2 != 0) throw std::invalid_argument("hex text has an odd number of digits");
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    // Tested before the halves are joined, since -1 would otherwise corrupt the byte. For "1f", 1
    // << 4 | 15 gives 31.
    if (hi < 0 || lo < 0) throw std::invalid_argument("not a hexadecimal digit in hex text");
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace corvantis
