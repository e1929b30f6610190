#pragma once
// Ethereum address text: parsing and the EIP-55 checksum form.
#include <string>
#include <string_view>

#include "exchange/secp256k1_signer.hpp"

namespace corvantis {

// Returns true when `text` is 40 hex digits with an optional "0x" (no blanks).
bool is_address_text(std::string_view text);

// Returns the 20 bytes of an address in any letter case, with or without "0x".
// Raises std::invalid_argument for anything but 40 hexadecimal digits.
Address parse_address(std::string_view text);

// Returns the EIP-55 checksum form ("0x" + 40 digits) of the address.
std::string checksum_address(const Address& address);

// Returns the EIP-55 checksum form of address text in any case, with or without "0x".
// Raises std::invalid_argument for anything but 40 hexadecimal digits.
std::string to_checksum_address(std::string_view text);

}  // namespace corvantis
