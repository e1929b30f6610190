#pragma once
// The call data of the two chain reads the program makes, and the reading of their answers.
#include <string>
#include <string_view>

#include "exchange/uint256.hpp"

namespace corvantis {

// Returns the 4-byte selector of a function signature ("balanceOf(address)") as "0x" + 8 hex
// digits. Raises nothing.
std::string function_selector(std::string_view signature);

// Returns the call data of ERC-20 balanceOf(holder). Raises std::invalid_argument when `holder`
// is not an address.
std::string erc20_balance_of(std::string_view holder);

// Returns the call data of ERC-1155 balanceOf(holder, token_id), `token_id` in decimal up to
// 2^256 - 1. Raises std::invalid_argument when either is not what it should be.
std::string erc1155_balance_of(std::string_view holder, std::string_view token_id);

// Returns the unsigned integer of a 32-byte ABI word ("0x" + 64 hex digits). Raises
// std::invalid_argument for anything else.
BigInt read_abi_word(std::string_view text);

// Returns the value of a JSON-RPC quantity ("0x" + 1 to 16 hex digits, no leading zero).
// Raises std::invalid_argument for anything else.
std::uint64_t read_quantity(std::string_view text);

}  // namespace corvantis
