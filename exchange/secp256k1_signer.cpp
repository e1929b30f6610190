/*
 * Turns private keys into addresses and digests into recoverable signatures, and gets the signer's
 * address back from such a signature. All of it goes through one lazily made libsecp256k1 context.
 * Text is checked for length and hex digits before its bytes reach the library, and public keys
 * from both deriving and recovering become addresses by the same hashing step.
 */
#include "exchange/secp256k1_signer.hpp"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <random>
#include <stdexcept>

#include "exchange/keccak.hpp"

namespace corvantis {
namespace {

secp256k1_context* make_context() {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
  std::array<unsigned char, 32> seed{};
  std::random_device rd;
  for (auto& b : seed) b = static_cast<unsigned char>(rd());
  // Randomising blinds the library's secret-key computations. It changes the context, so it must
  // finish before other threads can use it.
  if (!secp256k1_context_randomize(ctx, seed.data())) throw std::runtime_error("secp256k1 context randomisation failed");
  return ctx;
}

const secp256k1_context* context() {
  // The language runs this initialiser once even when threads race for it. If it throws, the next
  // call tries again.
  static secp256k1_context* ctx = make_context();
  return ctx;
}

// The last 20 bytes of the Keccak-256 of the 64-byte public key.
Address address_of_pubkey(const secp256k1_pubkey& pub) {
  unsigned char ser[65];
  size_t len = sizeof ser;
  secp256k1_ec_pubkey_serialize(context(), ser, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  // The uncompressed form is a one-byte prefix followed by the two 32-byte coordinates; the prefix
  // is not part of the hash.
  Hash32 h = keccak256(ser + 1, 64);
  Address a{};
  std::copy(h.begin() + 12, h.end(), a.begin());
  return a;
}

}  // namespace

PrivateKey parse_private_key(std::string_view text) {
  std::string_view digits = strip_0x(text);
  if (digits.size() != 64) throw std::invalid_argument("private key must be 32 bytes of hexadecimal text");
  for (char c : digits)
    if (!is_hex_digit(c)) throw std::invalid_argument("private key must be 32 bytes of hexadecimal text");
  Bytes raw = from_hex(digits);
  PrivateKey key{};
  std::copy(raw.begin(), raw.end(), key.begin());
  // Refuses zero and values not below the curve order, which 64 well-formed hex digits can still
  // spell.
  if (!secp256k1_ec_seckey_verify(context(), key.data())) throw std::invalid_argument("private key is not a valid secp256k1 key");
  return key;
}

Address address_of(const PrivateKey& key) {
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(context(), &pub, key.data())) throw std::invalid_argument("private key is not a valid secp256k1 key");
  return address_of_pubkey(pub);
}

RecoverableSignature sign_digest(const Hash32& digest, const PrivateKey& key) {
  secp256k1_ecdsa_recoverable_signature sig;
  if (!secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), key.data(), nullptr, nullptr))
    throw std::invalid_argument("signing failed: invalid private key");
  RecoverableSignature out{};
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.data(), &recid, &sig);
  // The compact form fills bytes 0 to 63 and leaves the recovery id apart; id 0 is stored as 27
  // and id 1 as 28.
  out[64] = static_cast<std::uint8_t>(27 + recid);
  return out;
}

std::string signature_text(const RecoverableSignature& sig) { return to_hex_0x(sig); }

// Recovery yields whichever address fits the digest and signature, so a result alone proves
// nothing: the caller must compare it with the expected address.
std::optional<Address> recover_signer(const Hash32& digest, std::string_view signature_hex) {
  std::string_view digits = strip_0x(signature_hex);
  if (digits.size() != 130) return std::nullopt;
  Bytes raw;
  try {
    raw = from_hex(digits);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  int v = raw[64];
  // Checked before the subtraction below, since the library accepts only small recovery ids and
  // treats others as misuse of its interface.
  if (v != 27 && v != 28) return std::nullopt;
  secp256k1_ecdsa_recoverable_signature sig;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &sig, raw.data(), v - 27)) return std::nullopt;
  secp256k1_pubkey pub;
  if (!secp256k1_ecdsa_recover(context(), &pub, &sig, digest.data())) return std::nullopt;
  return address_of_pubkey(pub);
}

}  // namespace corvantis
