#pragma once
// Constants that bind orders and credentials to the exchange on BNB Smart Chain.
#include <cstdint>

namespace corvantis {

inline constexpr std::uint64_t CHAIN_ID = 56;
inline constexpr const char* CTF_EXCHANGE_ADDRESS = "0xF99F5367ce708c66F0860B77B4331301A5597c86";
inline constexpr const char* ZERO_ADDRESS = "0x0000000000000000000000000000000000000000";

}  // namespace corvantis
