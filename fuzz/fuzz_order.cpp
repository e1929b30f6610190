// An order record converted to its EIP-712 values, and the JSON text forms of any value.
#include "exchange/json_reading.hpp"
#include "exchange/json_text.hpp"
#include "exchange/order_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvantis;
  nlohmann::ordered_json value;
  try {
    value = parse_json_bounded(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const JsonReadError&) {
    return 0;
  }
  try {
    order_struct_hash(order_values(value));
  } catch (const std::exception&) {
  }
  try {
    json_compact(value);
    json_spaced(value);
    json_indented_ascii(value);
    json_indented_utf8(value, "\r\n");
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
