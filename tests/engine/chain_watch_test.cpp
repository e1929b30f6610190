// What the chain settles, in virtual time against the simulated exchange's chain over HTTPS:
// orders whose answer was lost settled by their own transfers, deposits, withdrawals and trades
// made elsewhere listed, answered fills the chain settled otherwise, balances as a check, a
// node that stops or disagrees, a balance too low to buy.
#include <gtest/gtest.h>

#include <fstream>

#include "support/live_sim.hpp"
#include "support/worker_fixture.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;
using test::kEoa;
using test::kShare;
const char* kWallet = "0xca71af068ee220f061632f497f6606eb8cc3b743";

class ChainWatchTest : public test::WorkerFixture {
 protected:
  void more_deps(EngineDeps& deps) override {
    deps.chain_settings = [this] {
      return std::optional<ChainSettings>(ChainSettings{sim_.origin() + "/rpc", sim_.exchange().options_usdt(),
                                                        sim_.exchange().options_outcome()});
    };
  }
  // An order whose answer was lost; a sell is part of the buy's round `round` (0: the open one).
  std::int64_t unknown_order(const std::string& side, const std::string& token, const BigInt& amount, std::int64_t round = 0) {
    auto j = engine_->journal();
    const std::int64_t r = side == "BUY" ? j->begin_round(account_key(kEoa), token, "Q", "Yes", 10, 0.0125, clock_->wall_seconds())
                                         : round ? round : j->open_round(account_key(kEoa), token);
    const std::int64_t id =
        j->record_order({account_key(kEoa), side, token, "Q", "Yes", amount, 0.5, 1, clock_->wall_seconds(), r});
    j->order_unknown(id, clock_->wall_seconds());
    return id;
  }
  // A transaction that moves the wallet's USDT and shares (signed), on the chain a moment later.
  void on_chain(const BigInt& usdt, const std::string& token = {}, const BigInt& shares = 0) {
    clock_->advance(1);
    sim_.exchange().chain_transfer(kWallet, usdt, token, shares);
  }
  // Time passes; the chain makes blocks (three, so that what came before is finalized); the watch
  // reads. These transactions are made on the chain alone, with no fill event of the exchange
  // contract: the node is taken as one that serves none (it settles by transfers only).
  int pass_after(double seconds) {
    clock_->advance(seconds);
    for (int i = 0; i < 3; ++i) sim_.exchange().tick(), second_tick();
    const int read = engine_->chain().pass();
    if (auto j = engine_->journal(); transfers_only_ && !j->fill_events_served(account_key(kEoa)))
      j->set_fill_events_served(account_key(kEoa), false);
    return read;
  }
  // A buy of 10 U whose answer said 20 shares executed (final or not), its settlement not read yet.
  std::int64_t answered_buy(bool final) {
    auto j = engine_->journal();
    const std::int64_t r = j->begin_round(account_key(kEoa), "777", "Q", "Yes", 10, 0.0125, clock_->wall_seconds());
    const std::int64_t id = j->record_order({account_key(kEoa), "BUY", "777", "Q", "Yes", 10 * kShare, 0.5, 1, clock_->wall_seconds(), r});
    j->order_placed(id, "b", clock_->wall_seconds());
    j->observe(id, 20 * kShare, true, clock_->wall_seconds(), std::nullopt, final);
    return id;
  }
  bool transfers_only_ = true;
  virtual void second_tick() {}
  std::vector<std::string> lines_with(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : log_.messages())
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }
  // The engine's kept connections go first: the server waits for them when it stops.
  void TearDown() override { engine_.reset(); }
  test::LiveSim sim_{{.markets = 2, .start_balance_usdt = 1000}, [this] { return clock_ ? clock_->wall_seconds() : 1765000000.0; }};
};

TEST_F(ChainWatchTest, UnansweredOrdersAreSettledByTheirOwnTransfers) {
  pass_after(0);  // the reading begins
  // A buy whose answer was lost: its transaction brought 20 shares for its 10 U.
  const std::int64_t buy = unknown_order("BUY", "777", 10 * kShare);
  on_chain(-10 * kShare, "777", 20 * kShare);
  pass_after(5);
  EXPECT_EQ(holding(), 20 * kShare);
  EXPECT_EQ(engine_->journal()->order(buy).executed, 20 * kShare);
  EXPECT_FALSE(engine_->journal()->order(buy).final) << "more may settle within the window";
  EXPECT_TRUE(logged("WARNING [甲] 链上结算: 无应答的买单 #" + std::to_string(buy) + " Q... [Yes] 成交 20.0000，已计入持仓，将卖出"));
  pass_after(130);
  EXPECT_TRUE(engine_->journal()->order(buy).final);

  // Its sell's answer was lost too: 20 shares went out for 9.85 U.
  const std::int64_t sell = unknown_order("SELL", "777", 20 * kShare);
  on_chain(kShare * 985 / 100, "777", -20 * kShare);
  pass_after(5);
  EXPECT_EQ(holding(), 0);
  EXPECT_EQ(engine_->journal()->order(sell).executed, 20 * kShare);
  EXPECT_EQ(engine_->journal()->open_round(account_key(kEoa), "777"), 0) << "the round is closed";
  pass_after(130);
  std::vector<RoundRecord> rounds = engine_->journal()->recent_rounds(10);
  ASSERT_EQ(rounds.size(), 1u);
  ASSERT_TRUE(rounds[0].chain_loss) << "every order of the round is settled";
  EXPECT_NEAR(*rounds[0].chain_loss, 0.15, 1e-12) << "10 paid, 9.85 received";
  EXPECT_EQ(engine_->journal()->settled_usdt_change(account_key(kEoa)), -(kShare * 15 / 100)) << "to the base unit";
  EXPECT_NEAR(engine_->journal()->figures("", 0, 1e18).volume, 10 + 9.85, 1e-9) << "the volume is the USDT that settled";

  // A lost answer whose order executed nothing: no transfer within the window.
  const std::int64_t nothing = unknown_order("BUY", "888", 10 * kShare);
  pass_after(60);
  EXPECT_FALSE(engine_->journal()->order(nothing).final) << "the window is not over";
  pass_after(70);
  EXPECT_TRUE(engine_->journal()->order(nothing).final);
  EXPECT_EQ(engine_->journal()->order(nothing).executed, 0);
  EXPECT_TRUE(logged("INFO [甲] 链上结算: 无应答的买单 #" + std::to_string(nothing) + " Q... [Yes] 在结算时限内没有链上转账，未成交，已结清"));
  EXPECT_TRUE(engine_->journal()->unknown_orders().empty());
}

TEST_F(ChainWatchTest, ALostBuyAndALostSellAreEachSettledOnTheirOwn) {
  pass_after(0);
  // Both executed: 20 bought and 20 sold, which a balance would show as nothing at all.
  const std::int64_t buy = unknown_order("BUY", "777", 10 * kShare);
  on_chain(-10 * kShare, "777", 20 * kShare);
  const std::int64_t sell = unknown_order("SELL", "777", 20 * kShare, engine_->journal()->order(buy).round_id);
  on_chain(kShare * 98 / 10, "777", -20 * kShare);
  pass_after(5);
  pass_after(130);
  EXPECT_EQ(engine_->journal()->order(buy).executed, 20 * kShare);
  EXPECT_EQ(engine_->journal()->order(sell).executed, 20 * kShare);
  EXPECT_TRUE(engine_->journal()->order(buy).final && engine_->journal()->order(sell).final);
  EXPECT_EQ(holding(), 0);
  EXPECT_NEAR(engine_->journal()->figures("", 0, 1e18).measured_loss, 0.2, 1e-9) << "the round's loss is what settled";

  // Only the buy executed: the sell is settled as nothing, the shares are held.
  const std::int64_t buy2 = unknown_order("BUY", "888", 10 * kShare);
  on_chain(-10 * kShare, "888", 20 * kShare);
  const std::int64_t sell2 = unknown_order("SELL", "888", 20 * kShare, engine_->journal()->order(buy2).round_id);
  pass_after(5);
  pass_after(130);
  EXPECT_EQ(engine_->journal()->order(buy2).executed, 20 * kShare);
  EXPECT_EQ(engine_->journal()->order(sell2).executed, 0);
  EXPECT_TRUE(engine_->journal()->order(sell2).final);
  EXPECT_EQ(holding("888"), 20 * kShare);
}

TEST_F(ChainWatchTest, DepositsWithdrawalsAndTradesElsewhereAreListedNeverCounted) {
  pass_after(0);
  auto j = engine_->journal();
  const std::int64_t id = answered_buy(false);
  on_chain(-10 * kShare, "777", 20 * kShare);  // the buy's own settlement
  on_chain(500 * kShare);                      // a deposit in the middle of the round
  on_chain(-100 * kShare);                     // and a withdrawal
  on_chain(4 * kShare, "777", -5 * kShare);    // 5 of the shares sold on the exchange's web page
  on_chain(-1 * kShare, "999", 2 * kShare);    // a token the program does not hold, bought there
  pass_after(5);
  EXPECT_TRUE(logged("INFO [甲] 链上转入 USDT 500.0000"));
  EXPECT_TRUE(logged("INFO [甲] 链上转出 USDT 100.0000"));
  EXPECT_TRUE(logged("INFO [甲] 链上发现本程序以外的转账: token 777 转出 5.0000"));
  EXPECT_TRUE(logged("INFO [甲] 链上发现本程序以外的转账: token 999 转入 2.0000"));
  EXPECT_EQ(holding(), 20 * kShare) << "one node's word never moves a holding";
  EXPECT_EQ(holding("999"), 0) << "nor does the program start holding what it never bought";
  EXPECT_EQ(j->order(id).settled_usdt, 10 * kShare);
  EXPECT_EQ(j->figures("", 0, 1e18).measured_loss, 0) << "nothing of it is a loss";
  pass_after(31);
  EXPECT_EQ(lines_with("链上转入 USDT 500.0000").size(), 1u) << "each listed once";
  EXPECT_FALSE(logged("链上核对不符")) << "the balance agrees with the journal: " << log_.messages().back();
}

TEST_F(ChainWatchTest, AnAnsweredFillTheChainSettledOtherwiseFollowsTheChain) {
  pass_after(0);
  auto j = engine_->journal();
  const std::int64_t id = answered_buy(false);
  pass_after(5);
  EXPECT_EQ(holding(), 20 * kShare) << "a settlement still on its way changes nothing";
  EXPECT_FALSE(logged("链上核对不符"));
  on_chain(-10 * kShare, "777", 25 * kShare);
  pass_after(5);
  EXPECT_EQ(holding(), 25 * kShare);
  EXPECT_EQ(j->order(id).executed, 25 * kShare);
  EXPECT_TRUE(logged("WARNING [甲] 链上结算与交易所应答不符: 买单 #" + std::to_string(id) + " Q... [Yes] 交易所应答成交 20.0000，链上结算 25.0000"));
}

TEST_F(ChainWatchTest, AFillTheChainHasNotSettledIsLeftAtAStopUntilItIs) {
  pass_after(0);
  auto j = engine_->journal();
  const std::int64_t id = answered_buy(true);  // answered, final
  pass_after(5);
  ASSERT_EQ(engine_->fills_awaiting_settlement().size(), 1u) << "a stop that ended now would say so";
  EXPECT_EQ(engine_->fills_awaiting_settlement()[0].id, id);
  on_chain(-10 * kShare, "777", 20 * kShare);
  pass_after(5);
  EXPECT_TRUE(engine_->fills_awaiting_settlement().empty());
  // The stop's grace: 120 s, the window (120 s) and 30 s for the finalized block.
  engine_->stop_trading();
  EXPECT_EQ(EngineTestAccess::grace(*engine_), 270);
}

// A settlement window of ten minutes: a stop's grace still ends before a service manager kills.
class LongWindowTest : public ChainWatchTest {
 protected:
  void more_deps(EngineDeps& deps) override {
    deps.chain_settings = [this] {
      ChainSettings s{sim_.origin() + "/rpc", sim_.exchange().options_usdt(), sim_.exchange().options_outcome()};
      s.settlement_window_s = 600;
      return std::optional<ChainSettings>(s);
    };
  }
};

TEST_F(LongWindowTest, AStopsGraceNeverOutlastsTheServiceManagersWait) {
  pass_after(0);
  engine_->stop_trading();
  EXPECT_EQ(EngineTestAccess::grace(*engine_), kLongestStopGraceSeconds);
}

TEST_F(ChainWatchTest, BalancesAreACheckNeverASource) {
  pass_after(0);
  auto j = engine_->journal();
  answered_buy(false);
  on_chain(-10 * kShare, "777", 20 * kShare);
  pass_after(5);
  // A pass asks for the finalized block, then for the new transfers with the balances at that
  // block in the same request.
  const long asked = sim_.report()["requests"]["rpc"].get<long>();
  pass_after(31);
  EXPECT_EQ(sim_.report()["requests"]["rpc"].get<long>() - asked, 2);
  // A node that says 0, then everything there is: told once for each figure, never written.
  const BigInt most = (BigInt(1) << 256) - 1;
  for (const BigInt& lie : {BigInt(0), most}) {
    sim_.exchange().set_chain_shares(kWallet, "777", lie);
    pass_after(31);
    pass_after(31);
    EXPECT_EQ(holding(), 20 * kShare) << "a balance alone moves nothing";
  }
  // Named by its market, short enough to read whole; the token and block on the next line.
  const std::vector<std::string> told = lines_with(" 链上 0.0000，订单日志 20.0000，未更正；请在交易所网页核对该账户的持仓");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("链上核对不符: Q... [Yes] 链上"), std::string::npos) << told[0];
  EXPECT_EQ(lines_with("上一条: token 777，区块 ").size(), 2u) << "one for each figure told";
  EXPECT_TRUE(j->unknown_orders().empty());

  // The exchange's own word that the shares are gone lets the chain's figure stand.
  sim_.exchange().set_chain_shares(kWallet, "777", 0);
  j->set_aside(account_key(kEoa), "777", kShortOnExchangeReason, clock_->wall_seconds());
  pass_after(31);
  EXPECT_EQ(holding(), 0);
  EXPECT_TRUE(logged("WARNING [甲] 链上持仓少于订单日志: token 777 交易所表示持仓不足，按链上数量 0.0000 更正"));
}

TEST_F(ChainWatchTest, ANodeThatStopsOrGoesBackSettlesNothing) {
  pass_after(0);
  const std::int64_t buy = unknown_order("BUY", "777", 10 * kShare);
  // No block for three minutes: the window seems over, but nothing the node says is settled.
  for (int i = 0; i < 6; ++i) {
    clock_->advance(31);
    engine_->chain().pass();
  }
  EXPECT_FALSE(engine_->journal()->order(buy).final);
  EXPECT_TRUE(logged("WARNING [甲] 链上节点停滞"));
  // The chain moves again: the buy's settlement is there.
  on_chain(-10 * kShare, "777", 20 * kShare);
  pass_after(1);
  EXPECT_EQ(engine_->journal()->order(buy).executed, 20 * kShare);

  // A node whose finalized block goes back below one already read: nothing of it settles.
  const std::int64_t sell = unknown_order("SELL", "777", 20 * kShare);
  sim_.exchange().set_faults({{"finalized_depth", 40}});
  on_chain(10 * kShare, "777", -20 * kShare);
  pass_after(1);
  EXPECT_FALSE(engine_->journal()->order(sell).final);
  EXPECT_EQ(holding(), 20 * kShare);
  EXPECT_TRUE(logged("WARNING [甲] 链上节点区块倒退"));
  sim_.exchange().set_faults({{"finalized_depth", 2}});
  pass_after(1);
  EXPECT_EQ(engine_->journal()->order(sell).executed, 20 * kShare);
  EXPECT_EQ(holding(), 0);
}

// A node of another chain (97, BNB's test chain): nothing read from it ever settles.
class OtherChainTest : public ChainWatchTest {
 protected:
  void SetUp() override {
    sim_.exchange().set_faults({{"rpc_chain_id", 97}});
    ChainWatchTest::SetUp();
  }
};

TEST_F(OtherChainTest, ANodeOfAnotherChainSettlesNothing) {
  const std::int64_t buy = unknown_order("BUY", "777", 10 * kShare);
  on_chain(-10 * kShare, "777", 20 * kShare);
  EXPECT_EQ(pass_after(5), 0);
  EXPECT_EQ(pass_after(200), 0);
  EXPECT_FALSE(engine_->journal()->order(buy).final);
  EXPECT_EQ(holding(), 0);
  EXPECT_TRUE(logged("ERROR 链上读取已关闭: RPC 的链 ID 为 97，不是 BNB Smart Chain (56)"));
  EXPECT_TRUE(engine_->chain().views().empty()) << "nor is a balance shown from it";
}

// A second node set: what moves a holding on the chain's word needs both nodes' transfers.
// Where the node serves fill events, each settles the order its digest names, whatever the
// clocks say; a fill of a digest the journal does not know moves no holding.
TEST_F(ChainWatchTest, AFillEventSettlesItsOwnOrderWhateverTheClocksSay) {
  transfers_only_ = false;
  // The local clock 30 s ahead of the chain.
  sim_.exchange().set_chain_clock([this] { return clock_->wall_seconds() - 30; });
  pass_after(0);
  EXPECT_TRUE(logged("WARNING 本机时钟与链上最新区块相差约 27 秒（本机偏快）")) << log_.messages().back();
  // A buy whose answer was lost, and its fill on the chain (the simulated exchange makes the
  // event; the journal holds the order under the same digest).
  const std::string hash = sim_.exchange().trade_elsewhere(kWallet, "777", true, 20 * kShare, 10 * kShare);
  auto j = engine_->journal();
  const std::int64_t r = j->begin_round(account_key(kEoa), "777", "Q", "Yes", 10, 0.0125, clock_->wall_seconds());
  OrderIntent buy{account_key(kEoa), "BUY", "777", "Q", "Yes", 10 * kShare, 0.5, 1, clock_->wall_seconds(), r, hash};
  const std::int64_t id = j->record_order(buy);
  j->order_unknown(id, clock_->wall_seconds());
  // A trade made on the web page in the same token: a fill of an order this program did not make.
  clock_->advance(1);
  sim_.exchange().trade_elsewhere(kWallet, "777", false, 5 * kShare, 2 * kShare);
  pass_after(5);
  EXPECT_EQ(j->order(id).executed, 20 * kShare);
  EXPECT_TRUE(j->order(id).final) << "its fill event is the chain's word";
  EXPECT_EQ(j->order(id).settled_usdt, 10 * kShare);
  EXPECT_EQ(holding(), 20 * kShare) << "its own fill once, and the web page's trade not at all";
  EXPECT_TRUE(logged("链上发现本程序以外的订单成交"));
  pass_after(31);
  EXPECT_FALSE(logged("链上核对不符")) << "the wallet's 15 are the program's 20 less the web page's 5";
  EXPECT_EQ(lines_with("本机时钟").size(), 1u) << "once an hour";
}

// A sell whose answer was lost is asked about by its digest: it executed nothing only once the
// exchange has said it does not know it and its window has passed; asks that failed said nothing.
TEST_F(ChainWatchTest, ALostOrderIsTakenAsExecutingNothingOnlyOnceTheExchangeSaidSo) {
  transfers_only_ = false;
  pass_after(0);
  auto j = engine_->journal();
  const std::string key = account_key(kEoa);
  const std::int64_t r = j->begin_round(key, "777", "Q", "Yes", 10, 0.0125, clock_->wall_seconds());
  const std::int64_t id = j->record_order({key, "SELL", "777", "Q", "Yes", 20 * kShare, 0.5, 1, clock_->wall_seconds(), r,
                                           "0x" + std::string(63, '0') + "7"});
  j->order_unknown(id, clock_->wall_seconds(), clock_->wall_seconds());  // asked about by its digest at once
  trading_->lookups_fail = true;
  EXPECT_EQ(engine_->reconciler().reconcile_due(), 1);
  pass_after(200);  // the window has passed, without a fill
  EXPECT_EQ(j->order(id).state, "unknown") << "a failed ask said nothing";
  EXPECT_FALSE(j->order(id).final);
  trading_->lookups_fail = false;  // the exchange answers: it has no such order
  clock_->advance(5);
  EXPECT_EQ(engine_->reconciler().reconcile_due(), 1);
  pass_after(5);
  EXPECT_TRUE(j->order(id).final);
  EXPECT_EQ(j->order(id).executed, 0);
  EXPECT_TRUE(logged("在结算时限内没有链上转账，未成交，已结清"));
}

// Shares a trade on the web page put into the wallet are listed as not the program's until the
// user adopts them: then they are the account's holding, sold as any other, and the balance
// check still finds the wallet as the journal has it.
TEST_F(ChainWatchTest, SharesAdoptedFromATradeElsewhereBecomeAHolding) {
  transfers_only_ = false;
  pass_after(0);
  sim_.exchange().trade_elsewhere(kWallet, "777", true, 7 * kShare, 3 * kShare);
  pass_after(5);
  auto j = engine_->journal();
  const std::string key = account_key(kEoa), wallet = lower(kWallet);
  EXPECT_EQ(holding(), 0) << "a trade made elsewhere moves no holding by itself";
  EXPECT_EQ(j->shares_of_others(key, wallet), (std::map<std::string, BigInt>{{"777", 7 * kShare}}));
  EXPECT_THROW(engine_->adopt_holding(kEoa, "888"), std::invalid_argument) << "nothing of 888 to adopt";
  EXPECT_EQ(j->adopt_shares(key, wallet, "777", "Q", "Yes"), 7 * kShare);
  EXPECT_EQ(holding(), 7 * kShare);
  EXPECT_TRUE(j->shares_of_others(key, wallet).empty());
  EXPECT_EQ(j->adopt_shares(key, wallet, "777", "Q", "Yes"), 0) << "adopted once";
  pass_after(31);
  EXPECT_FALSE(logged("链上核对")) << "the wallet's 7 are the program's now";
}

class SecondNodeTest : public ChainWatchTest {
 protected:
  void more_deps(EngineDeps& deps) override {
    deps.chain_settings = [this] {
      return std::optional<ChainSettings>(ChainSettings{sim_.origin() + "/rpc", sim_.exchange().options_usdt(),
                                                        sim_.exchange().options_outcome(), second_.origin() + "/rpc"});
    };
  }
  void SetUp() override {
    // Both simulated nodes' certificates trusted at once.
    std::ofstream bundle(bundle_ / "both.pem");
    for (const auto& ca : {sim_.ca_file(), second_.ca_file()}) bundle << std::ifstream(ca).rdbuf();
    bundle.close();
    ::setenv("EXCHANGE_CA_BUNDLE", (bundle_ / "both.pem").c_str(), 1);
    ChainWatchTest::SetUp();
  }
  void second_tick() override { second_.exchange().tick(); }
  test::LiveSim second_{{.markets = 1}, [this] { return clock_ ? clock_->wall_seconds() : 1765000000.0; }, false};
  test::TempDir bundle_;
};

TEST_F(SecondNodeTest, AHoldingMovesOnlyWhereBothNodesShowTheSameTransfers) {
  pass_after(0);
  // The same transaction on both nodes.
  const std::int64_t buy = unknown_order("BUY", "888", 10 * kShare);
  clock_->advance(1);
  for (test::LiveSim* chain : {&sim_, &second_}) chain->exchange().chain_transfer(kWallet, -10 * kShare, "888", 20 * kShare);
  pass_after(5);
  EXPECT_EQ(holding("888"), 20 * kShare);
  EXPECT_EQ(engine_->journal()->order(buy).executed, 20 * kShare);

  // A transaction the first node shows and the second does not.
  const std::int64_t buy2 = unknown_order("BUY", "777", 10 * kShare);
  on_chain(-10 * kShare, "777", 20 * kShare);
  pass_after(5);
  pass_after(130);
  EXPECT_EQ(holding(), 0);
  EXPECT_FALSE(engine_->journal()->order(buy2).final) << "nor settled as nothing while held back";
  EXPECT_TRUE(logged("第二个 RPC 节点的转账记录与第一个不符（或未能读取），暂不结算"));
}

TEST_F(ChainWatchTest, ALowBalanceStopsBuying) {
  engine_->scanner().publish({entry("Q")});
  // Too little to buy: no buy is sent, one WARNING, until the balance is back.
  sim_.exchange().set_chain_usdt(kWallet, 5 * kShare);
  const std::size_t placed = trading_->placed.size();
  run_until([](double s) { return s == 30.0; });
  EXPECT_EQ(trading_->placed.size(), placed);
  EXPECT_TRUE(logged("WARNING [甲] 链上余额不足: 5.0000U，低于单笔金额 10.0000U，暂停买入，余额足够后自动恢复"));
}

TEST_F(ChainWatchTest, AnUnansweredSellHoldsItsSharesAndItsTokenIsNotBoughtAgain) {
  engine_->scanner().publish({entry("Q"), other_entry()});
  place(json{{"orderId", "b"}});
  fill("20");
  place(std::nullopt);  // the sell's answer is lost: it may have sold everything, which the chain will tell
  run_one_round();
  EXPECT_EQ(sides(), (std::vector<std::string>{"BUY", "SELL"})) << "its shares are never offered a second time";
  EXPECT_EQ(holding(), 20 * kShare);
  ASSERT_EQ(engine_->journal()->set_aside_holdings().size(), 1u);
  EXPECT_NE(engine_->journal()->set_aside_holdings()[0].reason.find("等待未确认的卖单"), std::string::npos);
  // The next round buys the other token only, even with the set-aside time over.
  clock_->advance(kSetAsideSeconds + 1);
  place(json{{"orderId", "b2"}});
  fill("0", "CANCELED");
  log_.clear();
  int rests = 0;
  run_until([&](double s) { return s == 3.0 && ++rests == 2; });
  ASSERT_EQ(sides().back(), "BUY");
  EXPECT_EQ(trading_->placed.back()["order"]["tokenId"], "888");
  for (std::size_t i = 1; i < trading_->placed.size(); ++i)
    EXPECT_TRUE(trading_->placed[i]["order"]["side"] == "SELL" || trading_->placed[i]["order"]["tokenId"] != "777")
        << trading_->placed[i].dump();
}

}  // namespace
}  // namespace corvantis
