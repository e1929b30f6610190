#pragma once
// Byte strings and their hexadecimal text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvantis {

using Bytes = std::vector<std::uint8_t>;
using Hash32 = std::array<std::uint8_t, 32>;

// Returns the lower-case hexadecimal text of `data`, without prefix.
std::string to_hex(const std::uint8_t* data, std::size_t size);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }
template <std::size_t N>
std::string to_hex(const std::array<std::uint8_t, N>& b) { return to_hex(b.data(), N); }

// Returns "0x" + lower-case hexadecimal text of `data`.
template <typename T>
std::string to_hex_0x(const T& data) { return "0x" + to_hex(data); }

// Returns the bytes of hexadecimal text (either case, optional "0x").
// Raises std::invalid_argument on an odd length or a non-hexadecimal digit.
Bytes from_hex(std::string_view text);

// Returns true when `c` is a hexadecimal digit.
inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Returns `text` without a leading "0x" or "0X".
inline std::string_view strip_0x(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  return text;
}

}  // namespace corvantis
