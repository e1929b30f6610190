#include "exchange/approval_calls.hpp"

#include "exchange/abi_calls.hpp"
#include "exchange/bytes.hpp"
#include "exchange/eth_address.hpp"

namespace corvantis {
namespace {

std::string address_word(std::string_view address) {
  const Address a = parse_address(address);
  return std::string(24, '0') + to_hex(a.data(), a.size());
}

}  // namespace

std::string erc20_allowance(std::string_view owner, std::string_view spender) {
  static const std::string selector = function_selector("allowance(address,address)");
  return selector + address_word(owner) + address_word(spender);
}

std::string erc1155_is_approved_for_all(std::string_view owner, std::string_view operator_address) {
  static const std::string selector = function_selector("isApprovedForAll(address,address)");
  return selector + address_word(owner) + address_word(operator_address);
}

}  // namespace corvantis
