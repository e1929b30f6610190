#pragma once
// A value as the simulated chain answers it: one 32-byte ABI word, "0x" + 64 hex digits.
#include <string>

#include "exchange/uint256.hpp"

namespace corvantis::sim {

// Returns `value` (negative as 0) as a 32-byte word in hex. Raises nothing.
inline std::string abi_word(const BigInt& value) {
  std::string hex;
  BigInt v = value < 0 ? BigInt(0) : value;
  for (int i = 0; i < 64; ++i) {
    hex.insert(hex.begin(), "0123456789abcdef"[static_cast<int>(v % 16)]);
    v /= 16;
  }
  return "0x" + hex;
}

}  // namespace corvantis::sim
