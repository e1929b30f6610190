// The engine against the simulated exchange over HTTPS on loopback, timing rules shortened
// a hundredfold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "exchange/api_key_gen.hpp"
#include "support/engine_fakes.hpp"
#include "support/live_sim.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

const char* kKeys[] = {"0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542",
                       "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4",
                       "0x7a0bca0377a707e7679d8766baedc7aae4ef725a2f71402604811518ba5569a5",
                       "0x32ca09d765b73f4bf56fad45f53b3a83ab4f504c2c5bdd12d1c1d50d0ac3da00"};
const char* kEoas[] = {"0x55b023Afbd378a433336A18C5a53231a2d433d6a", "0x01B53D156AD856cbfcC6B551fe8d812B3760395B",
                       "0xC333Db4217330c017599DeDDA448F0252886e719", "0xAdB69853432cAa848Aa20CeeCe2BF2C0941eFc4e"};
const char* kNotes[] = {"一号", "二号", "三号", "四号"};

std::string wallet(int i) { return "0x" + std::string(39, '0') + std::to_string(i + 1); }

json account(int i, bool enabled = true) {
  return {{"note", kNotes[i]}, {"eoa_address", kEoas[i]}, {"private_key", kKeys[i]}, {"proxy_wallet_address", wallet(i)},
          {"enabled", enabled}};
}

double display(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return std::strtod(buf, nullptr);
}

// The ranking computed straight from the simulator's own books.
std::vector<std::string> expected_ranking(sim::SimExchange& ex, double threshold, double amount) {
  struct Row { std::string token; double loss, ask, depth; };
  std::vector<Row> rows;
  json markets = ex.market_records();
  for (std::size_t m = 0; m < markets.size() && m < 100; ++m) {
    json ids = markets[m]["clobTokenIds"];
    if (ids.is_string()) ids = json::parse(ids.get<std::string>());
    if (markets[m].contains("outcomes")) {
      json names = markets[m]["outcomes"];
      if (names.is_string() && !json::accept(names.get<std::string>())) continue;  // broken: the market yields nothing
    }
    for (const json& id : ids) {
      sim::Book book = ex.book(id.get<std::string>());
      if (book.bids.empty() || book.asks.empty()) continue;
      double bid = std::stod(sim::price_text(book.bids[0].price_milli)), ask = std::stod(sim::price_text(book.asks[0].price_milli));
      if (ask < 0.1) continue;
      double ask_size = std::stod(sim::units_text(book.asks[0].size));
      rows.push_back({id.get<std::string>(), amount * ((ask - bid) / ask), ask, ask_size * ask});
      (void)threshold;
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.loss != b.loss) return a.loss < b.loss;
    if (a.ask != b.ask) return a.ask > b.ask;
    return a.depth > b.depth;
  });
  std::vector<std::string> out;
  for (auto& r : rows) out.push_back(r.token);
  return out;
}

class EndToEnd : public testing::Test {
 protected:
  // The chain makes a block every 30 ms (three seconds at the engine's pace), dated by the
  // engine's clock.
  explicit EndToEnd(int markets = 120)
      : sim_(sim::SimOptions{.markets = markets, .start_balance_usdt = 1000}, system_seconds, true, 30,
             [this] { return clock_->wall_seconds(); }) {
    deps_.market = std::make_shared<MarketDataClient>(sim_.origin(), sim_.origin());
    std::string origin = sim_.origin();
    deps_.make_client = [origin](std::shared_ptr<AccountConfig> cfg) { return std::make_shared<TradeClient>(cfg, origin); };
    deps_.create_api_key = [origin](const std::string& key, const std::optional<ProxyMap>& proxy) {
      return create_api_key(key, 56, origin, system_seconds, proxy);
    };
    deps_.config_path = [this] { return config_; };
    deps_.clock = clock_;
    deps_.random = std::make_shared<SystemRandom>();
  }
  void write(const std::vector<json>& accounts) {
    json doc = {{"accounts", json::array()}};
    for (auto& a : accounts) doc["accounts"].push_back(a);
    test::write_file(config_, doc.dump());
  }
  template <typename Pred>
  bool wait_for(Pred pred, double seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }
  long long total_trades(BotEngine& e) {
    long long n = 0;
    for (auto& [eoa, s] : e.account_stats()) n += s.trades;
    return n;
  }
  // Expects the journal's traded shares of the first `accounts` accounts to be the simulator's,
  // to the base unit.
  void expect_journal_matches_ledger(int accounts, const json& report) {
    SQLite::Database db((dir_ / "journal.sqlite").string());
    for (int i = 0; i < accounts; ++i) {
      BigInt bought = 0, sold = 0;
      SQLite::Statement q(db, "SELECT side, executed FROM orders WHERE account = ?");
      q.bind(1, account_key(kEoas[i]));
      while (q.executeStep())
        (q.getColumn(0).getString() == "BUY" ? bought : sold) += parse_decimal_integer(q.getColumn(1).getString());
      const json& w = report["wallets"][wallet(i)];
      EXPECT_EQ(bought, sim::parse_units(w["bought"].get<std::string>())) << kNotes[i];
      EXPECT_EQ(sold, sim::parse_units(w["sold"].get<std::string>())) << kNotes[i];
    }
  }
  void trade_and_settle(const json& faults, bool answers_lost);
  // The log's lines about one account, its errors and those about stopping, for a failure's message.
  std::string lines_of(const std::string& note) {
    std::string out;
    for (auto& m : log_.messages())
      if (m.find("[" + note + "]") != std::string::npos || m.rfind("ERROR", 0) == 0 || m.find("停止") != std::string::npos)
        out += "\n  " + m;
    return out;
  }
  // The journal's rounds of one account with their orders, for a failure's message.
  std::string rounds_of(int i) {
    SQLite::Database db((dir_ / "journal.sqlite").string());
    SQLite::Statement q(db,
                        "SELECT r.id, r.state, COALESCE(r.measured_loss, -1), o.id, o.side, o.state, o.executed, o.price, o.final "
                        "FROM orders o LEFT JOIN rounds r ON r.id = o.round_id WHERE o.account = ? ORDER BY o.id");
    q.bind(1, account_key(kEoas[i]));
    std::string out;
    while (q.executeStep())
      out += "\n  round " + q.getColumn(0).getString() + " " + q.getColumn(1).getString() + " loss " +
             q.getColumn(2).getString() + " | order " + q.getColumn(3).getString() + " " + q.getColumn(4).getString() + " " +
             q.getColumn(5).getString() + " executed " + q.getColumn(6).getString() + " at " + q.getColumn(7).getString() +
             " final " + q.getColumn(8).getString();
    return out;
  }
  int count_lines(const std::string& text) {
    int n = 0;
    for (auto& m : log_.messages()) n += m == text;
    return n;
  }

  std::shared_ptr<EngineClock> clock_ = std::make_shared<test::ScaledClock>(0.01);
  test::LiveSim sim_;
  test::TempDir dir_;
  std::filesystem::path config_ = dir_ / "config.json";
  EngineDeps deps_;
  test::LogRecorder log_;
};

TEST_F(EndToEnd, LoadScanTradeStop) {
  test::SilencedStreams quiet;  // the trading client's traces; test failures still show
  write({account(0), account(1), account(2)});
  // On the heap: a freed engine's locks are forgotten by ThreadSanitizer, never taken for the
  // next test's engine at the same stack address.
  auto made = std::make_unique<BotEngine>(std::ref(log_), deps_);
  BotEngine& engine = *made;
  ASSERT_EQ(engine.load_accounts_from_config(), 3u);
  EXPECT_EQ(sim_.report()["requests"]["create_api_key"], 3);
  EXPECT_EQ(count_lines("INFO 检测到新账户: 一号，正在初始化..."), 1);

  // The ranking equals one computed from the simulator's books.
  std::vector<std::string> expected = expected_ranking(sim_.exchange(), 0.1, 10.0);
  engine.start_scanner();
  ASSERT_TRUE(wait_for([&] { return !engine.market_cache()->empty(); }, 240));
  std::vector<std::string> ranked;
  for (const auto& e : *engine.market_cache()) ranked.push_back(e.token_id);
  EXPECT_EQ(ranked, expected);
  for (const auto& e : *engine.market_cache()) {
    EXPECT_GE(e.raw_ask_p, 0.1);
    EXPECT_EQ(e.spread, display(e.ask_p - e.bid_p));
    EXPECT_EQ(e.valid, e.spread <= 0.1);
  }

  // Trade, disable one account, add a fourth, stop while holding.
  engine.set_params(5.0, 10.0, 1.0, 1.0);
  engine.start_trading();
  ASSERT_TRUE(wait_for([&] { return total_trades(engine) >= 3; }, 240));
  write({account(0), account(1, false), account(2), account(3)});
  engine.load_accounts_from_config();
  EXPECT_EQ(count_lines("INFO [二号] 状态更新为: ⛔ 停用"), 1);
  EXPECT_EQ(count_lines("INFO 🔥 [四号] 即时加入战斗队列！"), 1);
  ASSERT_TRUE(wait_for([&] { return count_lines("INFO [二号] 检测到停用状态，暂停交易...") == 1; }, 240));
  ASSERT_TRUE(wait_for([&] { return engine.account_stats()[kEoas[3]].trades >= 1; }, 240));
  write({account(0), account(1), account(2), account(3)});
  engine.load_accounts_from_config();
  ASSERT_TRUE(wait_for([&] { return count_lines("INFO [二号] 重新启用，恢复交易！") == 1; }, 240));
  ASSERT_TRUE(wait_for([&] { return engine.live_workers() == 4; }, 240));
  engine.stop_trading();
  EXPECT_TRUE(engine.account_stats()[kEoas[0]].end_time) << "the running time stops with trading";
  ASSERT_TRUE(wait_for([&] { return engine.live_workers() == 0; }, 240));
  EXPECT_EQ(count_lines("INFO [二号] 检测到停用状态，暂停交易..."), 1);
  EXPECT_EQ(count_lines("INFO [二号] 重新启用，恢复交易！"), 1);

  // The engine's figures agree with the simulator's ledger.
  json report = sim_.report();
  double predicted_losses = 0;
  int filled_buys = 0;
  std::map<std::string, double> last_loss;
  for (auto& [level, message] : log_.snapshot()) {
    std::string note = message.substr(0, message.find(']') + 1);
    if (level == "TRADE") last_loss[note] = std::stod(message.substr(message.rfind(':') + 1));
    if (message.find("买入成交!") != std::string::npos) predicted_losses += last_loss[note], ++filled_buys;
  }
  double volume = 0, loss = 0;
  long long trades = 0;
  for (auto& [eoa, s] : engine.account_stats()) {
    EXPECT_DOUBLE_EQ(s.volume, 20.0 * s.trades) << eoa << ": every filled buy was closed";
    volume += s.volume, loss += s.total_loss, trades += s.trades;
  }
  EXPECT_EQ(trades, filled_buys);
  EXPECT_NEAR(loss, predicted_losses, 0.0005 * filled_buys + 1e-9);
  EXPECT_GE(report["fills"].get<long long>(), 2 * trades);
  for (auto& [address, w] : report["wallets"].items())
    for (auto& [token, shares] : w["positions"].items())
      EXPECT_LE(sim::parse_units(shares.get<std::string>()), 1000) << address << " holds " << shares << " of " << token;
  EXPECT_GT(volume, 0);
}

TEST_F(EndToEnd, FaultsNeverLoseAPosition) {
  // 5xx answers, dropped connections and malformed bodies on the market list, the books and
  // order placement; fills that show only from the third query on.
  sim_.exchange().set_faults({{"error_rate", 0.15}, {"drop_rate", 0.05}, {"malformed_rate", 0.05},
                              {"fill_delay_queries", 2},
                              {"fault_paths", {"/public/api/v1/markets/", "/public/api/v1/book", "/public/api/v1/order/"}}});
  test::SilencedStreams quiet;
  write({account(0), account(1), account(2)});
  // On the heap: a freed engine's locks are forgotten by ThreadSanitizer, never taken for the
  // next test's engine at the same stack address.
  auto made = std::make_unique<BotEngine>(std::ref(log_), deps_);
  BotEngine& engine = *made;
  while (engine.load_accounts_from_config() < 3) {}  // credential creation may meet a fault: reload until all are in
  engine.set_params(5.0, 10.0, 1.0, 1.0);
  engine.start_trading();
  ASSERT_TRUE(wait_for([&] { return total_trades(engine) >= 6; }, 240));
  engine.stop_trading();
  ASSERT_TRUE(wait_for([&] { return engine.live_workers() == 0; }, 240));
  json report = sim_.report();
  EXPECT_GT(report["rejections"].value("injected_5xx", 0), 0);
  EXPECT_GT(report["rejections"].value("injected_drop", 0), 0);
  EXPECT_GT(report["rejections"].value("injected_malformed", 0), 0);
  for (auto& [eoa, s] : engine.account_stats()) EXPECT_DOUBLE_EQ(s.volume, 20.0 * s.trades) << eoa;
  for (auto& [address, w] : report["wallets"].items())
    for (auto& [token, shares] : w["positions"].items())
      EXPECT_LE(sim::parse_units(shares.get<std::string>()), 1000) << address << " holds " << shares << " of " << token;
}

TEST_F(EndToEnd, LateFillsAreAllSoldAndTheJournalMatchesTheLedger) {
  // Every order shows its fill only from its eighth query on: after the fill check's five polls.
  sim_.exchange().set_faults({{"fill_delay_queries", 7}});
  test::SilencedStreams quiet;
  write({account(0), account(1), account(2)});
  // On the heap: a freed engine's locks are forgotten by ThreadSanitizer, never taken for the
  // next test's engine at the same stack address.
  auto made = std::make_unique<BotEngine>(std::ref(log_), deps_);
  BotEngine& engine = *made;
  ASSERT_EQ(engine.load_accounts_from_config(), 3u);
  engine.set_params(5.0, 10.0, 1.0, 1.0);
  engine.start_reconciler();
  engine.start_trading();
  ASSERT_TRUE(wait_for([&] { return total_trades(engine) >= 3; }, 240));
  const auto stop = std::chrono::steady_clock::now();
  engine.stop_trading();
  ASSERT_TRUE(wait_for([&] { return engine.live_workers() == 0; }, 240));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
  EXPECT_LT(took, 60) << "well within the grace of 120 real seconds";

  json report = sim_.report();
  for (auto& [address, w] : report["wallets"].items())
    for (auto& [token, shares] : w["positions"].items())
      EXPECT_LE(sim::parse_units(shares.get<std::string>()), 1000) << address << " holds " << shares << " of " << token;

  expect_journal_matches_ledger(3, report);
  // Volume is what executed (never more than the nominal figure), and the loss measured from the
  // fills is the USDT the wallet really lost.
  for (const AccountJournalView& v : engine.reports().journal_views()) {
    const int i = static_cast<int>(std::find(std::begin(kNotes), std::end(kNotes), v.note) - std::begin(kNotes));
    const double usdt = sim::parse_units(report["wallets"][wallet(i)]["usdt"].get<std::string>()).convert_to<double>() / 1e18;
    EXPECT_NEAR(v.all_time.measured_loss, 1000 - usdt, 1e-6) << v.note << rounds_of(i) << lines_of(v.note);
    EXPECT_GT(v.all_time.volume, 0) << v.note;
    EXPECT_LE(v.all_time.volume, engine.account_stats().at(v.eoa_address).volume + 1e-9) << v.note;
    EXPECT_EQ(v.all_time.trades, engine.account_stats().at(v.eoa_address).trades) << v.note;
    EXPECT_TRUE(v.holdings.empty()) << v.note << lines_of(v.note);
  }
  for (const std::string& line : log_.messages())
    EXPECT_EQ(line.find("交易所多次表示持仓不足"), std::string::npos) << "no answer was lost, so no holding is in doubt: " << line;
  EXPECT_GT(count_lines("WARNING [一号] FAK买单未成交") + count_lines("WARNING [二号] FAK买单未成交") +
                count_lines("WARNING [三号] FAK买单未成交"),
            0)
      << "the fill lag really hid fills from the fast path";
}

}  // namespace
}  // namespace corvantis

namespace corvantis {
namespace {

// Two accounts trade until eight rounds are done, stop, and wait for the chain: every position
// closed, the journal's shares the ledger's, each account's settled loss its USDT change to the
// base unit, no order left unsettled and nothing the ledger does not show adopted or corrected.
void EndToEnd::trade_and_settle(const json& faults, bool answers_lost) {
  sim_.exchange().set_faults(faults);
  deps_.chain_settings = [this] {
    return std::optional<ChainSettings>(
        ChainSettings{sim_.origin() + "/rpc", sim_.exchange().options_usdt(), sim_.exchange().options_outcome()});
  };
  deps_.chain_options = {.interval_s = 0.5};  // the stop's grace runs in real seconds here
  test::SilencedStreams quiet;
  write({account(0), account(1)});
  {
    // On the heap: a freed engine's locks are forgotten by ThreadSanitizer, never taken for the
  // next test's engine at the same stack address.
  auto made = std::make_unique<BotEngine>(std::ref(log_), deps_);
  BotEngine& engine = *made;
    ASSERT_EQ(engine.load_accounts_from_config(), 2u);
    engine.set_params(5.0, 10.0, 1.0, 1.0);
    engine.start_reconciler();
    engine.start_trading();
    ASSERT_TRUE(wait_for([&] { return total_trades(engine) >= 8; }, 240)) << lines_of("一号");
    engine.stop_trading();
    ASSERT_TRUE(wait_for([&] { return engine.live_workers() == 0; }, 240));
    json report = sim_.report();
    if (answers_lost) {
      ASSERT_GT(report["rejections"].value("injected_lost_answer", 0), 0) << "answers were really lost";
    }
    EXPECT_EQ(report["rejections"].value("duplicate_order", 0), 0) << "an order placement leaves the machine once";
    EXPECT_EQ(report["rejections"].value("insufficient_position", 0), 0) << "no sell of shares not held";
    for (auto& [address, w] : report["wallets"].items())
      for (auto& [token, shares] : w["positions"].items())
        EXPECT_LE(sim::parse_units(shares.get<std::string>()), 1000) << address << " holds " << shares << " of " << token
                                                                       << lines_of("一号") << lines_of("二号");
    // The last trades' settlements are on the chain a few blocks after the stop.
    auto change_of = [&](int i) {
      return sim::parse_units(report["wallets"][wallet(i)]["usdt"].get<std::string>()) - 1000 * BigInt("1000000000000000000");
    };
    wait_for([&] {
      for (int i = 0; i < 2; ++i)
        if (engine.journal()->settled_usdt_change(account_key(kEoas[i])) != change_of(i)) return false;
      for (const RoundRecord& r : engine.journal()->recent_rounds(1000))
        if (r.closed && !r.chain_loss) return false;  // its loss is written just after its settlements
      return true;
    }, 30);
    for (const AccountJournalView& v : engine.reports().journal_views()) {
      const int i = v.note == "一号" ? 0 : 1;
      const double usdt = sim::parse_units(report["wallets"][wallet(i)]["usdt"].get<std::string>()).convert_to<double>() / 1e18;
      EXPECT_NEAR(v.all_time.measured_loss, 1000 - usdt, 1e-6) << v.note << ": the loss is what the wallet lost";
      EXPECT_EQ(engine.journal()->settled_usdt_change(account_key(kEoas[i])), change_of(i)) << v.note << ": to the base unit";
      EXPECT_TRUE(v.holdings.empty()) << v.note << lines_of(v.note);
      EXPECT_EQ(engine.journal()->settled_round_loss_total(account_key(kEoas[i])), -change_of(i))
          << v.note << ": the rounds' settled losses add up to the wallet's change, to the base unit";
    }
    for (const JournalOrder& o : engine.journal()->unconfirmed())
      ADD_FAILURE() << "not final: #" << o.id << " " << o.side << " " << o.token_id << lines_of("一号") << lines_of("二号");
    for (const JournalOrder& o : engine.journal()->unknown_orders())
      ADD_FAILURE() << "not settled by the chain: #" << o.id << " " << o.side << " " << o.token_id << lines_of("一号") << lines_of("二号");
    for (const std::string& line : log_.messages())
      for (const char* odd : {"链上核对", "链上结算与交易所应答不符", "本程序以外", "链上持仓少于"})
        EXPECT_EQ(line.find(odd), std::string::npos) << "nothing the ledger does not show: " << line;
  }
  expect_journal_matches_ledger(2, sim_.report());
}

TEST_F(EndToEnd, LostAnswersAreSettledByTheChain) {
  // 15 % of orders execute and then lose their answer; the chain shows what they did, five
  // seconds after each match. Each dies before any byte of the answer, as a kept connection
  // that went dead would: a transport that resends such a request places the order twice.
  trade_and_settle({{"lost_answer_rate", 0.15}, {"lost_answer_silent", true}, {"settle_after_s", 5}}, true);
}

// Two markets only: the accounts' rounds keep buying the same tokens for the same amount, one
// after the other, and each fill still goes to its own order.
class EndToEndTwoMarkets : public EndToEnd {
 protected:
  EndToEndTwoMarkets() : EndToEnd(2) {}
};

TEST_F(EndToEndTwoMarkets, EachFillSettlesItsOwnOrderWhenRoundsAreAlike) {
  // Lost answers, fills shown two queries late and settled 8 s after the match.
  trade_and_settle({{"lost_answer_rate", 0.15}, {"lost_answer_silent", true}, {"settle_after_s", 8}, {"fill_delay_queries", 2}},
                   true);
}

TEST_F(EndToEndTwoMarkets, ServerErrorsAndPartSoldBooksLeaveNothingHeld) {
  // Orders refused with 5xx (never placed: asked about by their digest, the exchange does not
  // know them, and their window passes), a third of sells filled only in part, answers lost.
  trade_and_settle({{"error_rate", 0.05}, {"lost_answer_rate", 0.1}, {"lost_answer_silent", true}, {"settle_after_s", 6},
                    {"fill_delay_queries", 2}, {"sell_fill_ratio", 0.7}, {"partial_sell_rate", 0.3}},
                   false);
}

TEST_F(EndToEndTwoMarkets, WithoutFillEventsNothingIsLeftHeldNorSoldTwice) {
  // A node that serves no fill events: settled by transfers, where that cannot go wrong.
  trade_and_settle({{"lost_answer_rate", 0.15}, {"lost_answer_silent", true}, {"settle_after_s", 8}, {"fill_delay_queries", 2},
                    {"fill_events", false}},
                   true);
}

TEST_F(EndToEnd, ASellThatWalksTheBookLosesWhatTheLedgerShows) {
  // One market whose bids are three levels, the best deep enough to be traded (8 U) but not for
  // the whole sell: a round's 20 shares take all three.
  json records = sim_.exchange().market_records();
  json market = records[0];
  sim_.exchange().set_market_records(json::array({market}));
  json ids = market["clobTokenIds"];
  if (ids.is_string()) ids = json::parse(ids.get<std::string>());
  for (const json& id : ids) {
    sim::Book book;
    book.asks = {{500, sim::parse_units("1000")}};
    book.bids = {{499, sim::parse_units("17")}, {498, sim::parse_units("2")}, {497, sim::parse_units("2")}, {300, sim::parse_units("1000")}};
    sim_.exchange().set_book(id.get<std::string>(), book);
  }
  deps_.chain_settings = [this] {
    return std::optional<ChainSettings>(
        ChainSettings{sim_.origin() + "/rpc", sim_.exchange().options_usdt(), sim_.exchange().options_outcome()});
  };
  deps_.chain_options = {.interval_s = 0.5};
  test::SilencedStreams quiet;
  write({account(0)});
  // On the heap: a freed engine's locks are forgotten by ThreadSanitizer, never taken for the
  // next test's engine at the same stack address.
  auto made = std::make_unique<BotEngine>(std::ref(log_), deps_);
  BotEngine& engine = *made;
  ASSERT_EQ(engine.load_accounts_from_config(), 1u);
  engine.set_params(5.0, 10.0, 1.0, 1.0);
  engine.start_reconciler();
  engine.start_trading();
  ASSERT_TRUE(wait_for([&] { return total_trades(engine) >= 1; }, 120)) << lines_of("一号");
  engine.stop_trading();
  ASSERT_TRUE(wait_for([&] { return engine.live_workers() == 0; }, 120));
  const BigInt change = sim::parse_units(sim_.report()["wallets"][wallet(0)]["usdt"].get<std::string>()) - sim::parse_units("1000");
  ASSERT_TRUE(wait_for([&] { return engine.journal()->settled_usdt_change(account_key(kEoas[0])) == change; }, 30))
      << "the settlements are the ledger's, to the base unit" << lines_of("一号");
  std::vector<RoundRecord> rounds;
  wait_for([&] {
    rounds = engine.journal()->recent_rounds(10);
    return !rounds.empty() && std::all_of(rounds.begin(), rounds.end(), [](const RoundRecord& r) { return r.chain_loss.has_value(); });
  }, 10);
  ASSERT_FALSE(rounds.empty());
  const RoundRecord& walked = rounds.back();
  ASSERT_TRUE(walked.chain_loss && walked.sell_fill_price) << lines_of("一号");
  EXPECT_LT(*walked.sell_fill_price, 0.499 - 1e-6) << "the sell filled below the best bid";
  EXPECT_GT(*walked.chain_loss, walked.predicted_loss + 1e-6) << "the walk down the book is in the loss";
  double losses = 0;
  for (const RoundRecord& r : rounds) losses += r.chain_loss.value_or(0);
  EXPECT_NEAR(losses, -change.convert_to<double>() / 1e18, 1e-9) << "the rounds lost what the wallet lost";
}

TEST_F(EndToEnd, BalancesShowFromTheFirstReadBeforeAnyTrading) {
  deps_.chain_settings = [this] {
    return std::optional<ChainSettings>(
        ChainSettings{sim_.origin() + "/rpc", sim_.exchange().options_usdt(), sim_.exchange().options_outcome()});
  };
  test::SilencedStreams quiet;
  write({account(0)});
  // On the heap: a freed engine's locks are forgotten by ThreadSanitizer, never taken for the
  // next test's engine at the same stack address.
  auto made = std::make_unique<BotEngine>(std::ref(log_), deps_);
  BotEngine& engine = *made;
  engine.start_reconciler();  // before the accounts are in, as the window does
  ASSERT_EQ(engine.load_accounts_from_config(), 1u);
  ASSERT_TRUE(wait_for([&] { return engine.chain().views().size() == 1; }, 30)) << "read when registered, not at the first round";
  EXPECT_EQ(engine.chain().views().begin()->second.usdt, 1000.0);
  EXPECT_FALSE(engine.trading_running());
}

TEST_F(EndToEnd, SettlementsLateBehindTheRoundsMoveNothingTheLedgerDoesNotShow) {
  // Rounds every few seconds, each settling ten seconds after its match: reads land between a
  // round's fills and their settlements, again and again.
  trade_and_settle({{"settle_after_s", 10}}, false);
}

}  // namespace
}  // namespace corvantis
