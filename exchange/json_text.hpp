#pragma once
// The exact JSON text forms sent to the exchange, shown in traces and written to config.json.
// Members keep their insertion order in every form.
#include <nlohmann/json.hpp>
#include <string>

namespace corvantis {

// Returns the compact form signed in request signatures: no blanks, "," and ":", every
// character from U+007F on and every control character escaped as \uXXXX (lower-case hex).
// Raises std::invalid_argument for text that is not valid UTF-8.
std::string json_compact(const nlohmann::ordered_json& value);

// Returns the form sent as a request body: as the compact form but with ", " and ": ".
std::string json_spaced(const nlohmann::ordered_json& value);

// Returns the two-space indented form with non-ASCII escaped, used by the debug trace.
std::string json_indented_ascii(const nlohmann::ordered_json& value);

// Returns the two-space indented form with non-ASCII written as UTF-8, used for config.json.
// Lines end in `newline`; there is no line break after the last character.
std::string json_indented_utf8(const nlohmann::ordered_json& value, const std::string& newline = "\n");

}  // namespace corvantis
