#pragma once
// API credential creation: a ClobAuth EIP-712 signature proves control of the key and the
// exchange issues {apiKey, secret, passphrase}.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "exchange/l2_signer.hpp"

namespace corvantis {

// Returns the exchange's credential object, or nothing. Never raises: every failure is logged
// on standard error ("YYYY-MM-DD HH:MM:SS,mmm - ERROR - ...") and gives nothing.
std::optional<nlohmann::ordered_json> create_api_key(const std::string& private_key, std::uint64_t chain_id = 56,
                                                     std::optional<std::string> api_host = std::nullopt,
                                                     SecondsClock clock = system_seconds);

// Writes one console-log line on standard error.
void console_log(const std::string& level, const std::string& message);

}  // namespace corvantis
