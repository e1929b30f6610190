/*
 * Signs requests with HMAC-SHA256 and builds their headers. get_auth_headers calls
 * generate_signature, which reads the clock, turns the body into text and passes both to
 * sign_message. The timestamp comes back with the signature because the header must carry the very
 * second that was signed. A missing secret raises SigningError, while a missing key or passphrase
 * only drops its header.
 */
#include "exchange/l2_signer.hpp"

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include <chrono>
#include <cmath>

#include "exchange/base64.hpp"
#include "exchange/json_text.hpp"

namespace corvantis {

double system_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// `clock` must hold a function: calling an empty std::function throws std::bad_function_call.
L2Signer::L2Signer(std::optional<std::string> api_key, std::optional<std::string> secret,
                   std::optional<std::string> passphrase, SecondsClock clock)
    : api_key_(std::move(api_key)),
      secret_(std::move(secret)),
      passphrase_(std::move(passphrase)),
      clock_(std::move(clock)) {}

std::string L2Signer::body_text(const nlohmann::ordered_json* body) {
  // A null pointer, JSON null and {} all sign as no body; an empty array does not and signs as
  // "[]".
  if (body == nullptr || body->is_null() || (body->is_object() && body->empty())) return "";
  return json_compact(*body);
}

std::string L2Signer::sign_message(std::string_view secret, std::string_view timestamp, std::string_view method,
                                   std::string_view path, std::string_view body_text) {
  Bytes key;
  try {
    key = lenient_base64_decode(secret);
  } catch (const Base64Error& e) {
    // Rethrown as SigningError so that callers handle one type for a missing and an undecodable
    // secret.
    throw SigningError(std::string("Secret 格式错误，无法Base64解码: ") + e.what());
  }
  std::string message;
  message.reserve(timestamp.size() + method.size() + path.size() + body_text.size());
  // The parts are joined without separators: "1700000000", "GET" and "/a" give "1700000000GET/a".
  message.append(timestamp).append(method).append(path).append(body_text);
  static const std::uint8_t empty_key[1] = {0};
  // data() of an empty key may be null, so a real address is passed along with length 0.
  CryptoPP::HMAC<CryptoPP::SHA256> hmac(key.empty() ? empty_key : key.data(), key.size());
  std::uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  hmac.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size());
  return base64_encode(digest, sizeof digest, true);
}

std::pair<std::string, std::string> L2Signer::generate_signature(std::string_view method, std::string_view path,
                                                                 const nlohmann::ordered_json* body) const {
  // Fractions are cut, so 1700000000.9 gives "1700000000".
  std::string timestamp = std::to_string(static_cast<long long>(std::floor(clock_())));
  if (!secret_) throw SigningError("账户缺少 API Secret，无法签名请求");
  return {sign_message(*secret_, timestamp, method, path, body_text(body)), timestamp};
}

Headers L2Signer::get_auth_headers(std::string_view method, std::string_view path,
                                   const nlohmann::ordered_json* body) const {
  // Called once per request; a second call could fall into the next second and return a signature
  // that does not match the timestamp.
  auto [signature, timestamp] = generate_signature(method, path, body);
  Headers h;
  if (api_key_) h.emplace_back("prob_api_key", *api_key_);
  h.emplace_back("prob_timestamp", timestamp);
  if (passphrase_) h.emplace_back("prob_passphrase", *passphrase_);
  h.emplace_back("prob_signature", signature);
  h.emplace_back("Content-Type", "application/json");
  return h;
}

}  // namespace corvantis
