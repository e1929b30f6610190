/*
 * Checks which exchange origins are accepted and where they are taken from. The first test runs a
 * table of texts through valid_origin. The second calls configured_origins on one temporary config
 * file while changing that file and two environment variables between the calls, so its steps
 * depend on their order.
 */
#include <gtest/gtest.h>

#include "exchange/exchange_settings.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

TEST(ExchangeSettings, ValidOrigins) {
  struct Case { const char* origin; const char* result; };  // nullptr: refused
  // Plain http passes only when the whole host is a loopback name or address, so
  // 127.0.0.1.evil.com is refused despite its beginning. Trailing slashes are cut, but a path or a
  // user part refuses the origin.
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://api.example.com///", "https://api.example.com"},
      {"https://api.example.com:8443", "https://api.example.com:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:1", "http://localhost:1"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://api.example.com", nullptr},
      {"http://127.0.0.1.evil.com", nullptr},
      {"ftp://api.example.com", nullptr},
      {"https://api.example.com/path", nullptr},
      {"https://user@api.example.com", nullptr},
      {"https://", nullptr},
  };
  for (const auto& c : cases) {
    auto got = valid_origin(c.origin);
    if (c.result) EXPECT_EQ(got, std::optional<std::string>(c.result)) << c.origin;
    else EXPECT_FALSE(got.has_value()) << c.origin;
  }
}

TEST(ExchangeSettings, EnvironmentBeforeFile) {
  test::TempDir dir;
  auto config = dir / "config.json";
  EXPECT_FALSE(configured_origins(config).has_value()) << "nothing set: the demo runs";
  test::write_file(config, R"({"trading_api_origin": "https://t.example/", "market_api_origin": "https://m.example"})");
  EXPECT_EQ(configured_origins(config)->trading, "https://t.example");
  ::setenv("TRADING_API_ORIGIN", "https://env.example", 1);
  EXPECT_EQ(configured_origins(config)->trading, "https://env.example");
  // Each origin is looked up by itself: the variable replaces the trading value while the market
  // value still comes from the file.
  EXPECT_EQ(configured_origins(config)->market, "https://m.example");
  ::setenv("MARKET_API_ORIGIN", "http://exchange.example", 1);
  EXPECT_THROW(configured_origins(config), std::invalid_argument) << "plain http only on loopback";
  ::unsetenv("TRADING_API_ORIGIN");
  ::unsetenv("MARKET_API_ORIGIN");
  // With both variables unset again, the file is the only source left.
  test::write_file(config, R"({"trading_api_origin": "https://t.example"})");
  EXPECT_THROW(configured_origins(config), std::invalid_argument) << "one origin alone";
}

}  // namespace
}  // namespace corvantis
