// Numbers from the exchange and in the log keep their "." under a locale that writes a comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "exchange/text_util.hpp"
#include "engine/money.hpp"
#include "exchange/market_data_fast.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

// The locale is built inside the temporary directory and found through LOCPATH, so de_DE need not
// be installed. LOCPATH must be set before setlocale looks for it.
TEST(Locale, NumbersIgnoreACommaLocale) {
  test::TempDir dir;
  const std::string made = (dir / "de_DE.UTF-8").string();
  const std::string command = "localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
  [[maybe_unused]] int status = std::system(command.c_str());  // warnings give a status of 1
  if (!std::filesystem::exists(made)) GTEST_SKIP() << "localedef cannot build de_DE here";
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "the de_DE locale does not load";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the test needs a comma locale";

  EXPECT_EQ(fixed(80.15, 1), "80.2");  // 80.15 is 80.150000000000005684... in binary
  // In binary 0.0125 lies slightly above the tie, so it rounds up.
  EXPECT_EQ(fixed(0.0125, 3), "0.013");
  EXPECT_EQ(parse_double("0.801"), 0.801);
  // 80.25 is exact in binary, a true tie, unlike 80.15 above.
  EXPECT_EQ(round_display(80.25), 80.2) << "ties to even";
  EXPECT_EQ(format_price_display("0.801"), "80.1");
  EXPECT_EQ(book_prices(R"({"bids": [{"price": "0.49", "size": "10.5"}], "asks": []})"), (std::array<double, 4>{0.49, 10.5, 0, 0}));
  // 12.5 times 10^18, computed without losing a digit.
  EXPECT_EQ(positive_fill_base_units("12.5")->str(), "12500000000000000000");

  // Locale and environment belong to the whole process, so both are put back for the tests that
  // run afterwards.
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
}

TEST(Locale, DisplayRoundingAtAnyMagnitude) {
  // 1e102 has 103 digits before the point, so a short fixed buffer could not hold it.
  EXPECT_EQ(round_display(1e102), 1e102) << "the whole number, not cut at a buffer's end";
  EXPECT_EQ(parse_double(fixed(1e102, 1)), 1e102);
  EXPECT_TRUE(std::isinf(round_display(INFINITY)));
  EXPECT_FALSE(parse_double("1,5").has_value());
  EXPECT_FALSE(parse_double("").has_value());
  // Blanks around the number and a plus sign are accepted.
  EXPECT_EQ(parse_double(" +2 "), 2.0);
}

}  // namespace
}  // namespace corvantis
