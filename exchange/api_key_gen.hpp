#pragma once
// API credential creation: a ClobAuth EIP-712 signature proves control of the key and the
// exchange issues {apiKey, secret, passphrase}.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "exchange/account_settings.hpp"
#include "exchange/l2_signer.hpp"

namespace corvantis {

// Returns the exchange's credential object, or nothing. Never raises: every failure is logged
// on standard error ("YYYY-MM-DD HH:MM:SS,mmm - ERROR - ...") and gives nothing.
// The request goes through `proxy` (the account's own) when given, else the system's route.
std::optional<nlohmann::ordered_json> create_api_key(const std::string& private_key, std::uint64_t chain_id = 56,
                                                     std::optional<std::string> api_host = std::nullopt,
                                                     SecondsClock clock = system_seconds,
                                                     const std::optional<ProxyMap>& proxy = std::nullopt);

// Makes every credential request in flight end now (logged as failed, giving nothing); requests
// started later are not affected. Raises nothing.
void abandon_credential_requests();

// Writes one console-log line on standard error, or into the ConsoleCapture of this thread.
void console_log(const std::string& level, const std::string& message);

// While one lives on a thread, that thread's console-log lines are kept in it instead of being
// written, so that work done side by side can write each part's lines together afterwards.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  // Returns the lines kept so far.
  const std::string& text() const { return text_; }
  void append(const std::string& line) { text_ += line; }

 private:
  std::string text_;
  ConsoleCapture* outer_;
};

// Writes kept console-log lines on standard error in one piece. Raises nothing.
void write_console(const std::string& text);

}  // namespace corvantis
