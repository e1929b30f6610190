/*
 * Hashes bytes with Crypto++'s Keccak_256, whose padding, and so digest, differs from SHA3-256.
 */
#include "exchange/keccak.hpp"

#include <cryptopp/keccak.h>

namespace corvantis {

Hash32 keccak256(const std::uint8_t* data, std::size_t size) {
  Hash32 out{};
  CryptoPP::Keccak_256 h;
  h.CalculateDigest(out.data(), data, size);
  return out;
}

}  // namespace corvantis
