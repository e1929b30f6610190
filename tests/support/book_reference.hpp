#pragma once
// The order book read the plain way, as a whole tree: the reference the one-pass reader is
// held against in tests and under the fuzzer.
#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "exchange/text_util.hpp"
#include "exchange/json_reading.hpp"

namespace corvantis::test {

inline std::array<double, 4> book_prices_from_tree(std::string_view body) {
  using json = nlohmann::ordered_json;
  auto number_of = [](const json& v) -> double {
    if (v.is_number()) return v.get<double>();
    if (v.is_string())
      if (std::optional<double> d = parse_double(v.get_ref<const std::string&>())) return *d;
    throw std::invalid_argument("not a number");
  };
  json book = parse_json_plain(body);
  if (!book.is_object()) throw std::invalid_argument("not an object");
  auto side = [&](const char* name, double& price, double& size) {
    auto it = book.find(name);
    if (it == book.end() || it->is_null()) return;
    if (!it->is_array()) throw std::invalid_argument("not a list");
    if (it->empty()) return;
    const json& best = it->back();
    price = number_of(best.at("price")), size = number_of(best.at("size"));
  };
  std::array<double, 4> out{0, 0, 0, 0};
  side("bids", out[0], out[1]);
  side("asks", out[2], out[3]);
  return out;
}

// Returns what `reader` reads from `body`, or nothing when it raises.
inline std::optional<std::array<double, 4>> read_book(std::string_view body,
                                                      std::array<double, 4> (*reader)(std::string_view)) {
  try {
    return reader(body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace corvantis::test
