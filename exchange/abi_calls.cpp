/*
 * Builds call data for the balanceOf reads of ERC-20 and ERC-1155 tokens and turns hex answers
 * into integers. Call data is a selector followed by 64-digit argument words without their own
 * "0x", joined as text. Bad input raises std::invalid_argument before a result is returned.
 */
#include "exchange/abi_calls.hpp"

#include <stdexcept>

#include "exchange/eth_address.hpp"
#include "exchange/keccak.hpp"

namespace corvantis {
namespace {

std::string word_of(const Uint256& value) {
  std::uint8_t word[32];
  write_word(word, value);
  return to_hex(word, 32);
}

// A 20-byte address gives 40 digits; the 24 zeros in front fill the 64-digit word, as the ABI
// right-aligns addresses.
std::string address_word(std::string_view holder) {
  const Address a = parse_address(holder);
  return std::string(24, '0') + to_hex(a.data(), a.size());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string function_selector(std::string_view signature) {
  const Hash32 h = keccak256(signature);
  return "0x" + to_hex(h.data(), 4);
}

std::string erc20_balance_of(std::string_view holder) {
  // The static makes the hash run once, on the first call; later calls reuse the text.
  static const std::string selector = function_selector("balanceOf(address)");
  return selector + address_word(holder);
}

std::string erc1155_balance_of(std::string_view holder, std::string_view token_id) {
  static const std::string selector = function_selector("balanceOf(address,uint256)");
  // Checked before parsing so that signs, spaces, hex prefixes and empty text are refused here.
  if (token_id.empty() || token_id.find_first_not_of("0123456789") != std::string_view::npos)
    throw std::invalid_argument("token id is not a decimal number");
  // Parsed at arbitrary width first, so a value above 2^256 - 1 is compared and refused before the
  // conversion to Uint256.
  const BigInt id = parse_decimal_integer(token_id);
  if (id > BigInt(std::numeric_limits<Uint256>::max())) throw std::invalid_argument("token id is larger than 2^256 - 1");
  return selector + address_word(holder) + word_of(Uint256(id));
}

BigInt read_abi_word(std::string_view text) {
  if (text.size() != 66 || !text.starts_with("0x")) throw std::invalid_argument("not a 32-byte word");
  BigInt value = 0;
  for (char c : text.substr(2)) {
    const int d = hex_digit(c);
    if (d < 0) throw std::invalid_argument("not a 32-byte word");
    value = value * 16 + d;
  }
  return value;
}

std::uint64_t read_quantity(std::string_view text) {
  // At most 18 characters means at most 16 digits, which cannot overflow 64 bits. The zero test
  // applies to longer texts alone: "0x0" passes, "0x01" does not.
  if (text.size() < 3 || text.size() > 18 || !text.starts_with("0x") || (text.size() > 3 && text[2] == '0'))
    throw std::invalid_argument("not a quantity");
  std::uint64_t value = 0;
  for (char c : text.substr(2)) {
    const int d = hex_digit(c);
    if (d < 0) throw std::invalid_argument("not a quantity");
    // For "0x1f" the value goes 1, then 1 * 16 + 15 = 31.
    value = value * 16 + static_cast<std::uint64_t>(d);
  }
  return value;
}

}  // namespace corvantis
