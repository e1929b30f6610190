// Lenient and strict Base64, and request signing with an API secret as the config file or the
// exchange gave it.
#include "exchange/base64.hpp"
#include "exchange/l2_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvantis;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    Bytes lenient = lenient_base64_decode(text);
    if (strict_base64_decode(base64_encode(lenient)) != lenient) __builtin_trap();  // round trip
  } catch (const Base64Error&) {
  }
  try {
    strict_base64_decode(text);
  } catch (const Base64Error&) {
  }
  try {
    L2Signer::sign_message(text, "1765000000", "POST", "/public/api/v1/order/56", text);
  } catch (const SigningError&) {
  }
  return 0;
}
