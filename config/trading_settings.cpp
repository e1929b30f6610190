/*
 * Loads and saves the numeric trading parameters in the config file. Reading skips unusable values
 * one by one; writing loads the whole document, updates the known keys and writes it all back, so
 * a parse failure throws before the file is touched.
 */
#include "config/trading_settings.hpp"

#include <cmath>

#include "config/config_writer.hpp"
#include "exchange/json_reading.hpp"

namespace corvantis {

using json = nlohmann::ordered_json;

TradingSettingValues read_trading_settings(const std::filesystem::path& config_path) {
  TradingSettingValues out;
  try {
    std::error_code ec;
    if (!std::filesystem::exists(config_path, ec)) return out;
    const json doc = read_json_file(config_path);
    // doc.end() also stands for a top level that is not an object, so one test below covers both.
    auto kept = doc.is_object() ? doc.find("trading") : doc.end();
    if (kept == doc.end() || !kept->is_object()) return out;
    for (const char* key : kTradingSettingKeys) {
      auto v = kept->find(key);
      if (v == kept->end() || !v->is_number()) continue;
      const double number = v->get<double>();
      if (std::isfinite(number) && number >= 0) out[key] = number;
    }
  } catch (const std::exception&) {
    out.clear();  // an unreadable file keeps nothing; the account loader reports it
  }
  return out;
}

void write_trading_settings(const std::filesystem::path& config_path, const TradingSettingValues& values) {
  std::error_code ec;
  json doc = std::filesystem::exists(config_path, ec) ? read_json_file(config_path) : json{{"accounts", json::array()}};
  if (!doc.is_object()) throw std::runtime_error("配置文件的顶层不是对象");
  // A missing "trading" is created here as null; the next line makes it an object.
  json& kept = doc["trading"];
  if (!kept.is_object()) kept = json::object();
  // Stored keys absent from `values` keep their numbers; unknown names in `values` are not
  // written.
  for (const char* key : kTradingSettingKeys)
    if (auto value = values.find(key); value != values.end()) kept[key] = value->second;
  write_config_file(config_path, doc);
}

}  // namespace corvantis
