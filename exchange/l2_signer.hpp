#pragma once
// HMAC-SHA256 request signing with an account's API credentials (the prob_* headers).
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvantis {

using Headers = std::vector<std::pair<std::string, std::string>>;
using SecondsClock = std::function<double()>;  // seconds since the Unix epoch

// Raised when a request cannot be signed (missing or undecodable secret).
struct SigningError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Returns the current wall-clock time in seconds since the Unix epoch.
double system_seconds();

class L2Signer {
 public:
  L2Signer(std::optional<std::string> api_key, std::optional<std::string> secret,
           std::optional<std::string> passphrase, SecondsClock clock = system_seconds);

  // Returns (signature, timestamp) for the request; `body` may be null (no body).
  // Raises SigningError "Secret 格式错误，无法Base64解码: ..." for an undecodable secret,
  // and SigningError for a missing secret.
  std::pair<std::string, std::string> generate_signature(std::string_view method, std::string_view path,
                                                         const nlohmann::ordered_json* body) const;

  // Returns prob_api_key, prob_timestamp, prob_passphrase, prob_signature and Content-Type,
  // in that order (a header without a value is left out). Raises as generate_signature.
  Headers get_auth_headers(std::string_view method, std::string_view path, const nlohmann::ordered_json* body) const;

  // Returns the URL-safe Base64 HMAC-SHA256 of timestamp + method + path + body_text under the
  // leniently decoded secret. Raises SigningError for an undecodable secret.
  static std::string sign_message(std::string_view secret, std::string_view timestamp, std::string_view method,
                                  std::string_view path, std::string_view body_text);

  // Returns the signed body text: empty for no body or an empty object, else the compact form.
  static std::string body_text(const nlohmann::ordered_json* body);

  const std::optional<std::string>& api_key() const { return api_key_; }
  const std::optional<std::string>& secret() const { return secret_; }
  const std::optional<std::string>& passphrase() const { return passphrase_; }

 private:
  std::optional<std::string> api_key_, secret_, passphrase_;
  SecondsClock clock_;
};

}  // namespace corvantis
