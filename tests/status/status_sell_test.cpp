// Selling one holding from the page: the engine's control checks the account and the token against
// the journal, takes a set-aside holding back, and hands the sell to the account's worker.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvantis::test
