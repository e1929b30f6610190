/*
 * Checks how order amounts and reported fill quantities become integers of 1e-18 units: a buy
 * amount goes through double arithmetic, a fill text through decimal arithmetic. Each table row is
 * independent, and the expected values are strings because they can exceed 64 bits.
 */
#include <gtest/gtest.h>

#include "engine/money.hpp"

namespace corvantis {
namespace {

TEST(Money, BuyAmountIsTheTruncatedDoubleProduct) {
  struct Case { double usdt; const char* base_units; };
  // 1.1 as a double lies slightly above 1.1, and near 1.1e18 doubles are 128 apart, so the product
  // lands on ...0128; rounding it to a neat value would break this case.
  const Case cases[] = {
      {10.0, "10000000000000000000"}, {0.1, "100000000000000000"}, {1.1, "1100000000000000128"},
      {2.3, "2299999999999999744"},   {10000.0, "10000000000000000000000"}, {0.0, "0"},
      {1e-19, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(buy_amount_base_units(c.usdt).str(), c.base_units) << c.usdt;
  EXPECT_THROW(buy_amount_base_units(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

TEST(Money, FillQuantityRule) {
  struct Case { const char* text; const char* base_units; };  // nullptr: not a positive number
  // A positive quantity too small for one unit gives a present 0, distinct from no value. At 29
  // digits a final 5 is a tie: ...785 keeps the even 8 and gives ...780, while ...795 goes up to
  // ...800.
  const Case cases[] = {
      {"12.5", "12500000000000000000"},
      {" 12.5 ", "12500000000000000000"},
      {"5e-19", "0"},                   // positive, below one base unit
      {"1.5E-18", "1"},
      {"1e-18", "1"},
      {"20", "20000000000000000000"},
      {"+3.", "3000000000000000000"},
      {".25", "250000000000000000"},
      // 28 significant digits, half-even: 1234567890.12345678901234567 has 27 digits -> exact.
      {"1234567890.123456789012345678", "1234567890123456789012345678"},
      // 29 digits: the 29th is rounded away (half-even).
      {"12345678901.234567890123456785", "12345678901234567890123456780"},
      {"12345678901.234567890123456795", "12345678901234567890123456800"},
      {"12345678901.234567890123456786", "12345678901234567890123456790"},
      {"0", nullptr}, {"-1", nullptr}, {"0.000", nullptr}, {"abc", nullptr}, {"NaN", nullptr},
      {"Infinity", nullptr}, {"", nullptr}, {"1e", nullptr}, {"1.2.3", nullptr},
      // Absurd magnitudes answer at once: far below one base unit is 0, far above is refused.
      {"1e-999999", "0"}, {"05e-900095", "0"}, {"1e-41", "0"},
      {"1e21", "1000000000000000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    auto got = positive_fill_base_units(c.text);
    if (c.base_units == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      // ASSERT leaves the test here, so an empty optional is never dereferenced below.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(got->str(), c.base_units) << c.text;
    }
  }
  // Too large is an exception, not an empty result, so callers can tell it from text that is no
  // positive number.
  for (const std::string& huge : std::vector<std::string>{"1e999999", "1e300000", "1e41", "1" + std::string(5000, '0')})
    EXPECT_THROW(positive_fill_base_units(huge), std::overflow_error) << huge.substr(0, 12);
  // The sign is still found for a number thousands of digits long, leading zero included.
  EXPECT_EQ(decimal_sign("0" + std::string(5000, '7')), 1);
}

}  // namespace
}  // namespace corvantis
