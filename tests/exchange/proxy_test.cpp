// An account's requests go through its own proxy (real microsocks and tinyproxy on loopback);
// market data never does. The proxies bind their outgoing connections to their own loopback
// addresses, so the simulator sees who connected.
#include <gtest/gtest.h>

#include "exchange/api_key_gen.hpp"
#include "exchange/market_data_fast.hpp"
#include "config/config_loader.hpp"
#include "exchange/trade_client.hpp"
#include "engine/bot_engine.hpp"
#include "support/engine_fakes.hpp"
#include "support/live_sim.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;
const std::string kKey = "0x764c9ecbdd2b25b85d7524e7cfd5d806290026a1fdfc64c1d1e819890baba6d4";

class Proxies : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"microsocks", "tinyproxy"})
      if (!test::have_program(p)) GTEST_SKIP() << p << " is not installed (scripts/setup.sh installs it)";
    ::unsetenv("http_proxy"), ::unsetenv("https_proxy"), ::unsetenv("HTTPS_PROXY"), ::unsetenv("ALL_PROXY");
    testing::internal::CaptureStderr();
    creds_ = *create_api_key(kKey, 56, sim_.origin());
    testing::internal::GetCapturedStderr();
  }
  std::shared_ptr<AccountConfig> account(const std::string& type, const std::string& address) {
    json data = {{"note", "代理"}, {"eoa_address", "0x01B53D156AD856cbfcC6B551fe8d812B3760395B"},
                 {"api_key", creds_["apiKey"]}, {"secret", creds_["secret"]}, {"passphrase", creds_["passphrase"]},
                 {"proxy", {{"type", type}, {"address", address}}}};
    return std::make_shared<AccountConfig>(data);
  }
  // Returns the output of one order query, which the simulator answers 404 (unknown order).
  std::string query_through(const std::shared_ptr<AccountConfig>& cfg) {
    TradeClient client(cfg, sim_.origin());
    testing::internal::CaptureStdout();
    client.get_order(56, "0x1", "1");
    return testing::internal::GetCapturedStdout();
  }
  long requests_from(const std::string& address) { return sim_.report()["clients"].value(address, 0L); }

  test::LiveSim sim_;
  json creds_;
  test::TempDir dir_;
};

TEST_F(Proxies, Socks5WithAndWithoutPassword) {
  int open_port = test::free_port();
  test::BackgroundProcess open({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(open_port), "-b", "127.0.0.2"}, open_port);
  int auth_port = test::free_port();
  test::BackgroundProcess auth({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(auth_port), "-b", "127.0.0.4",
                                "-u", "trader", "-P", "s3cret"}, auth_port);

  EXPECT_NE(query_through(account("socks5", "127.0.0.1:" + std::to_string(open_port))).find("❌ 请求失败 [404]"), std::string::npos);
  EXPECT_EQ(requests_from("127.0.0.2"), 1);
  EXPECT_NE(query_through(account("SOCKS5", "trader:s3cret@127.0.0.1:" + std::to_string(auth_port))).find("❌ 请求失败 [404]"), std::string::npos);
  EXPECT_EQ(requests_from("127.0.0.4"), 1);
  EXPECT_NE(query_through(account("SOCKS5", "trader:wrong@127.0.0.1:" + std::to_string(auth_port))).find("❌ 网络请求异常: "), std::string::npos);
  EXPECT_EQ(requests_from("127.0.0.4"), 1);

  MarketDataClient market(sim_.origin(), sim_.origin(), [](double) {});
  long direct = requests_from("127.0.0.1");
  EXPECT_FALSE(market.get_active_markets().empty());
  EXPECT_EQ(requests_from("127.0.0.1"), direct + 1) << "market data goes out directly";
}

TEST_F(Proxies, HttpProxyTunnels) {
  int port = test::free_port();
  const auto log = dir_ / "tinyproxy.log";
  const auto conf = dir_ / "tinyproxy.conf";
  test::write_file(conf, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nBind 127.0.0.3\nTimeout 30\nLogFile \"" +
                             log.string() + "\"\nLogLevel Connect\nMaxClients 20\nAllow 127.0.0.1\n");
  test::BackgroundProcess proxy({"tinyproxy", "-d", "-c", conf.string()}, port);
  EXPECT_NE(query_through(account("HTTP", "127.0.0.1:" + std::to_string(port))).find("❌ 请求失败 [404]"), std::string::npos);
  EXPECT_EQ(requests_from("127.0.0.3"), 1);
  EXPECT_NE(test::read_file(log).find("CONNECT"), std::string::npos) << "the proxy logged the tunnel";
}

TEST_F(Proxies, DeadProxyGivesTheNetworkFailureLine) {
  int port = test::free_port();  // nothing listens there
  for (const char* type : {"HTTP", "SOCKS5"}) {
    long before = sim_.report()["requests"].value("get_order", 0L);
    std::string out = query_through(account(type, "127.0.0.1:" + std::to_string(port)));
    EXPECT_NE(out.find("❌ 网络请求异常: "), std::string::npos) << type;
    EXPECT_EQ(sim_.report()["requests"].value("get_order", 0L), before) << type;
  }
}

TEST_F(Proxies, NoPartOfAProxyPasswordIsInAnyMessage) {
  // Blanks, quotes, '@' and brackets once cut the masking short; the credentials now go to the
  // transport apart from the URL, and a message shows the proxy's scheme and host only.
  const int port = test::free_port();  // nothing listens there
  const std::string password = "Hunter2 is@my \"pw\" (x) [y]";
  for (const char* type : {"HTTP", "SOCKS5"}) {
    const std::string out = query_through(account(type, "alice:" + password + "@127.0.0.1:" + std::to_string(port)));
    EXPECT_NE(out.find("❌ 网络请求异常: "), std::string::npos) << type << out;
    for (const char* part : {"Hunter2", "my ", "pw", "alice"}) EXPECT_EQ(out.find(part), std::string::npos) << type << ": " << part << out;
  }
  // And a password with a blank still logs in.
  int auth_port = test::free_port();
  test::BackgroundProcess auth({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(auth_port), "-u", "trader", "-P", "s3 cr@t"},
                               auth_port);
  EXPECT_NE(query_through(account("SOCKS5", "trader:s3 cr@t@127.0.0.1:" + std::to_string(auth_port))).find("❌ 请求失败 [404]"),
            std::string::npos);
}

TEST_F(Proxies, AnOrderThatNeverPassedTheProxyIsNotSent) {
  int auth_port = test::free_port();
  test::BackgroundProcess auth({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(auth_port), "-u", "trader", "-P", "s3cret"},
                               auth_port);
  const json payload = {{"order", {{"side", "BUY"}}}};
  struct Case {
    const char* name; std::string type, address;
  };
  const Case cases[] = {
      {"dead SOCKS5 proxy", "SOCKS5", "127.0.0.1:" + std::to_string(test::free_port())},
      {"dead HTTP proxy", "HTTP", "127.0.0.1:" + std::to_string(test::free_port())},
      {"SOCKS5 password refused", "SOCKS5", "trader:wrong@127.0.0.1:" + std::to_string(auth_port)},
  };
  for (const Case& c : cases) {
    TradeClient client(account(c.type, c.address), sim_.origin());
    std::vector<std::string> causes;
    client.set_failure_sink([&](const std::string& cause, const std::string&) { causes.push_back(cause); });
    testing::internal::CaptureStdout();
    PlaceResult r = client.place_order_result(56, payload);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.kind, PlaceResult::Kind::NotSent) << c.name;
    EXPECT_EQ(causes, std::vector<std::string>{"请求未发出"}) << c.name;
  }
  // Through a working proxy the request arrives: the simulator's refusal is an answer.
  TradeClient direct(account("NONE", ""), sim_.origin());
  testing::internal::CaptureStdout();
  EXPECT_EQ(direct.place_order_result(56, payload).kind, PlaceResult::Kind::Refused);
  testing::internal::GetCapturedStdout();
}

TEST_F(Proxies, CredentialsAreAskedForThroughTheAccountsProxy) {
  int port = test::free_port();
  test::BackgroundProcess socks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-b", "127.0.0.5"}, port);
  testing::internal::CaptureStderr();
  auto through = create_api_key(kKey, 56, sim_.origin(), system_seconds,
                                account("SOCKS5", "127.0.0.1:" + std::to_string(port))->get_requests_proxies());
  auto dead = create_api_key(kKey, 56, sim_.origin(), system_seconds,
                             account("SOCKS5", "127.0.0.1:" + std::to_string(test::free_port()))->get_requests_proxies());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(through);
  EXPECT_EQ(requests_from("127.0.0.5"), 1) << "the exchange saw the proxy's address, not the machine's";
  EXPECT_FALSE(dead) << "a dead proxy is never bypassed";
}

TEST_F(Proxies, AProxyTypeOfNoneOfTheThreeNeverMeansDirect) {
  // A typo ("SOCK5") once sent an account's requests on the direct route: now its client cannot be made.
  for (const char* type : {"SOCK5", "HTTPS", "ftp"})
    EXPECT_THROW(TradeClient client(account(type, "127.0.0.1:9")), std::invalid_argument) << type;
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(test::free_port())).c_str(), 1);
  EXPECT_NE(query_through(account("NONE", "")).find("❌ 网络请求异常: "), std::string::npos) << "no proxy of its own: the system's";
  ::unsetenv("https_proxy");
}

// The route is the setting: a proxy saved for a registered account carries its very next
// request (credentials, order queries, orders), and one that cannot be used sends nothing. Two
// real proxies count what reaches the exchange through each.
TEST_F(Proxies, ASavedProxyCarriesTheAccountsNextRequest) {
  const int port_a = test::free_port();
  test::BackgroundProcess a({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_a), "-b", "127.0.0.6"}, port_a);
  const int port_b = test::free_port();
  test::BackgroundProcess b({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_b), "-b", "127.0.0.7"}, port_b);
  const std::filesystem::path config = dir_ / "config.json";
  auto write = [&](const std::string& type, const std::string& address) {
    json doc = {{"accounts", json::array({{{"note", "路由"}, {"eoa_address", "0x01B53D156AD856cbfcC6B551fe8d812B3760395B"},
                                            {"private_key", kKey}, {"proxy", {{"type", type}, {"address", address}}}}})}};
    test::write_file(config, doc.dump());
  };
  test::LogRecorder log;
  EngineDeps deps;
  deps.market = std::make_shared<test::FakeMarket>();
  deps.clock = std::make_shared<test::ScaledClock>(0.001);
  deps.random = std::make_shared<test::ScriptedRandom>();
  deps.config_path = [&] { return config; };
  deps.chain_settings = [] { return std::nullopt; };
  deps.make_client = [&](std::shared_ptr<AccountConfig> cfg) { return std::make_shared<TradeClient>(cfg, sim_.origin()); };
  deps.create_api_key = [&](const std::string& key, const std::optional<ProxyMap>& proxy) {
    return create_api_key(key, 56, sim_.origin(), system_seconds, proxy);
  };
  BotEngine engine(std::ref(log), deps);
  test::SilencedStreams quiet;
  write("SOCKS5", "127.0.0.1:" + std::to_string(port_a));
  engine.load_accounts_from_config();
  ASSERT_EQ(engine.account_count(), 1u);
  std::shared_ptr<RegisteredAccount> account = engine.registered_accounts()[0];
  account->client->get_order(56, "0x1", "1");
  EXPECT_EQ(requests_from("127.0.0.6"), 2) << "its credentials and its query through A";

  account->worker_live = true;  // as while its round runs (no worker here: the test sends)
  write("SOCKS5", "127.0.0.1:" + std::to_string(port_b));
  engine.load_accounts_from_config();
  account->client->get_order(56, "0x1", "1");
  account->client->place_order(56, json{{"order", "x"}});
  EXPECT_EQ(requests_from("127.0.0.6"), 2) << "nothing more through the old route";
  EXPECT_EQ(requests_from("127.0.0.7"), 2) << "the next query and order through B";
  EXPECT_EQ(account->config->get_requests_proxies()->https, "socks5://127.0.0.1:" + std::to_string(port_b))
      << "the chain's reads take the account's config, now B's";

  write("SOCKS5", "127.0.0.1:port");  // cannot be read
  log.clear();
  engine.load_accounts_from_config();
  const auto lines = log.messages();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("ERROR "); }), 1);
  EXPECT_EQ(account->client->place_order_result(56, json{{"order", "x"}}).kind, PlaceResult::Kind::NotSent);
  EXPECT_FALSE(account->client->get_order(56, "0x1", "1"));
  EXPECT_THROW(account->config->get_requests_proxies(), std::invalid_argument) << "the chain's reads send nothing either";
  EXPECT_EQ(requests_from("127.0.0.6") + requests_from("127.0.0.7"), 4) << "nothing sent on any route";
  account->worker_live = false;
}

}  // namespace
}  // namespace corvantis
