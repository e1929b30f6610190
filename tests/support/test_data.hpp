/*
 * Parses a named JSON file under CORVANTIS_VECTORS_DIR and throws if it cannot be opened.
 */
#pragma once
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace corvantis::test {

inline nlohmann::ordered_json read_vectors(const std::string& name) {
  std::ifstream in(std::string(CORVANTIS_VECTORS_DIR) + "/" + name);
  if (!in) throw std::runtime_error("missing test vectors: " + name);
  // Object keys keep their file order; malformed or empty input throws parse_error.
  return nlohmann::ordered_json::parse(in);
}

}  // namespace corvantis::test
