// Paper fills against any book the market data may give (prices and sizes as doubles, NaN,
// infinities and negatives included): a buy never spends more than its amount (one base unit of
// rounding aside) and a sell never sells more than its shares.
#include <cstdlib>
#include <cstring>

#include "exchange/paper_trade_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvantis;
  if (size < 8) return 0;
  std::uint64_t amount_bits = 0;
  std::memcpy(&amount_bits, data, 8);
  const BigInt amount = BigInt(amount_bits % 100000000000000000ULL) * 1000;
  BookLevels book;
  for (std::size_t at = 8; at + 16 <= size; at += 16) {
    double price = 0, level_size = 0;
    std::memcpy(&price, data + at, 8);
    std::memcpy(&level_size, data + at + 8, 8);
    ((at / 16) % 2 ? book.bids : book.asks).push_back({price, level_size});
  }
  const PaperFill buy = paper_buy(book, amount);
  if (buy.shares < 0 || buy.usdt < 0 || buy.usdt > amount + 1) std::abort();
  const PaperFill sell = paper_sell(book, amount);
  if (sell.shares < 0 || sell.usdt < 0 || sell.shares > amount) std::abort();
  if (base_units_text(buy.shares).empty()) std::abort();
  return 0;
}
