#pragma once
// Base64 in the forms the exchange uses.
#include <stdexcept>
#include <string>
#include <string_view>

#include "exchange/bytes.hpp"

namespace corvantis {

// Raised when Base64 text cannot be decoded; what() describes the fault.
struct Base64Error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Returns the bytes of `text` decoded leniently with the standard alphabet after "=" is appended
// up to a multiple of 4 characters: characters outside the alphabet are skipped, "=" is skipped
// until a group holds two data characters, and decoding stops at the first completed padding.
// Raises Base64Error for non-ASCII text, a final group of one data character, or an
// unpadded final group of two or three.
Bytes lenient_base64_decode(std::string_view text);

// Returns the Base64 text of the bytes with "=" padding; `url_safe` uses "-" and "_".
std::string base64_encode(const std::uint8_t* data, std::size_t size, bool url_safe = false);
inline std::string base64_encode(const Bytes& b, bool url_safe = false) {
  return base64_encode(b.data(), b.size(), url_safe);
}

// Returns the bytes of padded standard Base64 text. Raises Base64Error for any other text.
Bytes strict_base64_decode(std::string_view text);

}  // namespace corvantis
