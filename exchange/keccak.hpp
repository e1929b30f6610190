#pragma once
// Keccak-256 with the original Keccak padding, as Ethereum uses it.
#include <string_view>

#include "exchange/bytes.hpp"

namespace corvantis {

// Returns the Keccak-256 hash of `size` bytes at `data`. Raises nothing.
Hash32 keccak256(const std::uint8_t* data, std::size_t size);
inline Hash32 keccak256(const Bytes& b) { return keccak256(b.data(), b.size()); }
inline Hash32 keccak256(std::string_view s) {
  return keccak256(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace corvantis
