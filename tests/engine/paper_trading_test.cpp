// Paper trading: fills against the books as read, and a paper run against the simulated
// exchange that sends nothing but market-data requests and costs what live trading costs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "engine/fill_reading.hpp"
#include "engine/loss_rate.hpp"
#include "engine/paper_export.hpp"
#include "engine/paper_mode.hpp"
#include "exchange/api_key_gen.hpp"
#include "exchange/paper_trade_client.hpp"
#include "sim/trusted_sim.hpp"
#include "support/engine_fakes.hpp"
#include "support/live_sim.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

BigInt wei(double v) { return BigInt(std::llround(v * 1e6)) * BigInt(1000000000000LL); }

TEST(PaperFills, BuysWalkTheAsksAndSellsWalkTheBidsWhatIsLeftIsKilled) {
  const BookLevels book{{{0.4, 10}, {0.3, 5}}, {{0.5, 10}, {0.6, 100}}};
  struct Case {
    bool buy;
    double amount;  // USDT for a buy, shares for a sell
    double shares, usdt;
    bool complete;
  } cases[] = {
      {true, 8, 15, 8, true},      // 10 at 0.5, then 3 U at 0.6
      {true, 5, 10, 5, true},      // exactly the first level
      {true, 100, 110, 65, false}, // more than the book: the rest is killed
      {false, 12, 12, 4.6, true},  // 10 at 0.4, 2 at 0.3
      {false, 20, 15, 5.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.buy ? "buy " : "sell ") + std::to_string(c.amount));
    const PaperFill fill = c.buy ? paper_buy(book, wei(c.amount)) : paper_sell(book, wei(c.amount));
    EXPECT_EQ(fill.shares, wei(c.shares));
    EXPECT_EQ(fill.usdt, wei(c.usdt));
    EXPECT_EQ(fill.complete, c.complete);
  }
  EXPECT_EQ(paper_buy(BookLevels{}, wei(10)).shares, 0);
  EXPECT_EQ(base_units_text(wei(12.5)), "12.5");
  EXPECT_EQ(base_units_text(BigInt(1)), "0.000000000000000001");
}

TEST(PaperFills, TheClientAnswersAsTheExchangeAndTakesItsFee) {
  int reads = 0;
  BookLevels book{{{0.4, 100}}, {{0.5, 100}}};
  PaperTradeClient client([&](const std::string& token) -> std::optional<BookLevels> {
    ++reads;
    if (token != "7") return std::nullopt;
    return book;
  }, 100);  // 1 %
  auto order = [](const std::string& side, const std::string& token, const BigInt& amount) {
    return json{{"order", {{"tokenId", token}, {"makerAmount", amount.str()}, {"side", side}}}, {"orderType", "FAK"}};
  };
  auto buy = client.place_order(56, order("BUY", "7", wei(10)));
  ASSERT_TRUE(buy && (*buy)["success"] == true) << buy->dump();
  FillReading bought = read_fill(*client.get_order(56, (*buy)["orderId"], "7"));
  ASSERT_TRUE(bought.executed);
  EXPECT_EQ(*bought.executed, wei(19.8)) << "20 shares less the 1 % fee";
  EXPECT_TRUE(bought.final);
  // The book moved before the sell: it is read again when the sell is placed.
  book.bids = {{0.45, 100}};
  auto sell = client.place_order(56, order("SELL", "7", wei(19.8)));
  FillReading sold = read_fill(*client.get_order(56, (*sell)["orderId"], "7"));
  EXPECT_EQ(*sold.executed, wei(19.8));
  EXPECT_EQ(client.usdt_received(), wei(8.91) - wei(8.91) / 100);
  EXPECT_EQ(reads, 2);
  // Another token, no book: refused as the exchange would, nothing kept.
  auto none = client.place_order(56, order("BUY", "8", wei(10)));
  EXPECT_EQ((*none)["success"], false);
  EXPECT_FALSE(client.get_order(56, "paper-99", "7"));
  EXPECT_FALSE(client.get_order(56, (*buy)["orderId"], "8")) << "an order belongs to its token";
  EXPECT_EQ((*client.place_order(56, json{{"order", {{"side", "BUY"}, {"tokenId", "7"}, {"makerAmount", "-5"}}}}))["success"], false);
}

TEST(LossRate, PerTenThousandOfVolumeTodayAndSinceTheStart) {
  LossRates rates;
  rates.today["a"] = {2000, 5};
  rates.since_start["a"] = {20000, 30};
  rates.since_start["b"] = {0, 0};
  rates.today_total = {2000, 5};
  rates.since_start_total = {20000, 30};
  EXPECT_EQ(*rates.today["a"].per_10k(), 25);
  EXPECT_FALSE(rates.since_start["b"].per_10k());
  const std::string text = loss_rate_text(rates, [](const std::string& key) { return key == "a" ? "甲" : "乙"; });
  EXPECT_EQ(text,
            "  甲 每万U损耗 今日 25.00 U 累计 15.00 U\n"
            "  乙 每万U损耗 今日 — 累计 —\n"
            "  合计 每万U损耗 今日 25.00 U（交易量 2000.00U） 累计 15.00 U（交易量 20000.00U）\n");
}

TEST(PaperMode, TheExportMarksEveryRow) {
  test::TempDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  test::write_file(dir / "orders.csv", bom + "时间,账户\n2026-12-31 10:00:00,\"甲, 乙\"\n2026-12-31 10:00:01,丙\n");
  mark_csv_rows(dir / "orders.csv", "模式", "模拟盘");
  std::ifstream in(dir / "orders.csv", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), bom + "模式,时间,账户\n模拟盘,2026-12-31 10:00:00,\"甲, 乙\"\n模拟盘,2026-12-31 10:00:01,丙\n");
  EXPECT_EQ(export_paper_journal_csv(dir / "config.json", (dir / "none.csv").string()), 1) << "no paper journal yet";
}

TEST(PaperMode, TheFeeRateComesFromTheSettingAndIsChecked) {
  test::TempDir dir;
  test::write_file(dir / "config.json", json{{"accounts", json::array()}, {"fee_rate_bps", 20}}.dump());
  ::unsetenv("FEE_RATE_BPS");
  EXPECT_EQ(paper_fee_bps(dir / "config.json"), 20);
  EXPECT_EQ(paper_fee_bps(dir / "none.json"), 0);
  ::setenv("FEE_RATE_BPS", "7.5", 1);
  EXPECT_EQ(paper_fee_bps(dir / "config.json"), 7.5);
  ::setenv("FEE_RATE_BPS", "ten", 1);
  EXPECT_THROW(paper_fee_bps(dir / "config.json"), std::invalid_argument);
  ::unsetenv("FEE_RATE_BPS");
  EXPECT_EQ(paper_dir_for(dir / "config.json"), dir / "paper");
}

const char* kKeys[] = {"0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542",
                       "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4",
                       "0x7a0bca0377a707e7679d8766baedc7aae4ef725a2f71402604811518ba5569a5"};
const char* kEoas[] = {"0x55b023Afbd378a433336A18C5a53231a2d433d6a", "0x01B53D156AD856cbfcC6B551fe8d812B3760395B",
                       "0xC333Db4217330c017599DeDDA448F0252886e719"};

// Every draw the lowest: each round takes the best-ranked token, so that paper and live
// trading, side by side, trade the same tokens and differ only in how their orders fill.
class LowestRandom : public RandomSource {
 public:
  double uniform(double low, double) override { return low; }
  long long uniform_int(long long low, long long) override { return low; }
};

// Volume and loss summed over the accounts.
struct Totals {
  double volume = 0, loss = 0;
  long long rounds = 0;
  double per_10k() const { return volume > 0 ? loss / volume * 10000 : 0; }
};
Totals totals(BotEngine& engine) {
  Totals t;
  for (const auto& [eoa, s] : engine.account_stats()) {
    t.volume += s.volume;
    t.loss += s.total_loss;
    t.rounds += s.trades;
  }
  return t;
}

// Trades each engine's accounts (at once) until each has done `rounds` rounds; returns their totals.
std::vector<Totals> trade(std::vector<EngineDeps> deps, long long rounds) {
  test::LogRecorder log;
  std::vector<std::unique_ptr<BotEngine>> engines;
  for (EngineDeps& d : deps) {
    engines.push_back(std::make_unique<BotEngine>(std::ref(log), std::move(d)));
    EXPECT_EQ(engines.back()->load_accounts_from_config(), 3u);
    engines.back()->set_params(5.0, 10.0, 1.0, 1.0);
  }
  for (auto& e : engines) e->start_trading();
  auto done = [&] {
    for (auto& e : engines)
      if (totals(*e).rounds < rounds) return false;
    return true;
  };
  for (int i = 0; i < 30000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto& e : engines) e->stop_trading();
  for (auto& e : engines)
    for (int i = 0; i < 30000 && e->live_workers() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<Totals> out;
  for (auto& e : engines) out.push_back(totals(*e));
  return out;
}

TEST(PaperMode, PaperSendsOnlyMarketDataAndCostsWhatLiveTradingCosts) {
  test::SilencedStreams quiet;
  test::TempDir dir;
  // Books that take a random step every half second, as a live market's do: several rounds
  // between steps, so that the loss measured from the fills is the spread rather than the
  // steps that fall between a buy and its sell.
  sim::SimServerOptions server;
  server.tick_ms = 500;
  sim::TrustedSim sim(sim::SimOptions{.markets = 30, .start_balance_usdt = 100000}, dir / "ca.pem", server);
  json doc = {{"accounts", json::array()}};
  for (int i = 0; i < 3; ++i)
    doc["accounts"].push_back({{"note", "账户" + std::to_string(i)}, {"eoa_address", kEoas[i]}, {"private_key", kKeys[i]},
                               {"proxy_wallet_address", "0x" + std::string(39, '0') + std::to_string(i + 1)}});
  test::write_file(dir / "config.json", doc.dump());
  const std::string origin = sim.origin();
  auto base = [&] {
    EngineDeps deps;
    deps.market = std::make_shared<MarketDataClient>(origin, origin);
    deps.config_path = [&] { return dir / "config.json"; };
    deps.clock = std::make_shared<test::ScaledClock>(0.01);
    deps.random = std::make_shared<LowestRandom>();
    return deps;
  };
  // Paper trading alone: nothing but the market list and the books is asked for.
  const Totals first = trade({paper_engine_deps(base())}, 20)[0];
  ASSERT_GE(first.rounds, 20);
  json requests = sim.exchange().report()["requests"];
  for (auto it = requests.begin(); it != requests.end(); ++it)
    EXPECT_TRUE(it.key() == "markets" || it.key() == "book") << it.key() << " reached the exchange: " << requests.dump();
  EXPECT_GT(requests.value("book", 0), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "paper" / "journal.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(dir / "journal.sqlite")) << "never the live journal";

  // Then paper and live trading with the same settings on the same books for the same minutes.
  EngineDeps live = base();
  live.make_client = [origin](std::shared_ptr<AccountConfig> cfg) { return std::make_shared<TradeClient>(cfg, origin); };
  live.create_api_key = [origin](const std::string& key, const std::optional<ProxyMap>& proxy) {
    return create_api_key(key, 56, origin, system_seconds, proxy);
  };
  live.chain_settings = [] { return std::optional<ChainSettings>(); };
  const std::vector<Totals> both = trade({paper_engine_deps(base()), live}, 200);
  const Totals& paper = both[0];
  const Totals& real = both[1];
  ASSERT_GE(real.rounds, 200);
  EXPECT_GT(sim.exchange().report()["orders"].get<long>(), 0);
  ASSERT_GT(paper.per_10k(), 0);
  // The loss each journal measured from its fills, per 10,000 U of volume, as the headless
  // status shows it.
  OrderJournal paper_journal(dir / "paper" / "journal.sqlite");
  OrderJournal live_journal(dir / "journal.sqlite");
  const LossRates paper_rates = loss_rates(paper_journal, system_seconds());
  const LossRates live_rates = loss_rates(live_journal, system_seconds());
  ASSERT_TRUE(paper_rates.since_start_total.per_10k());
  ASSERT_TRUE(live_rates.since_start_total.per_10k());
  const double paper_10k = *paper_rates.since_start_total.per_10k(), live_10k = *live_rates.since_start_total.per_10k();
  RecordProperty("paper_loss_per_10k", std::to_string(paper_10k));
  RecordProperty("live_loss_per_10k", std::to_string(live_10k));
  EXPECT_GT(paper_10k, 0);
  EXPECT_NEAR(paper_10k / live_10k, 1.0, 0.10) << "paper " << paper_10k << " U per 10,000 U over "
                                               << paper_rates.since_start_total.volume << " U, live " << live_10k << " over "
                                               << live_rates.since_start_total.volume << " U";
}

}  // namespace
}  // namespace corvantis
