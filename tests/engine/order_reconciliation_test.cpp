// The worker with its order journal, in virtual time: late fills, missed sells, refusals that
// say the shares are not there, the stop grace, holdings across a restart, a failing disk.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "support/worker_fixture.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;
using test::kEoa;

using test::kShare;

class Reconcile : public test::WorkerFixture {};

TEST_F(Reconcile, LateBuyFillBecomesAHoldingThatIsSoldBeforeAnyNewBuy) {
  // 20 shares for the 10 U buy: it paid at most 0.50 a share, its floor's base.
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "b"}});
  pending(5);  // the fill shows only after the fast path's five polls
  int rests = 0;
  run_until([&](double s) {
    if (s != 3.0) return false;
    if (++rests > 1) return true;
    // The reconciler's turn, during the rest after the unfilled buy.
    EXPECT_TRUE(logged("WARNING [甲] FAK买单未成交"));
    EXPECT_EQ(holding(), 0);
    fill("20");
    EXPECT_EQ(engine_->reconciler().reconcile_due(), 1);
    EXPECT_TRUE(logged("SUCCESS [甲] 迟到成交: 买入 Q... [Yes] 20.0000，已计入持仓，将先卖出"));
    EXPECT_EQ(holding(), 20 * kShare);
    EXPECT_EQ(stats().volume, 10.0) << "the late buy books its leg and its loss";
    EXPECT_EQ(stats().total_loss, 0.0125);
    EXPECT_TRUE(engine_->journal()->due(1e12).empty()) << "a final state ends the checks";
    EXPECT_EQ(engine_->reconciler().reconcile_due(), 0);
    log_.clear();
    place(json{{"orderId", "s"}});
    fill("20");
    return false;
  });
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"INFO [甲] 先卖出已有持仓: Q... [Yes] 20.0000（保护价 47.5，按本轮买入价 50.0）",
                                                       "SUCCESS [甲] 卖出成交: 20.0000 (剩: 0.0000)",
                                                       "SUCCESS [甲] 平仓完成。"}));
  EXPECT_EQ(sides(), (std::vector<std::string>{"BUY", "SELL"})) << "no new buy while holding";
  EXPECT_EQ(stats().trades, 1);
  EXPECT_EQ(stats().volume, 20.0);
  EXPECT_EQ(holding(), 0);
}

TEST_F(Reconcile, ReconcilerBacksOffWhileTheExchangeShowsNothing) {
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "b"}});
  pending(5);
  int rests = 0;
  run_until([&](double s) { return s == 3.0 && ++rests == 1; });
  // The stop spent its grace asking every 2 s; the reconciler then follows the schedule.
  std::optional<double> next = engine_->journal()->unconfirmed()[0].next_check_at;
  ASSERT_TRUE(next);
  const std::size_t asked = trading_->queries.size();
  EXPECT_EQ(engine_->reconciler().reconcile_due(), 0);
  clock_->advance(*next - clock_->wall_seconds());
  EXPECT_EQ(engine_->reconciler().reconcile_due(), 1);
  EXPECT_EQ(trading_->queries.size(), asked + 1);
  const double age = clock_->wall_seconds() - engine_->journal()->unconfirmed()[0].created_at;
  ASSERT_LT(age, 180);
  EXPECT_EQ(*engine_->journal()->unconfirmed()[0].next_check_at - clock_->wall_seconds(), 3)
      << "a fill in doubt is asked about every few seconds in its first minutes";
  clock_->advance(200 - age);
  EXPECT_EQ(engine_->reconciler().reconcile_due(), 1);
  EXPECT_EQ(*engine_->journal()->unconfirmed()[0].next_check_at - clock_->wall_seconds(), 60) << "then less often";
}

TEST_F(Reconcile, AMissedSellFillIsFoundBeforeTheRetry) {
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "b"}});
  fill("20");
  place(json{{"orderId", "s1"}});
  for (int i = 0; i < 5; ++i) trading_->order_answers.push_back(std::nullopt);  // every poll times out
  fill("20");  // the query before the retry sees the fill
  run_one_round();
  EXPECT_EQ(sides(), (std::vector<std::string>{"BUY", "SELL"})) << "the shares are never offered twice";
  EXPECT_TRUE(logged("WARNING [甲] FAK卖出未成交，重试..."));
  EXPECT_TRUE(logged("SUCCESS [甲] 迟到成交: 卖出 Q... [Yes] 20.0000 (剩: 0.0000)"));
  EXPECT_TRUE(logged("SUCCESS [甲] 平仓完成。"));
  EXPECT_EQ(stats().trades, 1);
  EXPECT_EQ(holding(), 0);
}

TEST_F(Reconcile, ASellTheReconcilerConfirmedIsNeverOfferedAgain) {
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "b"}});
  fill("20");
  place(json{{"orderId", "s1"}});
  pending(5);
  bool reconciled = false;
  run_until([&](double s) {
    if (s == 1.5 && !reconciled) {
      // The reconciler's turn, in the rest after the unfilled sell: it sees the fill first.
      reconciled = true;
      clock_->advance(2);
      fill("20");
      EXPECT_EQ(engine_->reconciler().reconcile_due(), 1);
      EXPECT_EQ(holding(), 0);
    }
    return s == 3.0 || clock_->sleeps().size() > 100;  // a worker that keeps offering the sold shares
  });
  EXPECT_EQ(sides(), (std::vector<std::string>{"BUY", "SELL"})) << "the sold shares are not offered again";
  EXPECT_TRUE(logged("SUCCESS [甲] 平仓完成。"));
  EXPECT_FALSE(logged("交易所多次表示持仓不足"));
  EXPECT_EQ(stats().trades, 1);
  EXPECT_EQ(stats().volume, 20.0);
}

TEST_F(Reconcile, SharesAnUnconfirmedSellMayStillSellAreNotOfferedAgain) {
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "b"}});
  fill("20");
  place(json{{"orderId", "s1"}});
  pending(5);
  pending(1);  // still pending when asked before the retry: nothing is offered, it waits
  pending(1);  // asked again after the wait: still pending
  fill("20");
  run_one_round();
  EXPECT_EQ(sides(), (std::vector<std::string>{"BUY", "SELL"})) << "no sell of the shares s1 may sell";
  EXPECT_TRUE(logged("SUCCESS [甲] 平仓完成。"));
  EXPECT_EQ(trading_->queries.size(), 1u + 5 + 3);
  EXPECT_EQ(stats().trades, 1);
}

TEST_F(Reconcile, SharesTheExchangeKeepsDenyingAreSetAsideNotRetriedForever) {
  engine_->scanner().publish({entry("Q"), other_entry()});
  place(json{{"orderId", "b"}});
  fill("20");
  for (int i = 0; i < 3; ++i) trading_->refuse("400 not enough shares");
  run_one_round();
  EXPECT_EQ(sides(), (std::vector<std::string>{"BUY", "SELL", "SELL", "SELL"}));
  EXPECT_TRUE(logged("WARNING [甲] 交易所多次表示持仓不足，暂停卖出: Q... [Yes] token 777 数量 20.0000"));
  EXPECT_EQ(holding(), 20 * kShare) << "kept in the journal";
  EXPECT_EQ(stats().trades, 0);

  log_.clear();
  trading_->refuse("400 no");  // the next round buys: the set-aside holding does not block it
  run_one_round();
  EXPECT_EQ(sides().back(), "BUY");
  EXPECT_EQ(trading_->placed.back()["order"]["tokenId"], "888") << "but its token is not bought again";
  EXPECT_FALSE(logged("先卖出已有持仓"));
}

TEST_F(Reconcile, StopEndsWithinTheGraceAndListsWhatIsLeft) {
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "b"}});
  fill("20");
  for (int i = 0; i < 200; ++i) trading_->refuse("400 no bids");
  double stopped_at = 0;
  run_until([&](double s) {
    if (s != 0.5) return false;
    stopped_at = clock_->steady_seconds();
    return true;
  });
  const double spent = clock_->steady_seconds() - stopped_at;
  EXPECT_GE(spent, kStopGraceSeconds);
  EXPECT_LT(spent, kStopGraceSeconds + 15) << "at most one more attempt after the grace";
  EXPECT_EQ(engine_->live_workers(), 0);
  EXPECT_TRUE(logged("WARNING ⚠️ 停止后仍持有: [甲] Q... [Yes] token 777 数量 20.0000"));
  EXPECT_EQ(holding(), 20 * kShare);
}

TEST_F(Reconcile, StopWaitsForThisRunsUnconfirmedOrdersAndSellsTheirFills) {
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "b"}});
  pending(5);
  fill("20");  // shows when the stop asks about it
  place(json{{"orderId", "s"}});
  fill("20");
  run_one_round();  // stops at the rest
  EXPECT_TRUE(logged("迟到成交: 买入"));
  EXPECT_TRUE(logged("SUCCESS [甲] 平仓完成。"));
  EXPECT_FALSE(logged("停止后仍"));
  EXPECT_EQ(holding(), 0);
}

TEST_F(Reconcile, HoldingsOfAnEarlierRunAreReportedOnLoadAndSoldFirst) {
  {
    auto j = engine_->journal();
    const std::int64_t r = j->begin_round(account_key(kEoa), "777", "Q", "Yes", 10, 0.0125, 1);
    const std::int64_t id = j->record_order({account_key(kEoa), "BUY", "777", "Q", "Yes", 10 * kShare, 0.8, 1, 1, r});
    j->order_placed(id, "b", 1);
    j->observe(id, 20 * kShare, true, 1, std::nullopt, false);
    // The process died while a buy of another token was being sent.
    const std::int64_t r2 = j->begin_round(account_key(kEoa), "888", "R", "Yes", 10, 0.0125, 2);
    (void)j->record_order({account_key(kEoa), "BUY", "888", "R", "Yes", 10 * kShare, 0.8, 2, 2, r2});
  }
  engine_.reset();  // the process ends; a new engine starts on the same folder
  engine_ = std::make_unique<BotEngine>(std::ref(log_), deps_);
  engine_->load_accounts_from_config();
  account_ = engine_->registered_accounts().at(0);
  EXPECT_TRUE(logged("WARNING [甲] 上次运行留下的持仓: Q... [Yes] token 777 数量 20.0000（开始交易后先卖出）"));
  EXPECT_TRUE(logged("上次运行中断时有订单已发出但未收到应答: BUY R... [Yes] token 888 数量 10.0000U"));
  log_.clear();
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "s"}});
  fill("20");
  run_one_round();
  EXPECT_EQ(sides(), (std::vector<std::string>{"SELL"}));
  EXPECT_EQ(stats().trades, 1) << "the earlier run's round closes";
  EXPECT_EQ(engine_->journal()->figures(account_key(kEoa), 0, 1e18).trades, 1);
}

TEST_F(Reconcile, AFullDiskStopsTheAccountBeforeAnythingUnrecordedIsSent) {
  engine_->scanner().publish({entry("Q")});
  // The file may not grow any more: every write fails as on a full disk.
  std::error_code ec;
  const auto wal = std::filesystem::file_size(dir_ / "journal.sqlite-wal", ec);
  ASSERT_FALSE(ec);
  struct rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = static_cast<rlim_t>(wal);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  place(json{{"orderId", "b"}});
  run_one_round();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(trading_->placed.empty()) << "no order leaves without its record";
  EXPECT_EQ(engine_->live_workers(), 0);
  auto lines = log_.messages();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("ERROR", 0) == 0; }), 1);
  EXPECT_TRUE(logged("ERROR ❌ 订单日志写入失败，受影响的账户已停止交易"));
  EXPECT_TRUE(logged("WARNING [甲] 订单日志不可用，该账户已停止交易"));
}

TEST_F(Reconcile, AnAccountDeletedFromTheFileSellsItsHoldingAndStops) {
  auto j = engine_->journal();
  const std::int64_t r = j->begin_round(account_key(kEoa), "777", "Q", "Yes", 10, 0.0125, 1);
  const std::int64_t id = j->record_order({account_key(kEoa), "BUY", "777", "Q", "Yes", 10 * kShare, 0.8, 1, 1, r});
  j->observe(id, 20 * kShare, true, 1, std::nullopt, false);
  test::write_file(config_, json{{"accounts", json::array()}}.dump());
  engine_->load_accounts_from_config();
  log_.clear();
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "s"}});
  fill("20");
  int pauses = 0;
  run_until([&](double s) { return s == 2.0 && ++pauses == 2; });
  EXPECT_EQ(sides(), (std::vector<std::string>{"SELL"})) << "it sells what it holds and buys nothing";
  EXPECT_EQ(log_.messages().front(), "INFO [甲] 已从配置文件中删除，停止交易（持仓先卖出）...");
  EXPECT_TRUE(logged("SUCCESS [甲] 平仓完成。"));
  EXPECT_EQ(holding(), 0);
}

TEST_F(Reconcile, NoJournalNoTrading) {
  test::TempDir other;
  deps_.journal_path = [&] { return other / "missing" / "journal.sqlite"; };
  engine_ = std::make_unique<BotEngine>(std::ref(log_), deps_);
  engine_->load_accounts_from_config();
  engine_->start_trading();
  EXPECT_FALSE(engine_->trading_running());
  EXPECT_TRUE(logged("ERROR ❌ 订单日志无法打开，交易不会启动"));
  EXPECT_TRUE(logged("ERROR 订单日志不可用，无法开始交易"));
}

}  // namespace
}  // namespace corvantis
