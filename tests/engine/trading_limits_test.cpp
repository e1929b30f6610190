// Daily loss caps and volume targets, in virtual time, counted from the journal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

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
    for (const char* f : {"journal.sqlite", "journal.sqlite-wal", "journal.sqlite-shm"}) std::filesystem::remove(dir_ / f);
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
      {{0.01, 0, 0}, "WARNING [甲] ⛔ 已达上限: 今日损耗 0.013U 已达账户日损耗上限 0.010U，暂停交易", LimitState::LossCapReached},
      {{0, 0.0125, 0}, "WARNING [甲] ⛔ 已达上限: 所有账户今日损耗 0.013U 已达总日损耗上限 0.013U，暂停交易", LimitState::LossCapReached},
      {{0, 0, 20}, "WARNING [甲] 🎯 已达目标: 今日交易量 20.00U 已达账户日交易量目标 20.00U，暂停交易", LimitState::TargetReached},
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
  EXPECT_TRUE(logged("⛔ 已达上限: 今日损耗 0.013U"));
}

}  // namespace
}  // namespace corvantis
