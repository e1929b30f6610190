#pragma once
// The status page's access token.
#include <string>
#include <string_view>

namespace corvantis {

// Returns a new token: 128 bits from the system's random source as 32 lower-case hex digits.
// Raises std::runtime_error when the random source fails.
std::string new_status_token();

// Returns whether `given` equals `expected`, in a time that depends only on their lengths.
bool same_token(std::string_view given, std::string_view expected);

}  // namespace corvantis
