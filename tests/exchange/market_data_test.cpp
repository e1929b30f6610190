// The market-data client against the simulated exchange over HTTPS on loopback.
#include <gtest/gtest.h>

#include <mutex>

#include "exchange/market_data_fast.hpp"
#include "support/live_sim.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

// Each test gets a new fixture, and with it its own simulated exchange and an empty list of
// pauses. The client's waits are recorded instead of slept, so retry delays can be compared
// exactly and cost no time.
class MarketData : public testing::Test {
 protected:
  // One origin is passed with a trailing slash and the other without, so both spellings are
  // exercised. The pause callback captures this fixture, so a client must not outlive it.
  MarketDataClient client() {
    return MarketDataClient(sim_.origin() + "/", sim_.origin(), [this](double s) {
      std::lock_guard lock(m_);
      pauses_.push_back(s);
    });
  }
  // Replaces the whole script with a single rule: the next count requests whose path starts with
  // path get this answer. An empty retry_after stands for an answer without that header.
  void script(const std::string& path, int status, int count, const std::string& body = "{}",
              const std::string& retry_after = "") {
    sim_.exchange().set_faults({{"script", json::array({{{"path_prefix", path}, {"status", status}, {"count", count},
                                                         {"body", body}, {"retry_after", retry_after}}})}});
  }
  // Gives 0 when the report has no entry for the endpoint.
  long requests(const char* endpoint) { return sim_.report()["requests"].value(endpoint, 0L); }
  // Takes levels as [price, size] texts in the order the client receives them, with the best one
  // last. sim::Book holds the best level first, so each side is walked backwards.
  void set_book(const std::string& token, const json& bids, const json& asks) {
    sim::Book book;
    json wire = {{"bids", bids}, {"asks", asks}};
    auto side = [](const json& levels, std::vector<sim::Level>& out) {
      for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        // Prices become whole thousandths. Adding 0.5 before the cast rounds to the nearest, so
        // "0.801" gives 801 even if the product falls just below it.
        double p = std::stod((*it)[0].get<std::string>()) * 1000 + 0.5;
        // Sizes are scaled by 10 and then by 10^17, 10^18 in all: "1234.6" becomes 12346 times
        // 10^17. Only one decimal of a size survives the cast.
        out.push_back({static_cast<std::int64_t>(p), BigInt(static_cast<long long>(std::stod((*it)[1].get<std::string>()) * 10)) * BigInt("100000000000000000")});
      }
    };
    side(bids, book.bids);
    side(asks, book.asks);
    sim_.exchange().set_book(token, book);
  }

  test::LiveSim sim_;
  std::mutex m_;
  std::vector<double> pauses_;
};

const char* kMarkets = "/public/api/v1/markets/";
const char* kBook = "/public/api/v1/book";

TEST_F(MarketData, FirstPageOfActiveMarkets) {
  sim_.exchange().set_market_records(json::array());
  json records = json::array();
  for (int i = 0; i < 130; ++i) records.push_back({{"question", "q" + std::to_string(i)}});
  sim_.exchange().set_market_records(records);
  testing::internal::CaptureStdout();
  json markets = client().get_active_markets();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The client asks for 100 records and fetches no second page, so q100 to q129 are left out.
  ASSERT_EQ(markets.size(), 100u);
  EXPECT_EQ(markets[99]["question"], "q99");
  EXPECT_EQ(sim_.exchange().last_request().target, std::string(kMarkets) + "?active=true&closed=false&limit=100");
}

// Market data follows a redirect within the same https origin only.
TEST_F(MarketData, RedirectsStayWithinTheOrigin) {
  // The scheme has a colon too, so the last one is searched for; the result keeps it, as in
  // ":8443".
  const std::string port = sim_.origin().substr(sim_.origin().rfind(':'));
  // A relative location and the full address of the same origin are followed. localhost counts as
  // another origin even on the same port, and so does the same address over http.
  const std::pair<std::string, bool> cases[] = {
      {"/public/api/v1/markets/?active=true&closed=false&limit=100&moved=1", true},
      {sim_.origin() + "/public/api/v1/markets/?active=true&closed=false&limit=100&moved=1", true},
      {"https://localhost" + port + "/public/api/v1/markets/?moved=1", false},
      {"http://127.0.0.1" + port + "/public/api/v1/markets/?moved=1", false},
  };
  for (const auto& [location, followed] : cases) {
    sim_.exchange().set_faults({{"script", json::array({{{"path_prefix", kMarkets}, {"status", 302}, {"location", location}, {"count", 1}}})}});
    testing::internal::CaptureStdout();
    json markets = client().get_active_markets();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(!markets.empty(), followed) << location;
    // The last target shows whether the new location was really requested; an empty list alone
    // would not prove that it was left alone.
    EXPECT_EQ(sim_.exchange().last_request().target.find("moved=1") != std::string::npos, followed) << location;
  }
}

TEST_F(MarketData, RetryPolicy) {
  struct Case {
    const char* name; int status; int count; std::string retry_after;
    bool expect_markets; std::vector<double> pauses; long requests; bool error_line;
  };
  // There are at most three retries, so four requests. The pauses are 0, 0.2 and 0.4 seconds
  // unless Retry-After sets them, with a cap of 60. A 429 is retried only if it carries that
  // header, and a 404 not at all.
  const Case cases[] = {
      {"503 then 200", 503, 1, "", true, {0.0}, 2, false},
      {"four 502s", 502, 4, "", false, {0.0, 0.2, 0.4}, 4, true},
      {"three 500s then 200", 500, 3, "", true, {0.0, 0.2, 0.4}, 4, false},
      {"404 not retried", 404, 1, "", false, {}, 1, false},
      {"429 with Retry-After 2", 429, 1, "2", true, {2.0}, 2, false},
      {"429 without Retry-After", 429, 1, "", false, {}, 1, false},
      {"429 until retries run out", 429, 4, "1", false, {1.0, 1.0, 1.0}, 4, false},
      {"503 with Retry-After 3", 503, 1, "3", true, {3.0}, 2, false},
      {"a Retry-After of three years waits a minute", 429, 1, "100000000", true, {60.0}, 2, false},
  };
  for (const auto& c : cases) {
    pauses_.clear();
    // The exchange counts over the whole test, so a case is judged by the difference.
    long before = requests("markets");
    script(kMarkets, c.status, c.count, "{\"error\":\"x\"}", c.retry_after);
    testing::internal::CaptureStdout();
    json markets = client().get_active_markets();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(!markets.empty(), c.expect_markets) << c.name;
    EXPECT_EQ(pauses_, c.pauses) << c.name;
    EXPECT_EQ(requests("markets") - before, c.requests) << c.name;
    // Checked in both directions: repeated 502s print the line, while a 404 and a 429 that
    // outlasts the retries give an empty list silently.
    EXPECT_EQ(out.starts_with("❌ 获取市场列表出错: "), c.error_line) << c.name << ": " << out;
    // A case that made fewer requests than count would leave the rule active for the next one.
    sim_.exchange().set_faults({{"script", json::array()}});
  }
}

TEST_F(MarketData, BookFailuresGiveZeros) {
  const std::string token = sim_.exchange().token_ids().front();
  // Four answers cover the first request and its three retries, so the rule is used up before the
  // next call.
  script(kBook, 502, 4);
  EXPECT_EQ(client().fetch_token_price_raw(token), (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pauses_, (std::vector<double>{0.0, 0.2, 0.4}));
  EXPECT_EQ(client().fetch_token_price_raw("1"), (std::array<double, 4>{0, 0, 0, 0})) << "unknown token: 404";
  // One faulty level turns the whole result into zeros; the readable price 0.5 is not returned.
  script(kBook, 200, 1, R"({"bids":[{"price":"0.5"}],"asks":[]})");
  EXPECT_EQ(client().fetch_token_price_raw(token), (std::array<double, 4>{0, 0, 0, 0})) << "level without size";
  script(kBook, 200, 1, R"({"bids":[{"price":"abc","size":"1"}],"asks":[]})");
  EXPECT_EQ(client().fetch_token_price_raw(token), (std::array<double, 4>{0, 0, 0, 0}));
}

TEST_F(MarketData, WrongShapedListReportsAndGivesNothing) {
  for (const char* body : {"[]", "not json", "{\"markets\": "}) {
    script(kMarkets, 200, 1, body);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(client().get_active_markets().empty()) << body;
    EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with("❌ 获取市场列表出错: ")) << body;
  }
  // Nesting deep enough to exhaust a thread's stack when copied is refused while parsing.
  const std::string deep_list = R"({"markets": [{"question": "Q", "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}]}";
  const std::string deep_book = R"({"bids": )" + std::string(200000, '[') + std::string(200000, ']') + R"(, "asks": []})";
  script(kMarkets, 200, 1, deep_list);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(client().get_active_markets().empty());
  // The message must speak of nesting, which shows that the depth limit refused the text and not
  // some other error.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("嵌套"), std::string::npos);
  script(kBook, 200, 1, deep_book);
  testing::internal::CaptureStdout();
  EXPECT_EQ(client().fetch_token_price_raw(sim_.exchange().token_ids().front()), (std::array<double, 4>{0, 0, 0, 0}));
  testing::internal::GetCapturedStdout();
  // The same failure again at the next scans: said once in 30 s, not at every scan.
  {
    // One client serves all three scans, whereas the calls above build a new one each time. Three
    // scripted answers are enough because a 200 with a wrong body is not requested again.
    MarketDataClient one = client();
    script(kMarkets, 200, 3, "[]");
    testing::internal::CaptureStdout();
    for (int scan = 0; scan < 3; ++scan) EXPECT_TRUE(one.get_active_markets().empty());
    const std::string said = testing::internal::GetCapturedStdout();
    // Equal first and last positions mean that the line does not occur twice.
    EXPECT_EQ(said.find("❌ 获取市场列表出错"), said.rfind("❌ 获取市场列表出错")) << said;
  }
  script(kMarkets, 200, 1, "{\"other\": 1}");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(client().get_active_markets().empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a missing key is no failure";
}

TEST_F(MarketData, BestLevelIsTheLastOfEachSide) {
  set_book("11", json::array({json::array({"0.50", "1"}), json::array({"0.55", "2"}), json::array({"0.60", "3"})}),
           json::array({json::array({"0.70", "4"}), json::array({"0.65", "5"})}));
  // The result holds bid price, bid size, ask price and ask size. The best bid is the highest
  // price and the best ask the lowest, and both stand last in their lists. A side without levels
  // gives two zeros, as the next books show.
  EXPECT_EQ(client().fetch_token_price_raw("11"), (std::array<double, 4>{0.6, 3, 0.65, 5}));
  set_book("12", json::array({json::array({"0.4", "7"})}), json::array());
  EXPECT_EQ(client().fetch_token_price_raw("12"), (std::array<double, 4>{0.4, 7, 0, 0}));
  set_book("13", json::array(), json::array({json::array({"0.4", "7"})}));
  EXPECT_EQ(client().fetch_token_price_raw("13"), (std::array<double, 4>{0, 0, 0.4, 7}));
}

TEST_F(MarketData, DisplayTexts) {
  set_book("21", json::array({json::array({"0.801", "1234.6"})}), json::array());
  // Prices are shown times 100 with one decimal and sizes as whole numbers, so 0.801 becomes 80.1
  // and 1234.6 becomes 1235. The blanks after an empty side belong to the expected text.
  EXPECT_EQ(client().fetch_token_price("21"), (std::pair<std::string, std::string>{"买一: 80.1  (量 1235)", "卖一: 无单  "}));
  set_book("22", json::array(), json::array({json::array({"0.1", "2.5"})}));
  EXPECT_EQ(client().fetch_token_price("22").second, "卖一: 10.0  (量 2)") << "halves go to the even number";
  // An unknown token and an unreadable answer give different texts: the first is a failed fetch,
  // the second below a timeout or error.
  EXPECT_EQ(client().fetch_token_price("404"), (std::pair<std::string, std::string>{"获取失败", "获取失败"}));
  script(kBook, 200, 1, "oops");
  EXPECT_EQ(client().fetch_token_price("21"), (std::pair<std::string, std::string>{"超时/错误", "超时/错误"}));
  EXPECT_EQ(format_price_display("0.801"), "80.1");
  // Text that is not a number is returned unchanged.
  EXPECT_EQ(format_price_display("n/a"), "n/a");
}

TEST_F(MarketData, ConnectionsAreKeptAcrossRequests) {
  MarketDataClient c = client();
  const std::string token = sim_.exchange().token_ids().front();
  c.fetch_token_price_raw(token);
  // Taken after the first request, because that one has to open a connection. The market list
  // below uses the same origin and must not add another.
  long after_first = sim_.report()["connections"];
  for (int i = 0; i < 20; ++i) c.fetch_token_price_raw(token);
  c.get_active_markets();
  EXPECT_EQ(sim_.report()["connections"], after_first);
}

// The field may be an array or a text that contains one. Anything else, a text cut short included,
// gives an empty array instead of an exception.
TEST(ParseJsonField, Table) {
  EXPECT_EQ(parse_json_field(json::array({"a", "b"})), json::array({"a", "b"}));
  EXPECT_EQ(parse_json_field("[\"1\", \"2\"]"), json::array({"1", "2"}));
  EXPECT_EQ(parse_json_field("[\"1\""), json::array());
  EXPECT_EQ(parse_json_field(5), json::array());
  EXPECT_EQ(parse_json_field(nullptr), json::array());
}

TEST(RetryAfter, SecondsOrHttpDate) {
  EXPECT_EQ(retry_after_seconds("2", 0), 2.0);
  // The second argument is the current time in seconds since 1970: 10 minus 4 leaves 6. A date
  // already past gives 0, not a negative wait.
  EXPECT_EQ(retry_after_seconds("Thu, 01 Jan 1970 00:00:10 GMT", 4), 6.0);
  EXPECT_EQ(retry_after_seconds("Thu, 01 Jan 1970 00:00:10 GMT", 40), 0.0);
  EXPECT_FALSE(retry_after_seconds("soon", 0).has_value());
}

TEST(DisplayRounding, ExactBinaryValueTiesToEven) {
  struct Case { double in; double out; };
  // In binary 12.35 lies just below the tie and goes down to 12.3. -0.75 is an exact tie and goes
  // to -0.8, since 8 is even. The differences are not exactly 0.1, and rounding removes the error.
  const Case cases[] = {{0.1235 * 100, 12.3}, {0.8025 * 100, 80.2}, {0.8075 * 100, 80.8}, {80.2 - 80.1, 0.1},
                        {70.1 - 70.0, 0.1}, {48.0, 48.0}, {-0.75, -0.8}};
  for (const auto& c : cases) EXPECT_EQ(round_display(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvantis
