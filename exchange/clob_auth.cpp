/*
 * Builds and signs the EIP-712 ClobAuth message: the fields are hashed as a struct, joined with
 * the domain separator into a digest, and signed with the account key.
 */
#include "exchange/clob_auth.hpp"

#include "exchange/eip712.hpp"
#include "exchange/keccak.hpp"

namespace corvantis {

Hash32 clob_auth_domain_separator(std::uint64_t chain_id) {
  static const Hash32 type_hash = keccak256("EIP712Domain(string name,string version,uint256 chainId)");
  return StructEncoder(type_hash).string("ClobAuthDomain").string("1").uint(chain_id).hash();
}

Hash32 clob_auth_digest(const Address& address, std::string_view timestamp, std::uint64_t nonce,
                        std::uint64_t chain_id) {
  static const Hash32 type_hash =
      keccak256("ClobAuth(address address,string timestamp,uint256 nonce,string message)");
  // The encoder calls must follow the field order of the type string above, or the digest will not
  // match a verifier's.
  Hash32 struct_hash =
      StructEncoder(type_hash).address(address).string(timestamp).uint(nonce).string(CLOB_AUTH_MESSAGE).hash();
  return eip712_digest(clob_auth_domain_separator(chain_id), struct_hash);
}

std::string sign_clob_auth(const PrivateKey& key, std::string_view timestamp, std::uint64_t nonce,
                           std::uint64_t chain_id) {
  // The address is derived from `key`, so the message names its own signer.
  return signature_text(sign_digest(clob_auth_digest(address_of(key), timestamp, nonce, chain_id), key));
}

}  // namespace corvantis
