#pragma once
// The call data of the reads that tell whether the exchange may move a wallet's money: the USDT
// allowance the wallet gives it and the outcome-token contract's operator approval.
#include <string>
#include <string_view>

namespace corvantis {

// Returns the call data of ERC-20 allowance(owner, spender). Raises std::invalid_argument when
// either is not an address.
std::string erc20_allowance(std::string_view owner, std::string_view spender);

// Returns the call data of ERC-1155 isApprovedForAll(owner, operator). Raises
// std::invalid_argument when either is not an address.
std::string erc1155_is_approved_for_all(std::string_view owner, std::string_view operator_address);

}  // namespace corvantis
