#pragma once
// The strategy parameters and daily limits kept between runs: the object under the top-level
// key "trading" of config.json, beside the account list.
#include <array>
#include <filesystem>
#include <map>
#include <string>

namespace corvantis {

// The keys kept, as the engine names them.
inline constexpr std::array<const char*, 8> kTradingSettingKeys = {
    "spread_threshold", "buy_amount_usdt", "sell_interval",  "monitor_interval",
    "max_loss_account", "max_loss_total",  "volume_target", "sell_floor_pct"};

using TradingSettingValues = std::map<std::string, double>;

// Returns the kept values that are finite numbers of at least 0 under known keys; empty when
// the file, its "trading" object or the values are missing or cannot be read. Raises nothing.
TradingSettingValues read_trading_settings(const std::filesystem::path& config_path);

// Keeps `values` under "trading" (merged over what is kept), the rest of the file unchanged; a
// missing file is made with an empty account list. Raises std::runtime_error when the file
// cannot be read as an object or cannot be written.
void write_trading_settings(const std::filesystem::path& config_path, const TradingSettingValues& values);

}  // namespace corvantis
