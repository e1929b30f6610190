// Daily loss caps and volume targets, in virtual time, counted from the journal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/temp_dir.hpp"
#include "support/worker_fixture.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;
using test::kEoa;

class Limits : public test::WorkerFixture {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    WorkerFixture::SetUp();
    engine_->scanner().publish({entry("Q")});
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
  // A new engine on an empty journal.
  void fresh_start() {
    engine_.reset();
    for (const char* f : {"journal.sqlite", "journal.sqlite-wal", "journal.sqlite-shm", "journal.sqlite.in-use"}) std::filesystem::remove(dir_ / f);
    SetUp();
  }
  // Queues one whole round: the buy fills 20 shares, one sell closes them.
  void queue_round() {
    place(json{{"orderId", "b"}});
    fill("20");
    place(json{{"orderId", "s"}});
    fill("20");
  }
  std::size_t buys() {
    std::size_t n = 0;
    for (const json& p : trading_->placed) n += p["order"]["side"] == "BUY";
    return n;
  }
  bool logged(const std::string& text) {
    for (const std::string& line : log_.messages())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  static constexpr double kNextMidnight = 1765065600;  // the virtual clock starts at 05:46:40 UTC
};

TEST_F(Limits, CapsAndTargetStopAfterTheRoundThatReachesThem) {
  struct Case {
    TradingLimits limits;
    const char* line;
    LimitState state;
  };
  const Case cases[] = {
      // The measured loss (20 shares bought at 0.802, sold at 0.8: 0.04) is above the predicted 0.0125.
      {{0.01, 0, 0}, "WARNING [甲] ⛔ 已达上限: 今日损耗 0.040U 已达账户日损耗上限 0.010U，暂停交易", LimitState::LossCapReached},
      {{0, 0.0125, 0}, "WARNING [甲] ⛔ 已达上限: 所有账户今日损耗 0.040U 已达总日损耗上限 0.013U，暂停交易", LimitState::LossCapReached},
      // Volume is what executed: 20 shares bought at 0.802 and sold at the fresh bid of 0.8.
      {{0, 0, 32}, "WARNING [甲] 🎯 已达目标: 今日交易量 32.04U 已达账户日交易量目标 32.00U，暂停交易", LimitState::TargetReached},
  };
  for (const Case& c : cases) {
    fresh_start();
    engine_->daily_limits().set(c.limits);
    queue_round();
    run_until([](double s) { return s == 2.0; });  // the first pause after the round
    EXPECT_EQ(buys(), 1u) << c.line;
    EXPECT_TRUE(logged("SUCCESS [甲] 平仓完成。")) << "the round that reached the limit ran to its end";
    EXPECT_EQ(log_.messages().back(), c.line);
    EXPECT_EQ(engine_->daily_limits().states().at(kEoa), c.state);
  }
}

TEST_F(Limits, ANewDayOrARaisedLimitResumesAtOnce) {
  for (const bool raise : {false, true}) {
    fresh_start();
    engine_->daily_limits().set({0.01, 0, 0});
    queue_round();
    int pauses = 0;
    int rests = 0;
    run_until([&](double s) {
      if (s == 2.0 && ++pauses == 1) {
        if (raise) engine_->daily_limits().set({1.0, 0, 0});
        else clock_->advance(kNextMidnight - clock_->wall_seconds() + 1);
        trading_->refuse("400 no");  // the next round's buy
      }
      return s == 3.0 && ++rests == 2;
    });
    EXPECT_EQ(pauses, 1) << raise;
    EXPECT_TRUE(logged("INFO [甲] 限额已解除，恢复交易！")) << raise;
    EXPECT_EQ(buys(), 2u) << raise;
    EXPECT_EQ(engine_->daily_limits().states().at(kEoa), LimitState::None);
  }
}

TEST_F(Limits, ARestartKeepsTodaysFigures) {
  engine_->daily_limits().set({0.01, 0, 0});
  queue_round();
  run_until([](double s) { return s == 2.0; });
  ASSERT_EQ(buys(), 1u);

  engine_.reset();  // the program ends and starts again on the same folder
  engine_ = std::make_unique<BotEngine>(std::ref(log_), deps_);
  engine_->load_accounts_from_config();
  account_ = engine_->registered_accounts().at(0);
  engine_->daily_limits().set({0.01, 0, 0});
  engine_->scanner().publish({entry("Q")});
  log_.clear();
  run_until([](double s) { return s == 2.0; });
  EXPECT_EQ(buys(), 1u) << "nothing bought after the restart";
  EXPECT_TRUE(logged("⛔ 已达上限: 今日损耗 0.040U"));
}

// The caps on their own, over a journal: a cap trips on the larger of the predicted and the
// measured loss, and the measured one is what the fills moved at the prices seen.
TEST(DailyLimitsAlone, ACapTripsOnTheMeasuredLossWhenItIsLarger) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  test::TempDir dir;
  OrderJournal journal(dir / "journal.sqlite");
  const BigInt share("1000000000000000000");
  const double at = 1765000000;
  const std::int64_t r = journal.begin_round("0xaa", "777", "Q", "Yes", 10, 0.05, at);
  const std::int64_t buy = journal.record_order({"0xaa", "BUY", "777", "Q", "Yes", 10 * share, 0.5, 1, at, r});
  journal.observe(buy, 20 * share, true, at, std::nullopt, false);
  const std::int64_t sell = journal.record_order({"0xaa", "SELL", "777", "Q", "Yes", 20 * share, 0.45, 2, at, r});
  const auto closed = journal.observe(sell, 20 * share, true, at, std::nullopt, false).closed;
  ASSERT_EQ(closed.size(), 1u) << "closed with the fill that emptied it";
  EXPECT_TRUE(journal.close_position("0xaa", "777", 1000, at).empty());
  EXPECT_DOUBLE_EQ(closed[0].measured_loss, 1.0) << "10 U spent, 9 U got back";
  EXPECT_DOUBLE_EQ(journal.recent_rounds(1).at(0).measured_loss.value_or(-1), 1.0);
  const Figures today = journal.figures("0xaa", at - 3600, 1e18);
  EXPECT_DOUBLE_EQ(today.loss, 0.05);
  EXPECT_DOUBLE_EQ(today.measured_loss, 1.0);

  DailyLimits limits;
  limits.set({0.5, 0, 0});
  auto [state, why] = limits.check("0xAA", journal, at + 60);
  EXPECT_EQ(state, LimitState::LossCapReached) << "0.05 predicted, 1.0 measured";
  EXPECT_EQ(why, "今日损耗 1.000U 已达账户日损耗上限 0.500U");
  EXPECT_EQ(limits.states().at("0xAA"), LimitState::LossCapReached);
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace corvantis
