#pragma once
// EIP-712 typed-data hashing: type hashes, struct encoding and the 0x19 0x01 digest.
#include <cstdint>
#include <string_view>

#include "exchange/secp256k1_signer.hpp"
#include "exchange/uint256.hpp"

namespace corvantis {

// Accumulates the 32-byte words of one encoded struct.
class StructEncoder {
 public:
  // Starts the encoding with the type hash of `encoded_type`.
  explicit StructEncoder(const Hash32& type_hash);
  StructEncoder& word(const Hash32& w);
  StructEncoder& uint(const Uint256& v);
  StructEncoder& address(const Address& a);
  StructEncoder& string(std::string_view s);  // the Keccak-256 of the UTF-8 bytes
  // Returns the Keccak-256 of the words so far.
  Hash32 hash() const;

 private:
  Bytes buf_;
};

// Returns Keccak-256(0x19 0x01 || domain_separator || struct_hash).
Hash32 eip712_digest(const Hash32& domain_separator, const Hash32& struct_hash);

}  // namespace corvantis
