/*
 * Runs the engine's market scanning against a fake market and a virtual clock, so prices, pauses
 * and failures are scripted. Tests put books and a market list into the fake, then analyse one
 * record, rank a list, run one pass through the scanner, or run the whole loop; passes leave their
 * result in the engine's market cache, where the tests read it. The loop runs on the test's own
 * thread, so the scanning flag must be set before it and cleared from the `on_list` hook, or the
 * call would not return.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/engine_fakes.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

class Scanner : public testing::Test {
 protected:
  // The default member initialisers have already built the market and the clock when this body
  // runs; the engine is made last, once `deps_` is filled in.
  Scanner() {
    deps_.market = market_;
    deps_.clock = clock_;
    deps_.random = std::make_shared<test::ScriptedRandom>();
    deps_.config_path = [] { return std::filesystem::path("/nonexistent/config.json"); };
    engine_ = std::make_unique<BotEngine>(std::ref(log_), deps_);
  }
  MarketList analyze(const json& market) { return engine_->_analyze_single_market(market); }
  // The arguments put both prices first, but the stored array alternates price and size: bid, bid
  // size, ask, ask size. Sizes are in shares, so a depth in USDT is size times price. A token
  // without a call to this has no book and gives no entry.
  void book(const std::string& token, double bid, double ask, double bid_size = 100, double ask_size = 100) {
    market_->books[token] = {bid, bid_size, ask, ask_size};
  }

  std::shared_ptr<test::FakeMarket> market_ = std::make_shared<test::FakeMarket>();
  std::shared_ptr<test::VirtualClock> clock_ = std::make_shared<test::VirtualClock>();
  test::LogRecorder log_;
  EngineDeps deps_;
  // Declared last so that it is destroyed first: the engine holds a reference to `log_`, which
  // must outlive it.
  std::unique_ptr<BotEngine> engine_;
};

// An absent `outcomes` falls back to numbered names, while a null or unreadable one discards the
// whole market. The number comes from the position in the id list, not from the entries kept: with
// ids 1, 404 and 3, the last is still "Option 3" although 404 has no book.
TEST_F(Scanner, TokenListsAndOutcomeNames) {
  book("1", 0.5, 0.51), book("2", 0.4, 0.41), book("3", 0.3, 0.31);
  struct Case { const char* name; json market; std::vector<std::string> directions; };
  const Case cases[] = {
      {"both as JSON text", {{"question", "Q"}, {"clobTokenIds", "[\"1\", \"2\"]"}, {"outcomes", "[\"Yes\", \"No\"]"}}, {"Yes", "No"}},
      {"both as arrays", {{"question", "Q"}, {"clobTokenIds", {"1", "2"}}, {"outcomes", {"Yes", "No"}}}, {"Yes", "No"}},
      {"three ids, two names", {{"question", "Q"}, {"clobTokenIds", {"1", "2", "3"}}, {"outcomes", {"A", "B"}}}, {"A", "B", "Option 3"}},
      {"no outcomes", {{"question", "Q"}, {"clobTokenIds", {"1", "2"}}}, {"Option 1", "Option 2"}},
      {"outcomes null", {{"question", "Q"}, {"clobTokenIds", {"1", "2"}}, {"outcomes", nullptr}}, {}},
      {"outcomes not JSON", {{"question", "Q"}, {"clobTokenIds", {"1", "2"}}, {"outcomes", "[\"Yes\""}}, {}},
      {"outcomes a number", {{"question", "Q"}, {"clobTokenIds", {"1", "2"}}, {"outcomes", 3}}, {}},
      {"ids absent", {{"question", "Q"}}, {}},
      {"ids null", {{"question", "Q"}, {"clobTokenIds", nullptr}}, {}},
      {"ids empty", {{"question", "Q"}, {"clobTokenIds", json::array()}}, {}},
      {"ids empty text", {{"question", "Q"}, {"clobTokenIds", "[]"}}, {}},
      {"ids not JSON", {{"question", "Q"}, {"clobTokenIds", "[1, "}}, {}},
      {"one-sided sibling skipped", {{"question", "Q"}, {"clobTokenIds", {"1", "404", "3"}}}, {"Option 1", "Option 3"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : analyze(c.market)) got.push_back(e.direction);
    EXPECT_EQ(got, c.directions) << c.name;
  }
}

TEST_F(Scanner, PricesSpreadValidityAndLoss) {
  // The spread is taken between the displayed prices and rounded again. For 0.8025 and 0.8075 the
  // display shows 80.2 and 80.8, so the spread is 0.6 although the raw gap is 0.5. The second
  // rounding also matters at the limit: 80.2 - 80.1 in doubles is slightly over 0.1, yet the entry
  // must be valid. A crossed book has a negative spread and counts as valid.
  struct Case { double bid, ask; double bid_p, ask_p, spread; bool valid; double loss; };
  const Case cases[] = {
      {0.801, 0.802, 80.1, 80.2, 0.1, true, 10 * ((0.802 - 0.801) / 0.802)},
      {0.7, 0.701, 70.0, 70.1, 0.1, true, 10 * ((0.701 - 0.7) / 0.701)},
      {0.8, 0.82, 80.0, 82.0, 2.0, false, 10 * ((0.82 - 0.8) / 0.82)},
      {0.1235, 0.2, 12.3, 20.0, 7.7, false, 10 * ((0.2 - 0.1235) / 0.2)},
      {0.8025, 0.8075, 80.2, 80.8, 0.6, false, 10 * ((0.8075 - 0.8025) / 0.8075)},
      {0.6, 0.55, 60.0, 55.0, -5.0, true, 10 * ((0.55 - 0.6) / 0.55)},
      {1.2, 1.201, 120.0, 120.1, 0.1, false, 10 * ((1.201 - 1.2) / 1.201)},  // above 1: no real quote
      {-0.5, 0.5, -50.0, 50.0, 100.0, false, 10 * ((0.5 + 0.5) / 0.5)},
      {0.05, 0.1, 5.0, 10.0, 5.0, false, 5.0},  // last: the check after the loop reads its book
  };
  for (const auto& c : cases) {
    book("7", c.bid, c.ask, 3, 4);
    MarketList got = analyze({{"question", "Q"}, {"clobTokenIds", {"7"}}});
    ASSERT_EQ(got.size(), 1u) << c.bid;
    const MarketEntry& e = got[0];
    EXPECT_EQ(e.bid_p, c.bid_p) << c.bid;
    EXPECT_EQ(e.ask_p, c.ask_p) << c.bid;
    EXPECT_EQ(e.spread, c.spread) << c.bid;
    EXPECT_EQ(e.valid, c.valid) << c.bid;
    EXPECT_DOUBLE_EQ(e.loss_usdt, c.loss) << c.bid;
    EXPECT_EQ(e.ask_depth_usdt, 4 * c.ask);
    EXPECT_EQ(e.bid_depth_usdt, 3 * c.bid);
    EXPECT_EQ(e.raw_ask_p, c.ask);
    EXPECT_EQ(e.sort_ask_p, c.ask);
  }
  EXPECT_NEAR(analyze({{"question", "Q"}, {"clobTokenIds", {"7"}}}).at(0).loss_usdt, 5.0, 1e-12);
  // Just below the floor; the last case above, with an ask of exactly 0.1, was kept.
  book("8", 0.05, 0.099);
  EXPECT_TRUE(analyze({{"question", "Q"}, {"clobTokenIds", {"8"}}}).empty()) << "asks under 0.1 are skipped";
  // The first two parameters are the spread limit and the amount per trade. The book below has a
  // displayed spread of 50.2 - 50.0 = 0.2, exactly at the new limit, and its loss scales with 25
  // instead of the default 10.
  engine_->set_params(0.2, 25, 0.5, 5);
  book("9", 0.5, 0.502);
  MarketEntry e = analyze({{"question", "Q"}, {"clobTokenIds", {"9"}}}).at(0);
  EXPECT_TRUE(e.valid);
  EXPECT_EQ(e.loss_usdt, 25 * ((0.502 - 0.5) / 0.502));
  EXPECT_FALSE(analyze({{"clobTokenIds", {"9"}}}).at(0).title.has_value());
}

// Loss ascends, then ask and depth descend. After g (-0.1) and c (0.02) come the four entries at
// 0.05: d, b and e have the higher ask, d leads by depth, b and e tie fully and keep their input
// order, and a follows with the lower ask. The NaN loss of f must be placed last explicitly, since
// NaN is not less than anything and a plain comparison would not be a consistent order for
// sorting.
TEST_F(Scanner, RankingIsStableOnThreeKeys) {
  auto entry = [](double loss, double ask, double depth, std::string tag) {
    MarketEntry e;
    e.loss_usdt = loss, e.sort_ask_p = ask, e.ask_depth_usdt = depth, e.direction = std::move(tag);
    return e;
  };
  MarketList ranked = MarketScanner::rank({entry(0.05, 0.5, 1, "a"), entry(0.05, 0.6, 1, "b"), entry(0.02, 0.3, 1, "c"),
                                       entry(0.05, 0.6, 9, "d"), entry(0.05, 0.6, 1, "e"), entry(NAN, 0.5, 1, "f"),
                                       entry(-0.1, 0.5, 1, "g")});
  std::string order;
  for (auto& e : ranked) order += e.direction;
  EXPECT_EQ(order, "gcdbeaf");
}

TEST_F(Scanner, PassesPublishPauseAndSurviveFailures) {
  EngineTestAccess::set_scanning(*engine_, true);
  book("1", 0.5, 0.51);
  json one_market = json::array({{{"question", "Q"}, {"clobTokenIds", {"1"}}}});
  int pass = 0;
  // Pass 1 takes 1.2 s at the default 3.0 s target; pass 2 takes 2.5 s; pass 3 gets an empty list;
  // pass 4 fails; pass 5 runs at a 0.5 s target.
  market_->on_list = [&] {
    // The hook runs before the list is handed over, so what it sets applies to the same pass.
    ++pass;
    if (pass == 1) market_->markets = one_market, clock_->advance(1.2);
    if (pass == 2) clock_->advance(2.5);
    if (pass == 3) market_->markets = json::array();
    if (pass == 4) throw std::runtime_error("boom");
    if (pass == 5) market_->markets = one_market, engine_->set_params(0.1, 10, 1, 0.5);
    if (pass == 6) EngineTestAccess::set_scanning(*engine_, false);
  };
  testing::internal::CaptureStdout();
  engine_->_scan_market_loop();
  testing::internal::GetCapturedStdout();
  std::vector<double> sleeps = clock_->sleeps();
  // A pass sleeps for the target less the time it took, with a floor of one second: 3.0 - 1.2 =
  // 1.8, while 3.0 - 2.5 = 0.5 is raised to 1.0. The sixth pass still sleeps after the flag is
  // cleared, hence six sleeps for six passes.
  ASSERT_EQ(sleeps.size(), 6u);
  EXPECT_NEAR(sleeps[0], 1.8, 1e-9);
  EXPECT_EQ(sleeps[1], 1.0);
  EXPECT_EQ(sleeps[2], 5.0) << "empty list";
  EXPECT_EQ(sleeps[3], 5.0) << "failure";
  EXPECT_EQ(sleeps[4], 1.0) << "never under one second";
  EXPECT_EQ(engine_->market_cache()->size(), 1u) << "the empty list left the last ranking standing";
  auto lines = log_.messages();
  // The exact count also shows that an empty list writes no line of its own.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO === 市场扫描线程启动 ===");
  EXPECT_EQ(lines[1], "ERROR 扫描线程异常: boom");
}

TEST_F(Scanner, AMarketListThatIsNotPresentKeepsTheRanking) {
  book("1", 0.5, 0.51);
  market_->markets = json::array({{{"question", "Q"}, {"clobTokenIds", {"1"}}}});
  ASSERT_TRUE(engine_->scanner().scan_once());
  // Each of these makes the pass report failure without publishing, so the entry from the first
  // pass must survive all of them.
  for (const json& absent : {json(false), json(0), json(""), json(nullptr), json::object()}) {
    market_->markets = absent;
    EXPECT_FALSE(engine_->scanner().scan_once()) << absent.dump();
    EXPECT_EQ(engine_->market_cache()->size(), 1u) << absent.dump();
  }
}

TEST_F(Scanner, EveryMarketEmptyPublishesAnEmptyList) {
  // A placeholder entry goes in first, so an empty cache at the end proves that the pass replaced
  // it. Unlike an empty market list, a list whose markets have no usable books does clear the
  // ranking.
  engine_->scanner().publish({MarketEntry{}});
  EngineTestAccess::set_scanning(*engine_, true);
  market_->markets = json::array({{{"question", "Q"}, {"clobTokenIds", {"404"}}}});
  market_->on_list = [&] {
    if (market_->list_calls == 2) EngineTestAccess::set_scanning(*engine_, false);
  };
  engine_->_scan_market_loop();
  EXPECT_TRUE(engine_->market_cache()->empty());
}

// A pass spread per token gives the very ranking that analysing market by market gives, ties and
// unusable books included.
TEST_F(Scanner, PerTokenPassRanksAsMarketByMarketAnalysis) {
  json markets = json::array();
  // A fixed seed with wrapping unsigned arithmetic makes the books repeat from run to run, so a
  // failure can be reproduced.
  std::uint32_t seed = 7;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) % 1000; };
  for (int m = 0; m < 40; ++m) {
    json ids = json::array();
    for (int t = 0; t < 1 + m % 3; ++t) {
      const std::string token = std::to_string(1000 + 10 * m + t);
      ids.push_back(token);
      // Bids run from 0.01 to about 0.81, so some asks fall under the 0.1 floor and are skipped.
      // An ask lies zero to three thousandths above its bid; zero gives equal losses, which pushes
      // the ordering on to ask, depth and input order.
      const double bid = 0.01 + next() / 1250.0;
      if (next() % 9 == 0) book(token, 0, bid + 0.01, 0, 0);  // no bids
      else book(token, bid, bid + (next() % 4) * 0.001, 10 + next(), 10 + next() % 5);  // many ties
    }
    markets.push_back({{"question", "M" + std::to_string(m)}, {"clobTokenIds", ids.dump()}});
  }
  market_->markets = markets;
  MarketList by_market;
  for (const json& m : markets)
    for (MarketEntry& e : analyze(m)) by_market.push_back(std::move(e));
  // Ranking is stable, so full ties keep market order here; the pass can match only if it gathers
  // its per-token results in that same order, whichever request finishes first.
  by_market = MarketScanner::rank(std::move(by_market));
  ASSERT_GT(by_market.size(), 50u);  // the books without bids give no entry
  ASSERT_TRUE(engine_->scanner().scan_once());
  const MarketList& by_token = *engine_->market_cache();
  ASSERT_EQ(by_token.size(), by_market.size());
  for (std::size_t i = 0; i < by_token.size(); ++i) {
    EXPECT_EQ(by_token[i].token_id, by_market[i].token_id) << i;
    EXPECT_EQ(by_token[i].loss_usdt, by_market[i].loss_usdt) << i;
    EXPECT_EQ(by_token[i].valid, by_market[i].valid) << i;
  }
}

// Pass after pass, a record whose question, tokens or outcomes changed is read again; what
// each pass publishes is what analysing that pass's records alone gives.
TEST_F(Scanner, ChangedRecordsArePlannedAgainBetweenPasses) {
  book("1", 0.5, 0.51), book("2", 0.4, 0.41), book("3", 0.3, 0.31);
  const json a = {{"question", "Q"}, {"clobTokenIds", "[\"1\", \"2\"]"}, {"outcomes", "[\"Yes\", \"No\"]"}};
  // Builds a variant of `a` with one field replaced. A discarded JSON value is the signal to
  // remove the key, since null is itself a value under test.
  auto with = [&](const char* key, json value) {
    json r = a;
    if (value.is_discarded()) r.erase(key);
    else r[key] = std::move(value);
    return r;
  };
  const json other = {{"question", "Other"}, {"clobTokenIds", {"3"}}};
  // Each step differs from the one before in a way that a remembered record could miss: the same
  // record twice, outcomes going from absent to null and back, a new question, new tokens, a
  // record that is no object, and two records swapping places before one disappears.
  const json passes[] = {
      json::array({a}),
      json::array({a}),
      json::array({with("outcomes", json(json::value_t::discarded))}),
      json::array({with("outcomes", nullptr)}),
      json::array({with("outcomes", json(json::value_t::discarded))}),
      json::array({with("question", "Q2")}),
      json::array({with("clobTokenIds", "[\"3\"]")}),
      json::array({"not a record"}),
      json::array({other, a}),
      json::array({a, other}),
      json::array({a}),
  };
  // All passes use the same engine, so anything it keeps from one pass is there to go stale in the
  // next.
  for (std::size_t i = 0; i < std::size(passes); ++i) {
    market_->markets = passes[i];
    MarketList expected;
    for (const json& m : passes[i])
      for (MarketEntry& e : analyze(m)) expected.push_back(std::move(e));
    expected = MarketScanner::rank(std::move(expected));
    // Passes 3 and 7 yield no entries. The previous ranking must then be gone, and the return
    // value of the pass is not asserted.
    if (expected.empty()) {
      engine_->scanner().scan_once();
      EXPECT_TRUE(engine_->market_cache()->empty()) << "pass " << i;
      continue;
    }
    ASSERT_TRUE(engine_->scanner().scan_once());
    const MarketList& got = *engine_->market_cache();
    ASSERT_EQ(got.size(), expected.size()) << "pass " << i;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].token_id, expected[k].token_id) << "pass " << i;
      // Token ids alone would not reveal a stale outcome name or question.
      EXPECT_EQ(got[k].direction, expected[k].direction) << "pass " << i;
      EXPECT_EQ(got[k].title, expected[k].title) << "pass " << i;
    }
  }
}

TEST_F(Scanner, AtMostTwentyAnalysesAtOnceInMarketOrder) {
  struct SlowMarket : test::FakeMarket {
    // Counts the calls in progress and records the highest count. A failed exchange reloads
    // `seen`, so the loop retries only while this call's count is still higher. The short sleep
    // makes calls overlap, and the ask grows with the token number, so token 1 has the smallest
    // loss.
    std::array<double, 4> fetch_token_price_raw(const std::string& token) override {
      int now = ++in_flight;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --in_flight;
      return {0.5, 100, 0.5 + std::stoi(token) * 0.0001, 100};
    }
    std::atomic<int> in_flight{0}, peak{0};
  };
  auto slow = std::make_shared<SlowMarket>();
  json markets = json::array();
  // Market "1" holds token 100 and market "100" holds token 1, so the ranking has to reverse the
  // list order.
  for (int i = 1; i <= 100; ++i) markets.push_back({{"question", std::to_string(i)}, {"clobTokenIds", {std::to_string(101 - i)}}});
  slow->markets = markets;
  deps_.market = slow;
  // The fixture's engine was built on the ordinary fake, so a second one is made from the changed
  // `deps_`.
  BotEngine engine(std::ref(log_), deps_);
  EngineTestAccess::set_scanning(engine, true);
  slow->on_list = [&] {
    if (slow->list_calls == 2) EngineTestAccess::set_scanning(engine, false);
  };
  engine._scan_market_loop();
  EXPECT_LE(slow->peak, 20);
  EXPECT_GE(slow->peak, 2);
  auto cache = engine.market_cache();
  ASSERT_EQ(cache->size(), 100u);
  EXPECT_EQ(*cache->front().title, "100") << "token 1 has the smallest spread";

  // Work is spread per token, on threads kept from pass to pass: two markets of thirty tokens
  // keep more than two threads busy, and later passes make no thread.
  json wide = json::array();
  // With only two markets, splitting the work by market could never have more than two requests in
  // flight, so a peak above two proves that it is split by token.
  for (int m = 0; m < 2; ++m) {
    json ids = json::array();
    for (int i = 1; i <= 30; ++i) ids.push_back(std::to_string(30 * m + i));
    wide.push_back({{"question", "W" + std::to_string(m)}, {"clobTokenIds", ids}});
  }
  slow->markets = wide;
  // The hundred-market passes have already raised the peak, so it must restart for the checks
  // below to say anything about this list.
  slow->peak = 0;
  // Linux lists one entry per thread of the process in this directory, so counting entries counts
  // threads.
  auto threads = [] {
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) (void)e, ++n;
    return n;
  };
  ASSERT_TRUE(engine.scanner().scan_once());
  const std::size_t after_first = threads();
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(engine.scanner().scan_once());
  EXPECT_EQ(threads(), after_first);
  EXPECT_GT(slow->peak, 2) << "requests of one market run side by side";
  EXPECT_LE(slow->peak, 20);
  ASSERT_EQ(engine.market_cache()->size(), 60u);
  EXPECT_EQ(engine.market_cache()->front().token_id, "1");
  EXPECT_EQ(engine.market_cache()->front().direction, "Option 1");
}

}  // namespace
}  // namespace corvantis
