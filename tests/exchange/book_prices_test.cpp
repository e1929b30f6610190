// The one-pass book reader against the whole-tree reading, on answers good and bad.
#include <gtest/gtest.h>

#include <random>

#include "exchange/market_data_fast.hpp"
#include "support/book_reference.hpp"

namespace corvantis {
namespace {

using Prices = std::array<double, 4>;
using test::read_book;

TEST(BookPrices, ReadsAsTheWholeTreeDoes) {
  // Prices holds bid price, bid size, ask price and ask size, in that order. An absent, null or
  // empty side reads as zeros; a side of another kind, or a last level without a usable price and
  // size, refuses the whole body, shown as nullopt.
  struct Case { const char* body; std::optional<Prices> expected; };
  const Case cases[] = {
      {R"({"bids": [{"price": "0.4", "size": "1"}, {"price": "0.49", "size": "10.5"}], "asks": [{"price": 0.51, "size": 7}]})",
       Prices{0.49, 10.5, 0.51, 7}},
      {R"({"asks": [], "bids": []})", Prices{0, 0, 0, 0}},
      {R"({"market": "x", "other": {"bids": 1}})", Prices{0, 0, 0, 0}},
      {R"({"bids": null, "asks": [{"size": "2", "extra": [1, {"price": 9}], "price": "0.5"}]})", Prices{0, 0, 0.5, 2}},
      {R"({"bids": [{"price": "x", "size": "1", "price": "0.3"}]})", Prices{0.3, 1, 0, 0}},  // the last key counts
      {R"({"bids": "none", "bids": [{"price": "0.3", "size": "1"}]})", Prices{0.3, 1, 0, 0}},
      {R"({"bids": [{"price": "0.3", "size": "1"}], "bids": null})", Prices{0, 0, 0, 0}},
      {R"({"bids": [7, {"price": "0.3", "size": "1"}]})", Prices{0.3, 1, 0, 0}},  // only the last level is read
      {R"({"bids": [{"price": "0.3", "size": "1"}, 7]})", std::nullopt},
      {R"({"bids": [{"price": "0.3", "size": "1"}, []]})", std::nullopt},
      {R"({"bids": [{"price": "0.3"}]})", std::nullopt},
      {R"({"bids": [{"price": null, "size": "1"}]})", std::nullopt},
      {R"({"bids": [{"price": true, "size": "1"}]})", std::nullopt},
      {R"({"bids": [{"price": ["0.3"], "size": "1"}]})", std::nullopt},
      {R"({"bids": [{"price": "abc", "size": "1"}]})", std::nullopt},
      {R"({"bids": {"price": "0.3", "size": "1"}})", std::nullopt},
      {R"({"bids": "[]"})", std::nullopt},
      {R"({"bids": 0})", std::nullopt},
      {R"({"asks": [{"price": "0.3", "size": "1"}], "bids": [{"size": "1"}]})", std::nullopt},  // one bad side spoils both
      {R"([{"bids": []}])", std::nullopt},
      {R"("book")", std::nullopt},
      {"", std::nullopt},
      {R"({"bids": [})", std::nullopt},
      {R"({"bids": []} trailing)", std::nullopt},
      {R"({"bids": [{"price": 1e400, "size": "1"}]})", std::nullopt},
      {R"({"bids": [{"price": 18446744073709551615, "size": -5}]})", Prices{18446744073709551615.0, -5, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_book(c.body, book_prices), c.expected) << c.body;
    // Running the reference over the same table shows that the expectations hold for the
    // whole-tree reading too.
    EXPECT_EQ(read_book(c.body, test::book_prices_from_tree), c.expected) << "reference: " << c.body;
  }
}

TEST(BookPrices, NestingIsBounded) {
  // The brackets sit under a key that gives no price or size, so skipped values count towards the
  // bound too. The text is well-formed, leaving depth as the only reason to refuse: 70 arrays
  // inside three enclosing levels throw, 50 do not, and the exact limit in between is not pinned
  // here.
  const std::string deep = R"({"bids": [{"price": "0.3", "size": "1", "x": )" + std::string(70, '[') + std::string(70, ']') + "}]}";
  EXPECT_THROW(book_prices(deep), JsonReadError);
  const std::string fine = R"({"bids": [{"price": "0.3", "size": "1", "x": )" + std::string(50, '[') + std::string(50, ']') + "}]}";
  EXPECT_EQ(book_prices(fine), (Prices{0.3, 1, 0, 0}));
}

// Random books, some of them damaged by a changed byte, read the same both ways.
TEST(BookPrices, RandomBooksAgreeWithTheWholeTree) {
  // The fixed seed gives the same 3000 bodies on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Usable and unusable levels are mixed, but in an undamaged body only the one that lands last on
  // a side decides the result.
  const char* pieces[] = {R"({"price": "0.5", "size": "3"})", R"({"size": 2, "price": 0.25})", "null", "7", R"("x")",
                          R"({"price": "0.1"})", "[]", R"({"price": "0.2", "size": "1", "note": {"a": [1]}})"};
  for (int i = 0; i < 3000; ++i) {
    std::string body = "{";
    for (const char* name : {"bids", "asks"}) {
      if (random() % 5 == 0) continue;
      body += std::string(body.size() > 1 ? ", " : "") + "\"" + name + "\": [";
      const int levels = static_cast<int>(random() % 4);
      for (int l = 0; l < levels; ++l) body += std::string(l ? ", " : "") + pieces[random() % std::size(pieces)];
      body += "]";
    }
    body += "}";
    // About one body in three gets a byte overwritten. The literal has ten characters, so % 11 can
    // also pick its terminating null and put a NUL byte into the body. The result need not be
    // valid JSON; the two readers only have to agree on it.
    if (random() % 3 == 0) body[random() % body.size()] = "{}[],:\"0a "[random() % 11];
    EXPECT_EQ(read_book(body, book_prices), read_book(body, test::book_prices_from_tree)) << body;
  }
}

}  // namespace
}  // namespace corvantis
