#pragma once
// Reading JSON that comes from outside (exchange answers, config.json) with a bound on nesting,
// so that no answer can exhaust the stack of a thread that copies or walks it.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvantis {

// Deeper nesting than any real answer or configuration file has.
inline constexpr int kMaxJsonDepth = 64;

// A text that is not JSON, or nests deeper than the bound. The message names only the line and
// column, never the text around them (a configuration file may hold keys).
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns the parsed value of `text`. Raises JsonReadError when it is not JSON or nests deeper
// than `max_depth`. Reads quickly first (quick_json.hpp) and falls back to parse_json_plain.
nlohmann::ordered_json parse_json_bounded(std::string_view text, int max_depth = kMaxJsonDepth);

// As parse_json_bounded, with nlohmann's parser alone: the reading the quick one must match.
nlohmann::ordered_json parse_json_plain(std::string_view text, int max_depth = kMaxJsonDepth);

// The largest JSON file read (config.json with thousands of accounts is a few MB at most).
inline constexpr std::uintmax_t kMaxJsonFileBytes = 8u << 20;

// Returns the file parsed as a JSON document. Raises std::runtime_error with a description
// when it cannot be read, is larger than kMaxJsonFileBytes, begins with a byte-order mark, or
// is not valid JSON.
nlohmann::ordered_json read_json_file(const std::filesystem::path& path);

// Returns the truth of a JSON value: false for null, false, zero, "" and empty containers.
bool json_truthy(const nlohmann::ordered_json& value);

}  // namespace corvantis
