#pragma once
// Equality of two JSON values down to the kind of each number and the bits of each double
// (nlohmann's == calls 1 and 1.0 equal, and 0.0 and -0.0), and one reading of a text.
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/json_reading.hpp"

namespace corvantis::test {

inline bool same_json(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  if (a.is_object()) {
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !same_json(*ia, *ib)) return false;
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// The value `reader` gives `text`, or the message of the JsonReadError it raises.
struct JsonReading {
  std::optional<nlohmann::ordered_json> value;
  std::string error;
};
inline JsonReading read_json_with(std::string_view text, nlohmann::ordered_json (*reader)(std::string_view, int)) {
  try {
    return {reader(text, kMaxJsonDepth), ""};
  } catch (const JsonReadError& e) {
    return {std::nullopt, e.what()};
  }
}

}  // namespace corvantis::test
