#pragma once
// Reading a status page request: its target and its credentials.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvantis {

// The longest request target read.
inline constexpr std::size_t kMaxStatusTargetBytes = 2048;

struct StatusTarget {
  std::string path;                          // percent-decoded
  std::map<std::string, std::string> query;  // percent-decoded, '+' as a blank; a repeated name keeps its first value
};

// Returns the path and query of an origin-form target ("/api/log?after=3&token=ab"). Raises
// std::invalid_argument for a target that does not start with '/', is longer than
// kMaxStatusTargetBytes, holds a control character, or a '%' not followed by two hex digits.
StatusTarget parse_status_target(std::string_view target);

// Returns the token of an "Authorization: Bearer <token>" value (the scheme in any case); nothing
// for any other value.
std::optional<std::string> bearer_token(std::string_view authorization);

// Returns the query parameter `name` as a whole number of at most 18 digits; nothing when it is
// missing or not one.
std::optional<long long> whole_number(const StatusTarget& target, const std::string& name);

}  // namespace corvantis
