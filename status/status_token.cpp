/*
 * Makes access tokens from OpenSSL's random bytes and compares them in constant time.
 */
#include "status/status_token.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace corvantis {

std::string new_status_token() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("无法生成状态页令牌");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool same_token(std::string_view given, std::string_view expected) {
  // CRYPTO_memcmp reads the same number of bytes from both, so lengths must agree first; an empty
  // expected token matches nothing.
  if (given.size() != expected.size() || expected.empty()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace corvantis
