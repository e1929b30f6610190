/*
 * Checks that trading settings share one file with the accounts without disturbing them. Values
 * are written under "trading" and read back as a map of names to numbers, with unknown names and
 * unusable values left out. Reading tolerates a missing or damaged file, while writing refuses to
 * replace a damaged one.
 */
#include <gtest/gtest.h>

#include "config/config_loader.hpp"
#include "config/trading_settings.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

TEST(TradingSettings, KeptBesideTheAccountsAndReadBackWithoutBadValues) {
  test::TempDir dir;
  const auto path = dir / "config.json";
  EXPECT_TRUE(read_trading_settings(path).empty()) << "no file: nothing kept";
  write_trading_settings(path, {{"max_loss_total", 5}, {"spread_threshold", 0.2}, {"not_a_setting", 1}});
  // The unknown name does not come back, and it does not stop the two known settings from being
  // kept.
  EXPECT_EQ(read_trading_settings(path), (TradingSettingValues{{"max_loss_total", 5}, {"spread_threshold", 0.2}}));

  // Edits the file as a user might. Each bad value is dropped by itself, so the two good ones
  // still come back.
  json doc = read_json_file(path);
  doc["accounts"] = json::array({json{{"note", "甲"}}});
  doc["trading"]["volume_target"] = "100";    // text
  doc["trading"]["sell_interval"] = -1;       // below zero
  doc["trading"]["buy_amount_usdt"] = nullptr;
  test::write_file(path, doc.dump());
  EXPECT_EQ(read_trading_settings(path), (TradingSettingValues{{"max_loss_total", 5}, {"spread_threshold", 0.2}}));
  // Zero is a valid value, unlike the -1 above; the lower bound is inclusive.
  write_trading_settings(path, {{"max_loss_total", 0}});
  EXPECT_EQ(read_json_file(path)["accounts"].size(), 1u) << "the accounts stay";
  EXPECT_EQ(read_trading_settings(path).at("max_loss_total"), 0);

  test::write_file(path, "{not json");
  EXPECT_TRUE(read_trading_settings(path).empty());
  EXPECT_THROW(write_trading_settings(path, {{"max_loss_total", 1}}), std::runtime_error) << "a damaged file is not replaced";
}

}  // namespace
}  // namespace corvantis
