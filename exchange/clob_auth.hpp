#pragma once
// The `ClobAuth` typed data that proves control of an account key when credentials are created.
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/secp256k1_signer.hpp"

namespace corvantis {

inline constexpr const char* CLOB_AUTH_MESSAGE = "This message attests that I control the given wallet";

// Returns the domain separator of {name "ClobAuthDomain", version "1", chainId}.
Hash32 clob_auth_domain_separator(std::uint64_t chain_id = 56);

// Returns the EIP-712 digest of ClobAuth(address, timestamp, nonce, message) for `chain_id`.
Hash32 clob_auth_digest(const Address& address, std::string_view timestamp, std::uint64_t nonce,
                        std::uint64_t chain_id = 56);

// Returns the signature text of the ClobAuth typed data for the address of `key`.
std::string sign_clob_auth(const PrivateKey& key, std::string_view timestamp, std::uint64_t nonce = 0,
                           std::uint64_t chain_id = 56);

}  // namespace corvantis
