// What the chain settles, in virtual time against the simulated exchange's chain over HTTPS:
// holdings no answer told of, a lagging chain, a round's loss as the wallet showed it, a deposit
// in the middle, a balance too low to buy.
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
  std::int64_t unknown_order(const std::string& side, const std::string& token, const BigInt& amount) {
    auto j = engine_->journal();
    const std::int64_t r = side == "BUY" ? j->begin_round(account_key(kEoa), token, "Q", "Yes", 10, 0.0125, clock_->wall_seconds())
                                         : j->open_round(account_key(kEoa), token);
    const std::int64_t id =
        j->record_order({account_key(kEoa), side, token, "Q", "Yes", amount, 0.5, 1, clock_->wall_seconds(), r});
    j->order_unknown(id, clock_->wall_seconds());
    return id;
  }
  int pass_after(double seconds) {
    clock_->advance(seconds);
    return engine_->chain().pass();
  }
  // The engine's kept connections go first: the server waits for them when it stops.
  void TearDown() override { engine_.reset(); }
  test::LiveSim sim_{{.markets = 2, .start_balance_usdt = 1000}};
};

TEST_F(ChainWatchTest, HoldingsNoAnswerToldOfAreSettledByTwoAgreeingReads) {
  // A buy whose answer was lost: the chain shows its 20 shares.
  const std::int64_t buy = unknown_order("BUY", "777", 10 * kShare);
  sim_.exchange().set_chain_shares(kWallet, "777", 20 * kShare);
  EXPECT_EQ(pass_after(0), 1);
  EXPECT_EQ(pass_after(10), 1);
  EXPECT_EQ(holding(), 0) << "never on one read, nor on two less than 30 s apart";
  pass_after(25);
  EXPECT_EQ(holding(), 20 * kShare);
  EXPECT_TRUE(engine_->journal()->order(buy).final);
  EXPECT_EQ(engine_->journal()->order(buy).executed, 20 * kShare);
  EXPECT_TRUE(logged("WARNING [甲] 链上发现持仓: Q... [Yes] token 777 数量 20.0000（来自无应答的买单 #" + std::to_string(buy) +
                     "），已计入持仓，将卖出"));
  EXPECT_TRUE(engine_->journal()->unknown_orders().empty());

  // A sell whose answer was lost, of a holding set aside meanwhile: the chain shows it sold.
  engine_->journal()->set_aside(account_key(kEoa), "777", "交易所多次表示持仓不足", clock_->wall_seconds());
  const std::int64_t sell = unknown_order("SELL", "777", 20 * kShare);
  sim_.exchange().set_chain_shares(kWallet, "777", 0);
  pass_after(1);
  pass_after(31);
  EXPECT_EQ(holding(), 0);
  EXPECT_EQ(engine_->journal()->order(sell).executed, 20 * kShare);
  EXPECT_EQ(engine_->journal()->open_round(account_key(kEoa), "777"), 0) << "the round is closed";
  EXPECT_TRUE(engine_->journal()->set_aside_holdings().empty()) << "the doubt is settled";
  EXPECT_TRUE(logged("WARNING [甲] 链上持仓少于订单日志: token 777 少 20.0000（来自无应答的卖单 #" + std::to_string(sell) +
                     "），已按链上数量 0.0000 更正"));

  // A lost answer whose order executed nothing: the chain agrees with the journal.
  const std::int64_t nothing = unknown_order("BUY", "888", 10 * kShare);
  pass_after(1);
  pass_after(31);
  EXPECT_TRUE(engine_->journal()->order(nothing).final);
  EXPECT_EQ(engine_->journal()->order(nothing).executed, 0);
  EXPECT_TRUE(logged("INFO [甲] 链上核对: 无应答的买单 #" + std::to_string(nothing) + " Q... [Yes] 未成交，已结清"));
}

TEST_F(ChainWatchTest, AnUnansweredBuyAndSellOfOneTokenAreNeverSettledByItsBalance) {
  // Both executed: 20 bought and 20 sold net to the balance the journal shows (none).
  const std::int64_t buy = unknown_order("BUY", "777", 10 * kShare);
  const std::int64_t sell = unknown_order("SELL", "777", 20 * kShare);
  for (double wait : {0.0, 31.0, 31.0, 31.0}) pass_after(wait);
  EXPECT_FALSE(engine_->journal()->order(buy).final);
  EXPECT_FALSE(engine_->journal()->order(sell).final);
  EXPECT_EQ(engine_->journal()->unknown_orders().size(), 2u) << "listed until the chain's events decide them";
  EXPECT_TRUE(logged("WARNING [甲] 链上核对: token 777 同时有无应答的买单和卖单"));
  EXPECT_FALSE(logged("未成交，已结清"));
  // The balance still decides the shares themselves: 20 on the chain are held, whichever order moved them.
  sim_.exchange().set_chain_shares(kWallet, "777", 20 * kShare);
  pass_after(1);
  pass_after(31);
  EXPECT_EQ(holding(), 20 * kShare);
  EXPECT_EQ(engine_->journal()->unknown_orders().size(), 2u);
}

TEST_F(ChainWatchTest, ALaggingChainMovesNothing) {
  auto j = engine_->journal();
  const std::int64_t r = j->begin_round(account_key(kEoa), "777", "Q", "Yes", 10, 0.0125, 1);
  const std::int64_t id = j->record_order({account_key(kEoa), "BUY", "777", "Q", "Yes", 10 * kShare, 0.5, 1, 1, r});
  j->order_placed(id, "b", 1);
  j->observe(id, 20 * kShare, true, 1, std::nullopt, false);
  pass_after(0);  // the fill has not settled on the chain yet
  sim_.exchange().set_chain_shares(kWallet, "777", 20 * kShare);
  pass_after(31);
  pass_after(31);
  EXPECT_EQ(holding(), 20 * kShare);
  EXPECT_FALSE(logged("链上发现"));
  EXPECT_FALSE(logged("链上持仓少于"));
}

TEST_F(ChainWatchTest, ANodeMovesNoHoldingBeyondWhatTheUnansweredOrdersOrTheExchangeExplain) {
  auto j = engine_->journal();
  const std::int64_t r = j->begin_round(account_key(kEoa), "777", "Q", "Yes", 10, 0.0125, 1);
  const std::int64_t id = j->record_order({account_key(kEoa), "BUY", "777", "Q", "Yes", 10 * kShare, 0.5, 1, 1, r});
  j->order_placed(id, "b", 1);
  j->observe(id, 20 * kShare, true, 1, std::nullopt, false);  // 20 shares the exchange answered for
  const BigInt most = (BigInt(1) << 256) - 1;
  for (const BigInt& lie : {BigInt(0), most}) {
    sim_.exchange().set_chain_shares(kWallet, "777", lie);
    pass_after(1);
    pass_after(31);
    pass_after(31);
    EXPECT_EQ(holding(), 20 * kShare) << "a node's word against the exchange's answers";
  }
  EXPECT_TRUE(logged("WARNING [甲] 链上核对: token 777 链上数量 0.0000 与订单日志的 20.0000 不符，超出无应答订单可能的成交，未更正"));
  const auto lines = log_.messages();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("链上数量 0.0000") != std::string::npos; }), 1)
      << "told once for each figure";

  // An unanswered buy explains what it could have filled (10 U at no less than 0.001), never more.
  const std::int64_t buy = unknown_order("BUY", "777", 10 * kShare);
  pass_after(1);
  pass_after(31);
  EXPECT_EQ(holding(), 20 * kShare);
  EXPECT_FALSE(engine_->journal()->order(buy).final);
  sim_.exchange().set_chain_shares(kWallet, "777", 40 * kShare);
  pass_after(1);
  pass_after(31);
  EXPECT_EQ(holding(), 40 * kShare);
  EXPECT_EQ(engine_->journal()->order(buy).executed, 20 * kShare);

  // The exchange's own word that the shares are gone lets the chain correct the holding down.
  sim_.exchange().set_chain_shares(kWallet, "777", 0);
  pass_after(1);
  pass_after(31);
  EXPECT_EQ(holding(), 40 * kShare);
  j->set_aside(account_key(kEoa), "777", kShortOnExchangeReason, clock_->wall_seconds());
  pass_after(1);
  pass_after(31);
  EXPECT_EQ(holding(), 0);
}

// A second node set: a holding moves only where both read the same.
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
  test::LiveSim second_{{.markets = 1}, system_seconds, false};
  test::TempDir bundle_;
};

TEST_F(SecondNodeTest, AHoldingMovesOnlyWhereBothNodesAgree) {
  const std::int64_t buy = unknown_order("BUY", "777", 10 * kShare);
  sim_.exchange().set_chain_shares(kWallet, "777", 20 * kShare);
  pass_after(1);
  pass_after(31);
  EXPECT_EQ(holding(), 0);
  EXPECT_FALSE(engine_->journal()->order(buy).final);
  EXPECT_TRUE(logged("WARNING [甲] 链上核对: token 777 第二个 RPC 节点的数量与 20.0000 不符（或未能读取），未更正"));
  second_.exchange().set_chain_shares(kWallet, "777", 20 * kShare);
  pass_after(1);
  pass_after(31);
  EXPECT_EQ(holding(), 20 * kShare);
  EXPECT_TRUE(engine_->journal()->order(buy).final);
}

TEST_F(ChainWatchTest, ARoundsLossAsTheWalletShowedItAndADepositLeftOut) {
  engine_->scanner().publish({entry("Q")});
  sim_.exchange().set_chain_usdt(kWallet, 1000 * kShare);
  for (const char* id : {"b1", "s1", "b2", "s2"}) {
    place(json{{"orderId", id}});
    fill("20");
  }
  trading_->refuse("400 no");  // the third round's buy
  int rests = 0;
  run_until([&](double s) {
    if (s != 3.0) return false;
    ++rests;
    // Round one: the fills measured 0.04 (20 at 0.802, 20 at 0.8); the wallet lost 0.05 with fees.
    if (rests == 1) sim_.exchange().set_chain_usdt(kWallet, 1000 * kShare - kShare / 20);
    // Round two: a deposit of 500 U came in meanwhile.
    if (rests == 2) sim_.exchange().set_chain_usdt(kWallet, 1500 * kShare - kShare / 10);
    return rests == 3;
  });
  std::vector<RoundRecord> rounds = engine_->journal()->recent_rounds(10);
  ASSERT_EQ(rounds.size(), 2u);
  ASSERT_TRUE(rounds[1].chain_loss);
  EXPECT_NEAR(*rounds[1].chain_loss, 0.05, 1e-9);
  EXPECT_FALSE(rounds[0].chain_loss) << "a change its fills do not explain is left out";
  EXPECT_TRUE(logged("WARNING [甲] 链上余额变动 499.9500U 与本轮成交不符"));
  EXPECT_NEAR(engine_->journal()->figures("", 0, 1e18).measured_loss, 0.05 + 0.04, 1e-9) << "the chain figure counts";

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
