// The round-trip worker in virtual time against scripted exchange answers.
#include <gtest/gtest.h>

#include "engine/log_text.hpp"
#include "support/worker_fixture.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;
using test::kEoa;

class Worker : public test::WorkerFixture {};

TEST_F(Worker, EmptyOrUnusableCacheWaitsQuietly) {
  // Neither entry qualifies: 7.99 lies just under the required depth of 8 and the other is marked
  // invalid. Such a round must leave no log line and no order.
  engine_->scanner().publish({entry("shallow", 7.99), [] { auto e = entry("invalid"); e.valid = false; return e; }()});
  int waits = 0;
  // The predicate gets the length of each sleep and ends the run on true, here at the second 3:
  // one start delay of 1, then two idle rounds.
  run_until([&](double s) { return s == 3.0 && ++waits == 2; });
  EXPECT_EQ(clock_->sleeps(), (std::vector<double>{1, 3, 3}));
  EXPECT_TRUE(log_.snapshot().empty());
  EXPECT_TRUE(trading_->placed.empty());
  EXPECT_TRUE(stats().start_time.has_value());
}

TEST_F(Worker, PicksAmongTheFirstFiveCandidatesAtTheDepthBound) {
  MarketList cache = {entry("too shallow", 7.9999)};
  // Depth 8.0 is just enough, so seven entries qualify, yet the draw spans indices 0 to 4 only.
  // The shallow first entry takes no place among them: index 4 gives number 5.
  for (int i = 1; i <= 7; ++i) cache.push_back(entry("市场编号第" + std::to_string(i) + "号的一个很长的问题标题", 8.0));
  engine_->scanner().publish(cache);
  random_->ints = {4};
  trading_->refuse("400 bad order");
  run_one_round();
  ASSERT_FALSE(random_->int_ranges.empty());
  EXPECT_EQ(random_->int_ranges[0], (std::pair<long long, long long>{0, 4}));
  auto lines = log_.snapshot();
  ASSERT_EQ(lines.size(), 1u) << "a refused buy logs nothing";
  EXPECT_EQ(lines[0].first, "TRADE");
  EXPECT_EQ(lines[0].second, "[甲] 本轮市场:市场编号第5号的一个很长的问题标题... [Yes] 买入价:80.2 卖出价:80.1 预计损耗:0.013U");
  EXPECT_EQ(sleeps_after_start(), (std::vector<double>{3}));
}

TEST_F(Worker, FullRoundBooksVolumeTradesAndLoss) {
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "o1"}});
  fill("20");
  place(json{{"orderId", "o2"}});
  fill("20");
  run_one_round();
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{
      "TRADE [甲] 本轮市场:Q... [Yes] 买入价:80.2 卖出价:80.1 预计损耗:0.013U",
      "SUCCESS [甲] 买入成交! 持仓: 20.0000",
      "SUCCESS [甲] 卖出成交: 20.0000 (剩: 0.0000)",
      "SUCCESS [甲] 平仓完成。"}));
  EXPECT_EQ(sleeps_after_start(), (std::vector<double>{1, 0.5, 1.0, 1, 3}));
  EXPECT_EQ(stats().volume, 20.0);
  EXPECT_EQ(stats().trades, 1);
  EXPECT_EQ(stats().total_loss, 0.0125);
  ASSERT_EQ(trading_->placed.size(), 2u);
  const json& buy = trading_->placed[0]["order"];
  const json& sell = trading_->placed[1]["order"];
  EXPECT_EQ(buy["side"], "BUY");
  EXPECT_EQ(buy["makerAmount"], "10000000000000000000");
  EXPECT_EQ(buy["maker"], "0xca71aF068eE220F061632f497F6606eb8CC3B743");
  EXPECT_EQ(buy["tokenId"], "777");
  EXPECT_EQ(buy["salt"], "1765000001000") << "Unix milliseconds plus the random part (0 here)";
  EXPECT_EQ(sell["side"], "SELL");
  EXPECT_EQ(sell["makerAmount"], "20000000000000000000");
  EXPECT_EQ(trading_->queries[0], (std::pair<std::string, std::string>{payload_digest(trading_->placed[0]), "777"}));
}

TEST_F(Worker, BuyAnswers) {
  struct Case {
    const char* name; std::optional<json> answer; std::vector<std::string> lines; std::vector<double> sleeps;
  };
  // A balance complaint in errorMsg brings a 60-second pause before the usual rest, while one in
  // error is a plain refusal that logs nothing. An empty object counts as a refusal too.
  const Case cases[] = {
      {"balance complaint without order id", json{{"success", false}, {"errorMsg", "not enough Balance / allowance"}},
       {"ERROR [甲] 余额不足! 暂停60秒"}, {60, 3}},
      {"refusal naming the balance", json{{"error", "insufficient balance"}}, {}, {3}},
      {"no answer", std::nullopt,
       {"WARNING [甲] 订单无应答，状态未知: 买入 Q... [Yes] token 777 数量 10.0000U（已记入订单日志；交易所接口无法在没有订单号时查询它）",
        "WARNING 状态未知的订单: [甲] 买入 Q... [Yes] token 777 数量 10.0000U（请在交易所核对）"},
       {3}},
      {"empty answer", json::object(), {}, {3}},
      // Neither an order id nor an error: it may have been placed, so it is unknown, listed at the stop.
      {"accepted without id", json{{"success", true}},
       {"WARNING [甲] 订单无应答，状态未知: 买入 Q... [Yes] token 777 数量 10.0000U（已记入订单日志；交易所接口无法在没有订单号时查询它）",
        "WARNING 状态未知的订单: [甲] 买入 Q... [Yes] token 777 数量 10.0000U（请在交易所核对）"},
       {3}},
      {"an answer that is not an object", json::array({1}), {"ERROR 交易错误: unexpected answer: [1]", "WARNING 状态未知的订单: [甲] 买入 Q... [Yes] token 777 数量 10.0000U（请在交易所核对）"}, {5}},
  };
  for (const auto& c : cases) {
    fresh_start();
    engine_->scanner().publish({entry("Q")});
    place(c.answer);
    run_until([](double s) { return s == 3.0 || s == 5.0; });
    auto lines = log_.messages();
    ASSERT_FALSE(lines.empty()) << c.name;
    lines.erase(lines.begin());  // the TRADE line
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(sleeps_after_start(), c.sleeps) << c.name;
    EXPECT_EQ(stats().volume, 0.0) << c.name;
  }
}

TEST_F(Worker, FillCheckRules) {
  struct Case {
    const char* name; std::vector<json> details; const char* hold; std::size_t queries;
  };
  // A zero reading is polled again, up to five times in all, and unusable answers such as null, an
  // array or "abc" count as zero. A non-zero reading ends the polling even if it comes to nothing:
  // 5e-19 × 10^18 is 0.5, so the result is 0 after one query. Only the exact status FILLED lets
  // origQty stand in for a zero.
  const Case cases[] = {
      {"filled with zero executed takes origQty", {{{"executedQty", "0"}, {"status", "FILLED"}, {"origQty", "12.5"}}}, "12500000000000000000", 1},
      {"status in lower case counts as zero", {{{"executedQty", "0"}, {"status", "filled"}, {"origQty", "12.5"}}}, "0", 5},
      {"below one base unit returns at once", {{{"executedQty", "5e-19"}}}, "0", 1},
      {"number form", {{{"executedQty", 2.5}}}, "2500000000000000000", 1},
      {"pending then filled", {{{"executedQty", "0"}, {"status", "PENDING"}}, nullptr, json::array(), {{"executedQty", "abc"}}, {{"executedQty", " 1E1 "}}}, "10000000000000000000", 5},
      {"missing key", {{{"status", "FILLED"}}}, "0", 5},
  };
  for (const auto& c : cases) {
    // Running SetUp again makes the query and sleep counts below start from zero for each case.
    // The check is called directly, with no worker running, so no start delay is among the sleeps.
    SetUp();
    for (const auto& d : c.details) trading_->order_answers.push_back(d);
    test::FakeTrading& api = *trading_;
    BigInt got = engine_->_check_executed_qty(api, 56, "o", "t");
    EXPECT_EQ(got.str(), c.hold) << c.name;
    EXPECT_EQ(trading_->queries.size(), c.queries) << c.name;
    EXPECT_EQ(clock_->sleeps().size(), c.queries) << c.name << ": one second before each poll";
  }
}

TEST_F(Worker, SellLoopRemainders) {
  struct Case {
    const char* name; std::vector<std::pair<std::optional<json>, std::optional<std::string>>> sells;
    std::vector<std::string> sell_amounts; std::vector<std::string> lines;
  };
  // A position counts as closed once 1000 base units or fewer are left. 20 minus
  // 19.999999999999999 leaves exactly 1000 and ends the loop; 19.999999999999998999 leaves 1001,
  // which is sold again.
  const Case cases[] = {
      {"1000 left closes", {{json{{"orderId", "s"}}, "19.999999999999999"}}, {"20000000000000000000"},
       {"SUCCESS [甲] 卖出成交: 20.0000 (剩: 0.0000)", "SUCCESS [甲] 平仓完成。"}},
      {"1001 left sells again", {{json{{"orderId", "s"}}, "19.999999999999998999"}, {json{{"orderId", "t"}}, "0.000000000000001001"}},
       {"20000000000000000000", "1001"},
       {"SUCCESS [甲] 卖出成交: 20.0000 (剩: 0.0000)", "SUCCESS [甲] 卖出成交: 0.0000 (剩: 0.0000)", "SUCCESS [甲] 平仓完成。"}},
      {"refusals and retries", {{json{{"error", "bad"}}, std::nullopt}, {json::array({"x"}), std::nullopt},
                                {json{{"orderId", "s"}}, "0"}, {json{{"orderId", "t"}}, "20"}},
       {"20000000000000000000", "20000000000000000000", "20000000000000000000", "20000000000000000000"},
       {"WARNING [甲] 卖出请求错，重试...", "WARNING [甲] 卖出请求错，重试...", "WARNING [甲] FAK卖出未成交，重试...",
        "SUCCESS [甲] 卖出成交: 20.0000 (剩: 0.0000)", "SUCCESS [甲] 平仓完成。"}},
  };
  for (const auto& c : cases) {
    SetUp();
    engine_->scanner().publish({entry("Q")});
    place(json{{"orderId", "b"}});
    fill("20");
    for (const auto& [answer, executed] : c.sells) {
      place(answer);
      if (executed) {
        if (*executed == "0") {
          // A zero fill is polled five times before the loop gives up on that order, so it needs
          // five answers.
          for (int i = 0; i < 5; ++i) fill("0", "CANCELED");
        } else {
          fill(*executed);
        }
      }
    }
    run_one_round();
    auto lines = log_.messages();
    lines.erase(lines.begin(), lines.begin() + 2);  // TRADE and the buy
    EXPECT_EQ(lines, c.lines) << c.name;
    std::vector<std::string> amounts;
    for (std::size_t i = 1; i < trading_->placed.size(); ++i) amounts.push_back(trading_->placed[i]["order"]["makerAmount"]);
    EXPECT_EQ(amounts, c.sell_amounts) << c.name;
    EXPECT_EQ(stats().trades, 1) << c.name;
    EXPECT_EQ(stats().volume, 20.0) << c.name;
  }
}

TEST_F(Worker, StopWhileHoldingSellsFirst) {
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "b"}});
  fill("20");
  // The first sell while stopping is refused, to show that a stop does not abandon the position:
  // the loop tries again and announces the clearing on each pass.
  trading_->refuse("400 bad order");
  place(json{{"orderId", "s"}});
  fill("20");
  run_until([](double s) { return s == 0.5; });  // stop right after the buy filled
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{
      "TRADE [甲] 本轮市场:Q... [Yes] 买入价:80.2 卖出价:80.1 预计损耗:0.013U", "SUCCESS [甲] 买入成交! 持仓: 20.0000",
      "WARNING [甲] 停止中... 清理持仓: 20.0000", "WARNING [甲] 卖出请求错，重试...",
      "WARNING [甲] 停止中... 清理持仓: 20.0000", "SUCCESS [甲] 卖出成交: 20.0000 (剩: 0.0000)", "SUCCESS [甲] 平仓完成。"}));
  EXPECT_EQ(clock_->sleeps().back(), 3.0) << "it rests, then ends";
  EXPECT_EQ(engine_->live_workers(), 0);
}

TEST_F(Worker, PartialFillAndOddAmounts) {
  engine_->set_params(0.1, 1.1, 1.0, 3.0);
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "b"}});
  // A cancelled order still counts for what it executed, so the 0.5 shares become the position to
  // sell.
  fill("0.5", "CANCELED");
  place(json{{"orderId", "s"}});
  fill("0.5");
  run_one_round();
  // The double nearest 1.1 lies slightly above it. Times 10^18 that is about
  // 1100000000000000088.8, and doubles of this size are 128 apart, so the product lands on the
  // value ending in 128.
  EXPECT_EQ(trading_->placed[0]["order"]["makerAmount"], "1100000000000000128");
  EXPECT_EQ(trading_->placed[1]["order"]["makerAmount"], "500000000000000000");
  EXPECT_EQ(stats().volume, 2.2);
}

TEST_F(Worker, DisabledAccountPausesAndResumesWithOneLineEach) {
  engine_->scanner().publish({});
  write_config(false);
  engine_->load_accounts_from_config();
  log_.clear();
  int checks = 0;
  run_until([&](double s) {
    // The status is looked at every 2 seconds; the account is enabled again during the third wait,
    // so a single pause line covers three waits.
    if (s == 2.0 && ++checks == 3) {
      write_config(true);
      engine_->load_accounts_from_config();
    }
    return s == 3.0;
  });
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"INFO [甲] 检测到停用状态，暂停交易...",
                                                       "INFO [甲] 状态更新为: 🟢 启用", "INFO [甲] 重新启用，恢复交易！"}));
  EXPECT_EQ(sleeps_after_start(), (std::vector<double>{2, 2, 2, 3}));
}

TEST_F(Worker, StopDuringTheFirstDelayEndsWithoutARound) {
  run_until([](double s) { return s == 1.0; });
  EXPECT_TRUE(log_.snapshot().empty());
  // The start time is set before the first delay, so it exists even though no round ran.
  EXPECT_TRUE(stats().start_time.has_value());
  EXPECT_EQ(clock_->sleeps().size(), 1u);
}

}  // namespace
}  // namespace corvantis

// Titles in log lines: whole up to 40 characters; longer ones keep their end, where the
// number that tells markets apart usually is.
TEST(LogTitle, KeepsWhatTellsMarketsApart) {
  using namespace corvantis;
  EXPECT_EQ(log_title("Q"), "Q...");
  EXPECT_EQ(log_title("全球气温创纪录?（第 38 期）"), "全球气温创纪录?（第 38 期）...");
  const std::string forty(40, 'a');
  EXPECT_EQ(log_title(forty), forty + "...");
  EXPECT_EQ(log_title("这是一个非常非常长的预测市场问题标题，用来检验日志里的标题会不会被截得太短（第 38 期）"),
            "这是一个非常非常长的预测市场问题标题，用来检验日志里的标…得太短（第 38 期）...");
  EXPECT_EQ(log_title("这是一个非常非常长的预测市场问题标题，用来检验日志里的标题会不会被截得太短（第 38 期）", 28),
            "这是一个非常非常长的预测市场问题…得太短（第 38 期）...")
      << "a shorter bound keeps the same end";
  EXPECT_EQ(last_code_points("ab期）", 2), "期）");
  EXPECT_EQ(last_code_points("ab", 5), "ab");
  EXPECT_EQ(code_point_count("a期）"), 3u);
}
