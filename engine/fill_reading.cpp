#include "engine/fill_reading.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "engine/money.hpp"

namespace corvantis {
namespace {

std::string quantity_text(const nlohmann::ordered_json& detail, const char* key) {
  auto it = detail.find(key);
  if (it == detail.end()) return "0";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

bool live_status(std::string status) {
  static const std::set<std::string> kLive = {"PENDING", "OPEN", "LIVE", "NEW", "UNMATCHED", "DELAYED", "PROCESSING",
                                              "SUBMITTED", "PARTIALLY_FILLED", "PARTIALLY_FILLED_OPEN"};
  std::transform(status.begin(), status.end(), status.begin(), [](unsigned char c) { return std::toupper(c); });
  return kLive.count(status) > 0;
}

}  // namespace

FillReading read_fill(const nlohmann::ordered_json& detail) {
  FillReading r;
  if (!detail.is_object()) return r;
  std::string text = quantity_text(detail, "executedQty");
  auto status = detail.find("status");
  const bool has_status = status != detail.end() && status->is_string() && !status->get<std::string>().empty();
  if (decimal_sign(text) == 0 && status != detail.end() && *status == nlohmann::ordered_json("FILLED"))
    text = quantity_text(detail, "origQty");
  const std::optional<int> sign = decimal_sign(text);
  try {
    r.executed = positive_fill_base_units(text);
  } catch (const std::exception&) {
    r.executed.reset();
    r.unreadable = true;  // beyond the decimal range
  }
  if (!sign || *sign < 0) r.unreadable = true;
  // "FILLED" with nothing executed, or "filled" in another case, says the order is done without
  // saying how much it did: no answer either.
  if (has_status) {
    std::string upper = status->get<std::string>();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper == "FILLED" && (*status != nlohmann::ordered_json("FILLED") || !r.executed)) {
      r.unreadable = true;
      r.executed.reset();
    }
  }
  if (r.unreadable) return r;  // asked again: a fill that cannot be read is no answer
  if (has_status) r.final = !live_status(status->get<std::string>());
  else r.final = r.executed.has_value();
  return r;
}

}  // namespace corvantis
