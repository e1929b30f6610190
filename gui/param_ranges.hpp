#pragma once
// The strategy parameters and daily limits the window's fields and the headless flags share:
// each one's kept name, its range, its arrow step and its first value. One table, so the window
// and a server run refuse the same numbers.
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvantis {

struct ParamRange {
  const char* key;  // its name in config.json's "trading"
  double low, high, step, initial;
};

inline constexpr std::array<ParamRange, 8> kParamRanges{{
    {"spread_threshold", 0.01, 10.0, 0.01, 0.1},
    {"buy_amount_usdt", 1.0, 10000.0, 1.0, 10.0},
    {"sell_interval", 0.1, 60.0, 0.1, 1.0},
    {"monitor_interval", 0.5, 10.0, 0.5, 2.0},
    {"max_loss_account", 0, 100000, 1, 0},
    {"max_loss_total", 0, 100000, 1, 0},
    {"volume_target", 0, 100000000, 100, 0},
    {"sell_floor_pct", 0, 100, 1, 5},
}};

// Returns the range of `key`; raises std::out_of_range for a name not in the table.
inline const ParamRange& param_range(std::string_view key) {
  for (const ParamRange& r : kParamRanges)
    if (key == r.key) return r;
  throw std::out_of_range("unknown parameter: " + std::string(key));
}

}  // namespace corvantis
