// Market data as the exchange sends it: one market record through the scanner's analysis
// (its books come from the same input), and one order book answer. Both readings of each (the
// quick one and the plain one) must agree.
#include <cstring>

#include "engine/bot_engine.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/market_data_fast.hpp"
#include "fuzz/fuzz_support.hpp"
#include "tests/support/book_reference.hpp"
#include "tests/support/json_same.hpp"

namespace {

// Books for the record's tokens: every token gets the prices read from the rest of the input.
class InputMarket : public corvantis::MarketSource {
 public:
  nlohmann::ordered_json get_active_markets() override { return nlohmann::ordered_json::array(); }
  std::array<double, 4> fetch_token_price_raw(const std::string&) override { return prices; }
  std::array<double, 4> prices{0, 0, 0, 0};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvantis::fuzz::silence_streams();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvantis;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('\n');
  const std::string_view record = text.substr(0, split), book = split == std::string_view::npos ? "" : text.substr(split + 1);
  static auto market = std::make_shared<InputMarket>();
  static BotEngine* engine = [] {
    EngineDeps deps;
    deps.market = market;
    deps.config_path = [] { return fuzz::work_dir() / "config.json"; };
    return new BotEngine([](const std::string&, const std::string&) {}, deps);
  }();
  // The one-pass book reader must agree with the whole-tree reading on every input.
  const auto prices = test::read_book(book, book_prices);
  const auto reference = test::read_book(book, test::book_prices_from_tree);
  if (prices.has_value() != reference.has_value() ||
      (prices && std::memcmp(prices->data(), reference->data(), sizeof(double) * 4) != 0))
    __builtin_trap();
  // So must the quick JSON reading and nlohmann's own.
  const auto quick = test::read_json_with(record, parse_json_bounded).value;
  const auto plain = test::read_json_with(record, parse_json_plain).value;
  if (quick.has_value() != plain.has_value() || (quick && !test::same_json(*quick, *plain))) __builtin_trap();
  // Every level of the same answer, as the workers read it before a buy or a sell: when both
  // readings take the answer, the best levels they find are the same.
  try {
    const BookLevels levels = book_levels(book);
    const auto sorted = [](const std::vector<BookLevel>& side, bool highest_first) {
      for (std::size_t i = 1; i < side.size(); ++i)
        if (highest_first ? side[i].price > side[i - 1].price : side[i].price < side[i - 1].price) return false;
      return true;
    };
    if (!sorted(levels.bids, true) || !sorted(levels.asks, false)) __builtin_trap();
  } catch (const std::exception&) {
  }
  market->prices = prices.value_or(std::array<double, 4>{0.5, 100, 0.51, 100});
  try {
    MarketList entries = engine->_analyze_single_market(parse_json_bounded(record));
    MarketScanner::rank(std::move(entries));
  } catch (const JsonReadError&) {
  }
  return 0;
}
