// A fill quantity and an order detail as the exchange reports them.
#include "engine/fill_reading.hpp"
#include "engine/money.hpp"
#include "exchange/json_reading.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvantis;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    positive_fill_base_units(text);
  } catch (const std::overflow_error&) {
  }
  decimal_sign(text);
  try {
    read_fill(parse_json_bounded(text));
  } catch (const JsonReadError&) {
  }
  return 0;
}
