// Selling one holding from the page: the engine's control checks the account and the token against
// the journal, takes a set-aside holding back, and hands the sell to the account's worker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "status/status_control.hpp"
#include "support/worker_fixture.hpp"

namespace corvantis::test {
namespace {

class SellFromPage : public WorkerFixture {
 protected:
  // A confirmed buy of 10 shares of `token` for the fixture's account.
  void hold(const std::string& token = "777") {
    OrderJournal& j = *engine_->journal();
    const std::int64_t r = j.begin_round(kEoa, token, "Will it rain?", "Yes", 10, 0.0125, 100);
    const std::int64_t id = j.record_order({kEoa, "BUY", token, "Will it rain?", "Yes", 10 * kShare, 0.5, 42, 100, r});
    j.order_placed(id, "0xid", 101);
    j.observe(id, 10 * kShare, true, 102, std::nullopt, true);
  }
  bool logged(const std::string& part) {
    for (const std::string& line : log_.messages())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(SellFromPage, RefusedWithoutAHoldingOrItsArguments) {
  EngineControl control(*engine_);
  const json cases[] = {
      json::object(),
      {{"account", kEoa}},
      {{"account", kEoa}, {"token", ""}},
      {{"account", kEoa}, {"token", 777}},
      {{"account", kEoa}, {"token", "777"}},  // nothing held
      {{"account", "0x00000000000000000000000000000000000000ff"}, {"token", "777"}},
  };
  for (const json& args : cases) EXPECT_THROW(control.act("sell", args, "127.0.0.1"), std::invalid_argument) << args.dump();
  EXPECT_FALSE(logged("状态页操作"));
  EXPECT_EQ(engine_->live_workers(), 0);
}

TEST_F(SellFromPage, WhileTradingRunsTheWorkerTakesBackASetAsideHolding) {
  hold();
  engine_->journal()->set_aside(account_key(kEoa), "777", "测试", 100);
  EngineTestAccess::set_trading(*engine_, true);
  EngineControl control(*engine_);
  // Trading runs, and this account's start check failed: it has no worker to sell with.
  EXPECT_THROW(control.act("sell", {{"account", kEoa}, {"token", "777"}}, "127.0.0.1"), std::invalid_argument);
  EXPECT_EQ(engine_->journal()->set_aside_holdings(account_key(kEoa)).size(), 1u) << "nothing done";
  ASSERT_EQ(EngineTestAccess::claim_worker(*engine_), 1u);  // its worker runs
  const std::string message = control.act("sell", {{"account", kEoa}, {"token", "777"}}, "127.0.0.1");
  EXPECT_NE(message.find("[甲]"), std::string::npos) << message;
  EXPECT_TRUE(logged("状态页操作（来自 127.0.0.1）: 卖出持仓 [甲]")) << testing::PrintToString(log_.messages());
  EXPECT_TRUE(engine_->journal()->set_aside_holdings(account_key(kEoa)).empty());
  EngineTestAccess::set_trading(*engine_, false);
}

TEST_F(SellFromPage, WhileTradingIsOffAWorkerSellsThatHoldingAndEnds) {
  hold("777");
  hold("888");
  place(json{{"orderId", "s"}});
  fill("10");
  EngineControl control(*engine_);
  control.act("sell", {{"account", kEoa}, {"token", "777"}}, "127.0.0.1");
  EXPECT_TRUE(logged("状态页操作（来自 127.0.0.1）: 卖出持仓 [甲] 正在卖出持仓 token 777"));
  // The worker started for it sells the shares within the stop's grace (virtual time) and ends;
  // the account's other holding stays.
  for (int i = 0; i < 5000 && (engine_->live_workers() > 0 || !logged("平仓完成")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(engine_->live_workers(), 0) << testing::PrintToString(log_.messages());
  EXPECT_EQ(sides(), (std::vector<std::string>{"SELL"}));
  EXPECT_EQ(trading_->placed.at(0)["order"]["tokenId"], "777");
  EXPECT_EQ(holding("777"), 0);
  EXPECT_EQ(holding("888"), 10 * kShare) << "only the holding asked for is sold";
}

TEST_F(SellFromPage, ASecondHoldingAskedForWhileTheFirstSellsIsSoldToo) {
  hold("777");
  hold("888");
  for (int i = 0; i < 2; ++i) {
    place(json{{"orderId", "s" + std::to_string(i)}});
    fill("10");
  }
  // The first sale's worker waits at its first sleep until the second sale has been asked for.
  std::atomic<bool> go{false};
  clock_->on_sleep = [&](double) {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  EngineControl control(*engine_);
  control.act("sell", {{"account", kEoa}, {"token", "777"}}, "127.0.0.1");
  const std::string second = control.act("sell", {{"account", kEoa}, {"token", "888"}}, "127.0.0.1");
  EXPECT_NE(second.find("正在卖出持仓 token 888"), std::string::npos) << second;
  go = true;
  for (int i = 0; i < 5000 && (engine_->live_workers() > 0 || holding("888") > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(engine_->live_workers(), 0);
  EXPECT_EQ(holding("777"), 0);
  EXPECT_EQ(holding("888"), 0) << "the page said it is being sold";
}

TEST_F(SellFromPage, SharesAdoptedIntoATokenWithAnOpenRoundAreRefused) {
  hold("777");  // this program's round on 777 is open
  OrderJournal& j = *engine_->journal();
  const std::string key = account_key(kEoa), wallet = "0xca71af068ee220f061632f497f6606eb8cc3b743";
  TransferEvent e;  // 7 shares bought on the exchange's web page
  e.tx_hash = "0x" + std::string(64, 'a');
  e.block = 10, e.token_id = "777", e.from = "0x" + std::string(40, '1'), e.to = wallet, e.amount = 7 * kShare;
  j.record_transfers(key, {e}, {{10, 100.0}}, 10, {});
  j.explain_transaction(key, e.tx_hash, "elsewhere", 0);
  // Their sale would be booked to the open round, its income counted against the round's loss.
  EngineControl control(*engine_);
  try {
    control.act("adopt", {{"account", kEoa}, {"token", "777"}}, "127.0.0.1");
    ADD_FAILURE() << "adopted";
  } catch (const std::invalid_argument& refused) {
    EXPECT_NE(std::string(refused.what()).find("未结束的轮次"), std::string::npos) << refused.what();
  }
  EXPECT_EQ(holding("777"), 10 * kShare);
  EXPECT_EQ(j.shares_of_others(key, wallet).at("777"), 7 * kShare) << "still listed as others'";
  EXPECT_EQ(engine_->live_workers(), 0);
}

}  // namespace
}  // namespace corvantis::test
