// A fill quantity and an order detail as the exchange reports them, and any answer's text as it
// is shown: never a control character, a direction mark or a line separator.
#include "engine/fill_reading.hpp"
#include "engine/money.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/text_util.hpp"

#include <cstdlib>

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
  const std::string shown = visible_text(text);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(shown[i]);
    if (c < 0x20 || c == 0x7f) std::abort();
    if (c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(shown[i + 1]) <= 0x9f)
      std::abort();
    if (shown.compare(i, 3, "\xe2\x80\xae") == 0 || shown.compare(i, 3, "\xe2\x80\xa8") == 0 ||
        shown.compare(i, 3, "\xe2\x80\xa9") == 0)
      std::abort();
  }
  return 0;
}
