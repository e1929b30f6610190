// Faults on the money path, each in the smallest fixture that shows it: a crash during a fill
// check, a request that never left, fill quantities that cannot be trusted, a holding the
// exchange will not take beside one it will.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "engine/daily_limits.hpp"
#include "support/worker_fixture.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;
using test::kEoa;
using test::kShare;

class MoneyPath : public test::WorkerFixture {
 protected:
  JournalOrder only_order() {
    auto j = engine_->journal();
    return j->order(j->last_order_id());
  }
  // Puts a filled buy of `shares` of `token` into the journal, as an earlier run left it.
  void held_from_earlier_run(const std::string& token, int shares, double price = 0.8, double at = 1) {
    auto j = engine_->journal();
    const std::int64_t r = j->begin_round(account_key(kEoa), token, "Q" + token, "Yes", 10, 0.0125, at);
    // What `shares` cost at `price`: the floor's base is never above what the buy could have paid.
    const BigInt paid = BigInt(static_cast<long long>(shares * price * 1e6)) * kShare / 1000000;
    const std::int64_t id = j->record_order({account_key(kEoa), "BUY", token, "Q" + token, "Yes", paid, price, 1, at, r});
    j->order_placed(id, "b" + token, at);
    j->observe(id, shares * kShare, true, at, std::nullopt, false);
  }
};

TEST_F(MoneyPath, AnOrderLeftMidCheckByACrashIsAskedAboutAtTheNextStart) {
  auto j = engine_->journal();
  const double now = clock_->wall_seconds();
  const std::int64_t r = j->begin_round(account_key(kEoa), "777", "Q", "Yes", 10, 0.0125, now);
  const std::int64_t id = j->record_order({account_key(kEoa), "BUY", "777", "Q", "Yes", 10 * kShare, 0.8, 1, now, r});
  j->order_placed(id, "b", now);
  ASSERT_TRUE(j->order(id).next_check_at) << "due for the reconciler from the moment it is placed";
  // The process dies during the fill check. A journal of an older version left such an order
  // with no time to ask it again.
  j.reset();
  engine_.reset();
  {
    SQLite::Database db((dir_ / "journal.sqlite").string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE orders SET next_check_at = NULL");
  }
  restart();
  EXPECT_TRUE(logged("笔未确认的订单，已重新加入对账"));
  fill("20");  // the fill shows late
  EXPECT_EQ(engine_->reconciler().reconcile_due(), 1);
  EXPECT_EQ(holding(), 20 * kShare);
  EXPECT_TRUE(logged("SUCCESS [甲] 迟到成交: 买入 Q... [Yes] 20.0000，已计入持仓，将先卖出"));
}

TEST_F(MoneyPath, ARequestThatNeverLeftIsNotSentNotUnknown) {
  engine_->scanner().publish({entry("Q")});
  trading_->place_answers.push_back({PlaceResult::Kind::NotSent, std::nullopt, "Failed to connect to proxy"});
  run_one_round();
  const JournalOrder o = only_order();
  EXPECT_EQ(o.state, kOrderNotSent);
  EXPECT_TRUE(o.final);
  EXPECT_TRUE(engine_->journal()->unknown_orders().empty());
  EXPECT_FALSE(logged("订单无应答")) << "the client reports the failure, rate-limited; the worker adds nothing";
  EXPECT_TRUE(engine_->journal()->recent_rounds(10).empty()) << "the round never had a fill";
}

TEST_F(MoneyPath, AnOrderThatCannotBeSignedLeavesNoRow) {
  engine_->scanner().publish({entry("Q")});
  trading_->signing_fails = true;
  run_until([](double s) { return s == 5.0; });  // the rest after an error
  EXPECT_EQ(engine_->journal()->last_order_id(), 0) << "nothing was sent, so nothing is written down";
  EXPECT_TRUE(trading_->placed.empty());
  EXPECT_TRUE(logged("ERROR 交易错误: Secret 格式错误"));
}

TEST_F(MoneyPath, AFillThatCannotBeTrustedKeepsTheOrderPending) {
  // A FILLED buy of 10 U can fill at most 10 000 shares (at the lowest price, 0.001).
  std::vector<json> details;
  for (const json& qty : {json("1e999999"), json("NaN"), json("Infinity"), json("-5"), json(""), json(nullptr), json("0x10"),
                          json("1e308"), json("20000")})
    details.push_back({{"executedQty", qty}, {"status", "FILLED"}});
  // Done without saying how much: FILLED with nothing executed, and a status in another case.
  details.push_back({{"executedQty", "0"}, {"status", "FILLED"}});
  details.push_back({{"status", "FILLED"}, {"origQty", "0"}});
  details.push_back({{"executedQty", "20"}, {"status", "filled"}});
  for (const json& qty : details) {
    SetUp();
    engine_->scanner().publish({entry("Q")});
    place(json{{"orderId", "b"}});
    for (int i = 0; i < 5; ++i) trading_->order_answers.push_back(qty);
    run_one_round();
    const JournalOrder o = only_order();
    EXPECT_EQ(o.state, kOrderPlaced) << qty;
    EXPECT_FALSE(o.final) << qty << ": asked again";
    EXPECT_TRUE(o.next_check_at) << qty;
    EXPECT_EQ(o.executed, 0) << qty;
    auto lines = log_.messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("成交数量无法读取") != l.npos; }), 1)
        << qty;
    EXPECT_EQ(trading_->placed.size(), 1u) << qty << ": nothing is sold on a guess";
  }
}

TEST_F(MoneyPath, AStuckHoldingIsSetAsideAndTheNextOneIsSold) {
  held_from_earlier_run("777", 20);
  held_from_earlier_run("888", 20);
  engine_->scanner().publish({entry("Q")});
  for (int i = 0; i < kSellAttemptBudget; ++i) trading_->refuse("400 {\"error\":\"orderbook does not exist\"}");
  place(json{{"orderId", "s"}});
  fill("20");
  int rests = 0;
  std::size_t before_stop = 0;
  run_until([&](double s) {
    const bool stop = s == 3.0 && ++rests == 2;
    if (stop) before_stop = trading_->placed.size();
    return stop;
  });
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < before_stop; ++i) tokens.push_back(trading_->placed[i]["order"]["tokenId"]);
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "777"), kSellAttemptBudget) << "a bounded budget";
  EXPECT_GT(trading_->placed.size(), before_stop) << "the stop tries a holding set aside again: the grace is its bound";
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "888"), 1);
  EXPECT_EQ(holding("888"), 0) << "the sellable holding is sold";
  EXPECT_EQ(holding("777"), 20 * kShare) << "the stuck one is kept";
  auto aside = engine_->journal()->set_aside_holdings();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].token_id, "777");
  EXPECT_NE(aside[0].reason.find("orderbook does not exist"), std::string::npos);
  EXPECT_TRUE(logged("WARNING [甲] 卖出多次未成功，暂停卖出: Q777... [Yes] token 777 数量 20.0000"));
  // The budget's waits grow: about ten minutes of trading time in all.
  double waited = 0;
  for (double s : clock_->sleeps()) waited += s;
  EXPECT_GT(waited, 500);

  restart();  // listed at the next start, and tried again once trading starts
  EXPECT_TRUE(logged("暂停卖出的持仓: [" + account_key(kEoa) + "] token 777"));
}

TEST_F(MoneyPath, AStopSellsTheOtherHoldingsWhileOneWaitsForAnEarlierSell) {
  held_from_earlier_run("777", 20);
  held_from_earlier_run("888", 20);
  // An earlier run's sell of all of 777, answered, its fill not yet confirmed.
  auto j = engine_->journal();
  const std::string key = account_key(kEoa);
  const std::int64_t s = j->record_order({key, "SELL", "777", "Q777", "Yes", 20 * kShare, 0.8, 2, clock_->wall_seconds(),
                                      j->open_round(key, "777")});
  j->order_placed(s, "s777", clock_->wall_seconds());
  int asked = 0;
  trading_->answer_of["s777"] = [&]() -> std::optional<json> {
    if (++asked < 8) return json{{"executedQty", "0"}, {"status", "PENDING"}, {"origQty", "0"}};
    return json{{"executedQty", "20"}, {"status", "FILLED"}, {"origQty", "0"}};
  };
  int asked_when_888_sold = -1;
  trading_->on_place = [&] { asked_when_888_sold = asked; };
  place(json{{"orderId", "s888"}});
  fill("20");
  run_until([](double) { return true; });  // stopped from the worker's first sleep on
  ASSERT_EQ(trading_->placed.size(), 1u) << "the shares s777 may sell are never offered";
  EXPECT_EQ(trading_->placed[0]["order"]["tokenId"], "888");
  EXPECT_LT(asked_when_888_sold, 5) << "888 is sold while 777 waits, not after";
  EXPECT_EQ(holding("777"), 0);
  EXPECT_EQ(holding("888"), 0);
  EXPECT_FALSE(logged("停止后仍"));
}

TEST_F(MoneyPath, NoSellIntoABidBelowTheFloor) {
  held_from_earlier_run("777", 20);                      // bought at 0.8: the floor is 0.76
  market_->books["777"] = {0.5, 1000, 0.81, 1000};       // the book collapsed
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "s"}});
  fill("20");
  int waits = 0;
  run_until([&](double s) {
    if (s == 1.5 && ++waits == 3) market_->books["777"] = {0.79, 1000, 0.81, 1000};  // it recovers
    return s == 3.0;
  });
  EXPECT_EQ(sides(), (std::vector<std::string>{"SELL"})) << "nothing offered into the collapsed book";
  EXPECT_EQ(only_order().price, 0.79) << "sold at the bid read afresh";
  auto lines = log_.messages();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("买一价低于保护价") != l.npos; }), 1);
  EXPECT_TRUE(logged("WARNING [甲] 买一价低于保护价，暂不卖出: Q777... [Yes] 买一 50.0 保护价 76.0（买入价 80.0）"));
  EXPECT_EQ(holding(), 0);

  // With the floor off, the same book is sold into at once.
  SetUp();
  engine_->set_sell_floor(0);
  held_from_earlier_run("777", 20);
  market_->books["777"] = {0.5, 1000, 0.81, 1000};
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "s"}});
  fill("20");
  run_one_round();
  EXPECT_EQ(sides(), (std::vector<std::string>{"SELL"}));
  EXPECT_EQ(holding(), 0);
}

// A stop sells a holding below its floor once the book recovers, however late in the grace:
// its retries keep a steady pace instead of the waits that grow while trading runs.
TEST_F(MoneyPath, AStopSellsAHoldingBelowItsFloorOnceTheBookRecovers) {
  held_from_earlier_run("777", 20);                 // bought at 0.8: the floor is 0.76
  market_->books["777"] = {0.5, 1000, 0.81, 1000};  // a crowd of sellers took the bids
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "s"}});
  fill("20");
  double stopped_at = -1;
  std::vector<double> waits_in_stop;
  run_until([&](double s) {
    if (stopped_at < 0) {
      if (s != 1.5) return false;
      stopped_at = clock_->steady_seconds();  // the stop comes after the first refusal by the floor
      return true;
    }
    waits_in_stop.push_back(s);
    if (clock_->steady_seconds() - stopped_at >= 80) market_->books["777"] = {0.79, 1000, 0.81, 1000};
    return false;
  });
  EXPECT_EQ(holding(), 0) << "sold within the grace";
  EXPECT_EQ(only_order().price, 0.79);
  EXPECT_TRUE(logged("SUCCESS [甲] 平仓完成。"));
  EXPECT_FALSE(logged("停止后仍持有"));
  EXPECT_FALSE(logged("卖出多次未成功")) << "nor set aside by the budget of a day's trading";
  EXPECT_LE(*std::max_element(waits_in_stop.begin(), waits_in_stop.end()), kStopRetrySeconds);
  EXPECT_LT(clock_->steady_seconds() - stopped_at, kStopGraceSeconds);
}

TEST_F(MoneyPath, NoShareIsSoldBelowTheFloorHoweverDeepTheSellWalks) {
  held_from_earlier_run("777", 20, 0.5);  // the floor is 0.475
  market_->depth["777"] = {{{0.49, 2}, {0.30, 100}}, {{0.51, 100}}};
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "s1"}});
  fill("2");
  place(json{{"orderId", "s2"}});
  fill("18");
  run_until([&](double s) {
    if (s == 1.5) market_->depth["777"] = {{{0.49, 100}}, {{0.51, 100}}};  // the bids come back
    return s == 3.0;
  });
  std::vector<std::string> offered;
  for (const json& p : trading_->placed) offered.push_back(p["order"]["makerAmount"]);
  EXPECT_EQ(offered, (std::vector<std::string>{"2000000000000000000", "18000000000000000000"}))
      << "only what the bids at or above the floor take";
  EXPECT_TRUE(logged("WARNING [甲] 保护价以上的买单只够卖出 2.0000 / 20.0000: Q777... [Yes] 保护价 47.5，其余等待盘口恢复"));
  EXPECT_EQ(only_order().price, 0.49) << "priced at the levels it walks";
  EXPECT_EQ(holding(), 0);
}

TEST_F(MoneyPath, EveryHoldingHasAFloor) {
  // A round bought at 0.8 and sold; then the chain shows 20 more, with no round of their own.
  held_from_earlier_run("777", 20);
  auto j = engine_->journal();
  const std::int64_t sold = j->record_order({account_key(kEoa), "SELL", "777", "Q777", "Yes", 20 * kShare, 0.8, 2, 2,
                                              j->open_round(account_key(kEoa), "777")});
  j->order_placed(sold, "s", 2);
  j->observe(sold, 20 * kShare, true, 2, std::nullopt, false);
  j->settle_holding(account_key(kEoa), "777", 20 * kShare, 3);
  market_->books["777"] = {0.5, 1000, 0.81, 1000};
  engine_->scanner().publish({entry("Q")});
  run_until([](double s) { return s > 100; });  // the budget's long waits
  EXPECT_TRUE(logged("（保护价 76.0，按最近一次买入价 80.0）"));
  EXPECT_TRUE(trading_->placed.empty()) << "nothing sold into a bid far under the last buy";

  // Shares with no buy in view at all: the best bid when they were found is the floor's base.
  SetUp();
  engine_->journal()->settle_holding(account_key(kEoa), "777", 0, 1);
  engine_->journal()->settle_holding(account_key(kEoa), "888", 20 * kShare, 1);
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "s"}});
  fill("20");
  run_one_round();
  EXPECT_TRUE(logged("（保护价 76.0，按发现时的买一价 80.0）"));
  EXPECT_EQ(holding("888"), 0);
}

TEST_F(MoneyPath, ABuyReadsTheBookAfreshAndSpendsOnlyWhatItsTolerancePays) {
  engine_->scanner().publish({entry("Q")});  // ranked at an ask of 0.802: with 5 % the limit is 0.8421
  market_->depth["777"] = {{{0.80, 1000}}, {{0.90, 1000}}};  // the asks moved away
  run_one_round();
  EXPECT_TRUE(trading_->placed.empty());
  EXPECT_TRUE(logged("INFO [甲] 盘口已变化，跳过本轮: Q... [Yes] 卖一 90.0，限价 84.2 以内只有 0.00U"));
  EXPECT_EQ(engine_->journal()->last_order_id(), 0);

  // One buy against a book; returns what it spent, in base units.
  auto buy_against = [&](const BookLevels& book) -> std::string {
    SetUp();
    engine_->scanner().publish({entry("Q")});
    market_->depth["777"] = book;
    place(json{{"orderId", "b"}});
    fill("0", "CANCELED");
    run_one_round();
    return trading_->placed.size() == 1 ? trading_->placed[0]["order"]["makerAmount"].get<std::string>() : "none";
  };
  // 5 shares at 0.802 and 100 at 0.84: the 10 U walk both, and the price is what they pay.
  EXPECT_EQ(buy_against({{{0.80, 1000}}, {{0.802, 5}, {0.84, 100}}}), "10000000000000000000");
  EXPECT_NEAR(only_order().price, 10 / (5 + (10 - 4.01) / 0.84), 1e-9);
  // 8.02 U within the limit: only that is spent.
  EXPECT_EQ(buy_against({{{0.80, 1000}}, {{0.802, 10}, {0.95, 100}}}), "8020000000000000000");

  // No more is bought than the bids take back above its floor. A walk up thin asks whose average
  // (0.8387 for 10 U) puts the floor (0.7967) over the best bid: 6.49 U keeps it at 0.795.
  EXPECT_EQ(buy_against({{{0.795, 1000}}, {{0.802, 1}, {0.842, 1000}}}), "none");
  EXPECT_TRUE(logged("INFO [甲] 盘口已变化，跳过本轮: Q... [Yes] 买一 79.5，保护价以上的买单只够卖回 6.49U"));
  // 5 shares bid above the floor take back 4.01 U; 11 take back 8.822 U, which is bought.
  EXPECT_EQ(buy_against({{{0.80, 5}, {0.70, 1000}}, {{0.802, 1000}}}), "none");
  EXPECT_TRUE(logged("保护价以上的买单只够卖回 4.01U"));
  const std::string spent = buy_against({{{0.80, 11}, {0.70, 1000}}, {{0.802, 1000}}});
  EXPECT_NEAR(spent == "none" ? 0 : std::stod(spent) / 1e18, 8.822, 1e-6);
}

TEST_F(MoneyPath, RoundsOnOneTokenBuyNoMoreThanItsBidsTakeBackTogether) {
  // Other accounts' rounds hold 995 of the 1000 shares bid: 5 are left, 4.01 U at 0.802.
  TokenClaims::Claim others = engine_->claims().claim("777", 995);
  engine_->scanner().publish({entry("Q")});
  market_->depth["777"] = {{{0.80, 1000}}, {{0.802, 1000}}};
  run_one_round();
  EXPECT_TRUE(trading_->placed.empty());
  EXPECT_TRUE(logged("INFO [甲] 盘口已变化，跳过本轮: Q... [Yes] 买一 80.0，保护价以上的买单只够卖回 4.01U"));
  // Their rounds over, the bids are this round's: it buys and counts its own shares meanwhile.
  others = {};
  place(json{{"orderId", "b"}});
  fill("12.468827930174564");
  double claimed = 0;
  trading_->on_place = [&] { claimed = engine_->claims().claimed("777"); };
  place(json{{"orderId", "s"}});
  fill("12.468827930174564");
  run_one_round();
  EXPECT_EQ(sides(), (std::vector<std::string>{"BUY", "SELL"}));
  EXPECT_NEAR(claimed, 10 / 0.802, 1e-9);
  EXPECT_EQ(engine_->claims().claimed("777"), 0) << "given back when the round ends";
}

TEST_F(MoneyPath, TheFloorIsTakenFromWhatTheBuyPaid) {
  // Priced at 0.8243 by its walk (5 shares at 0.802, the rest at 0.84), the 10 U buy got 12.4688
  // shares: the asks had refilled at 0.802. Its floor is 0.7619, not 0.7831, and a bid of 0.78
  // takes the shares back.
  engine_->scanner().publish({entry("Q")});
  market_->depth_then["777"] = {{{{0.80, 1000}}, {{0.802, 5}, {0.84, 100}}}};
  market_->depth["777"] = {{{0.78, 1000}}, {{0.79, 1000}}};
  place(json{{"orderId", "b"}});
  fill("12.468827930174564");  // 10 / 0.802
  place(json{{"orderId", "s"}});
  fill("12.468827930174564");
  run_one_round();
  EXPECT_EQ(sides(), (std::vector<std::string>{"BUY", "SELL"}));
  EXPECT_FALSE(logged("买一价低于保护价"));
  EXPECT_EQ(holding(), 0);
  // A holding found later takes its floor from the journal the same way.
  auto j = engine_->journal();
  const JournalOrder buy = j->order(1);
  ASSERT_EQ(buy.side, "BUY");
  EXPECT_NEAR(buy.price, 10 / (5 + 5.99 / 0.84), 1e-9) << "journaled as its walk was priced";
  EXPECT_NEAR(*j->round_buy_price(buy.round_id), 0.802, 1e-9);
  EXPECT_NEAR(*j->last_buy_price(account_key(kEoa), "777"), 0.802, 1e-9);
}

TEST_F(MoneyPath, ARefusalThatMayAnswerADuplicateLeavesTheOrderUnknown) {
  engine_->scanner().publish({entry("Q")});
  trading_->refuse("400 {\"error\":\"duplicate order: already exists\"}");
  run_one_round();
  EXPECT_EQ(only_order().state, kOrderUnknown) << "the first copy may have executed";
  EXPECT_FALSE(only_order().final);
  // A plain refusal is final.
  engine_->scanner().publish({other_entry()});
  trading_->refuse("400 {\"error\":\"invalid signature\"}");
  run_one_round();
  EXPECT_EQ(only_order().token_id, "888");
  EXPECT_EQ(only_order().state, kOrderRefused);
}

TEST_F(MoneyPath, SellingWhatAnEarlierRunLeftHeldNeverLowersTheDaysLoss) {
  // Bought today by a run that ended on a quick exit: 20 shares at 0.8 (16 U) still held.
  held_from_earlier_run("777", 20, 0.8, clock_->wall_seconds());
  auto today = [&] {
    const Figures f = engine_->journal()->figures(account_key(kEoa), local_midnight(clock_->wall_seconds()), 1e18);
    return std::pair{f.loss, f.measured_loss};
  };
  const auto [predicted, measured] = today();
  EXPECT_DOUBLE_EQ(predicted, 0.0125) << "the round's predicted loss counts from its buy";
  EXPECT_DOUBLE_EQ(measured, 0) << "a held round's cost is no loss";
  const double shown = DailyLimits::sum(engine_->journal()->figures_by_account(local_midnight(clock_->wall_seconds()), 1e18)).total_loss;

  restart();
  engine_->scanner().publish({entry("Q")});
  place(json{{"orderId", "s"}});
  fill("20");  // sold at the bid, 0.8: what the buy paid
  run_until([&](double s) { return s == 3.0 && holding() == 0; });
  ASSERT_EQ(holding(), 0);
  EXPECT_EQ(trading_->placed.at(0)["order"]["side"], "SELL") << "the leftover is sold first";
  const auto [predicted_after, measured_after] = today();
  EXPECT_DOUBLE_EQ(predicted_after, predicted);
  EXPECT_GE(measured_after, measured) << "its close adds what the round lost, nothing comes off";
  EXPECT_GE(DailyLimits::sum(engine_->journal()->figures_by_account(local_midnight(clock_->wall_seconds()), 1e18)).total_loss,
            shown);
}

TEST_F(MoneyPath, EveryPathThatEmptiesAHoldingClosesItsRound) {
  // A sell that its own check left pending (the holding then set aside), confirmed late by the reconciler.
  held_from_earlier_run("777", 20);
  auto j = engine_->journal();
  const std::int64_t round = j->open_round(account_key(kEoa), "777");
  const std::int64_t sell = j->record_order({account_key(kEoa), "SELL", "777", "Q777", "Yes", 20 * kShare, 0.79, 2, 2, round});
  j->order_placed(sell, "s", clock_->wall_seconds());
  j->set_aside(account_key(kEoa), "777", "连续 10 次未卖出", clock_->wall_seconds());
  clock_->advance(kPlacedCheckDelaySeconds + 1);
  fill("20");
  EXPECT_EQ(engine_->reconciler().reconcile_due(), 1);
  EXPECT_EQ(j->open_round(account_key(kEoa), "777"), 0) << "closed with the fill that emptied it";
  EXPECT_EQ(stats().trades, 1);
  EXPECT_EQ(j->figures(account_key(kEoa), 0, 1e18).trades, 1);

  // A round an older version left open with nothing held and nothing pending is closed at start.
  held_from_earlier_run("888", 20);
  const std::int64_t left = j->open_round(account_key(kEoa), "888");
  const std::int64_t s2 = j->record_order({account_key(kEoa), "SELL", "888", "Q888", "Yes", 20 * kShare, 0.79, 3, 3, left});
  j->order_placed(s2, "s2", 3);
  j->observe(s2, 20 * kShare, true, 3, std::nullopt, false);
  j.reset();
  engine_.reset();
  {
    SQLite::Database db((dir_ / "journal.sqlite").string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE rounds SET state='open', closed_at=NULL, measured_loss=NULL WHERE id=" + std::to_string(left));
  }
  restart();
  EXPECT_TRUE(logged("已卖完但未结束的轮次，已按成交结算"));
  EXPECT_EQ(engine_->journal()->open_round(account_key(kEoa), "888"), 0);
}

}  // namespace
}  // namespace corvantis
