#pragma once
// Recoverable ECDSA over secp256k1 through one shared libsecp256k1 context.
// The context is made once, randomised, and only read afterwards, so every
// function here is safe to call from many threads at once.
#include <array>
#include <optional>
#include <string_view>

#include "exchange/bytes.hpp"

namespace corvantis {

using PrivateKey = std::array<std::uint8_t, 32>;
using Address = std::array<std::uint8_t, 20>;
using RecoverableSignature = std::array<std::uint8_t, 65>;  // r || s || v, v = 27 + recovery id

// Returns the 32 key bytes of hexadecimal text ("0x" optional).
// Raises std::invalid_argument unless the text is 64 hex digits forming a valid secp256k1 key.
PrivateKey parse_private_key(std::string_view text);

// Returns the 20-byte Ethereum address of `key`. Raises std::invalid_argument for an invalid key.
Address address_of(const PrivateKey& key);

// Returns the signature of the 32-byte `digest` (RFC 6979 nonce, low s, v 27 or 28).
// Raises std::invalid_argument for an invalid key.
RecoverableSignature sign_digest(const Hash32& digest, const PrivateKey& key);

// Returns "0x" + 130 lower-case hex digits of `sig`.
std::string signature_text(const RecoverableSignature& sig);

// Returns the address that signed `digest`, or nothing when the text is not a
// 65-byte signature with v 27 or 28, or does not recover. Raises nothing.
std::optional<Address> recover_signer(const Hash32& digest, std::string_view signature_hex);

}  // namespace corvantis
