// The trading client and credential creation against the simulated exchange over HTTPS.
#include <gtest/gtest.h>

#include "exchange/api_key_gen.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/json_text.hpp"
#include "exchange/market_data_fast.hpp"
#include "exchange/order_signer.hpp"
#include "config/config_loader.hpp"
#include "exchange/trade_client.hpp"
#include "exchange/trace_bodies.hpp"
#include "support/live_sim.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

const std::string kKey = "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542";
const std::string kEoa = "0x55b023afbd378a433336a18c5a53231a2d433d6a";  // lower case on purpose
const std::string kWallet = "0xca71aF068eE220F061632f497F6606eb8CC3B743";

class TradeClientTest : public testing::Test {
 protected:
  std::shared_ptr<AccountConfig> account(std::optional<json> creds = std::nullopt) {
    auto cfg = std::make_shared<AccountConfig>();
    cfg->note = "测试";
    cfg->eoa_address = kEoa;
    cfg->private_key = kKey;
    cfg->proxy_wallet_address = kWallet;
    if (!creds) {
      testing::internal::CaptureStderr();
      creds = create_api_key(kKey, 56, sim_.origin());
      testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(creds.has_value());
    cfg->api_key = (*creds)["apiKey"];
    cfg->secret = (*creds)["secret"];
    cfg->passphrase = (*creds)["passphrase"];
    return cfg;
  }
  json buy_payload(const std::string& token) {
    json order = {{"salt", "1765052535439"}, {"maker", kWallet}, {"signer", kEoa}, {"taker", ZERO},
                  {"tokenId", token}, {"makerAmount", "10000000000000000000"}, {"takerAmount", "0"}, {"side", "BUY"},
                  {"expiration", "0"}, {"nonce", "0"}, {"feeRateBps", "0"}, {"signatureType", 2}};
    return build_order_payload(order, OrderSigner::sign_order(kKey, order));
  }
  const std::string ZERO = "0x0000000000000000000000000000000000000000";
  test::LiveSim sim_;
};

TEST_F(TradeClientTest, PlaceQueryCancelAreAcceptedAndTraced) {
  TradeClient client(account(), sim_.origin() + "//");
  const std::string token = sim_.exchange().token_ids().front();
  sim::Book book;
  book.asks.push_back({500, BigInt("100000000000000000000000")});
  sim_.exchange().set_book(token, book);

  json payload = buy_payload(token);
  set_request_trace_bodies(true);  // --verbose
  testing::internal::CaptureStdout();
  auto placed = client.place_order(56, payload);
  std::string trace = testing::internal::GetCapturedStdout();
  set_request_trace_bodies(false);
  ASSERT_TRUE(placed && placed->contains("orderId")) << trace;
  sim::SimRequest sent = sim_.exchange().last_request();
  EXPECT_EQ(sent.body, json_spaced(payload)) << "the spaced form goes on the wire";
  EXPECT_EQ(sent.headers["prob_address"], to_checksum_address(kEoa));
  EXPECT_EQ(sent.headers["content-type"], "application/json");
  EXPECT_NE(trace.find("\n🚀 [DEBUG] HTTP 请求开始 (POST)\nURL: " + sim_.origin() + "/public/api/v1/order/56\nHeaders:\n{\n  \"prob_api_key\": \"***\",\n  \"prob_timestamp\": \""), std::string::npos) << trace;
  EXPECT_NE(trace.find("\"prob_passphrase\": \"***\",\n  \"prob_signature\": \"***\",\n  \"Content-Type\": \"application/json\",\n  \"prob_address\": \"" + to_checksum_address(kEoa) + "\"\n}\nBody:\n{\n  \"deferExec\": true,\n  \"order\": {\n    \"salt\": \"1765052535439\","), std::string::npos) << trace;
  EXPECT_TRUE(trace.ends_with("==================================\n\n"));
  EXPECT_EQ(trace.find("Params:"), std::string::npos);
  // Without --verbose the trace leaves the order's body out (it is written before the answer).
  testing::internal::CaptureStdout();
  client.place_order(56, buy_payload(token));
  const std::string quiet = testing::internal::GetCapturedStdout();
  EXPECT_NE(quiet.find("HTTP 请求开始 (POST)"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("Body:"), std::string::npos) << quiet;
  EXPECT_EQ(trace.find(*client.config()->secret), std::string::npos);
  EXPECT_EQ(trace.find(*client.config()->passphrase), std::string::npos);

  const std::string id = (*placed)["orderId"];
  testing::internal::CaptureStdout();
  auto detail = client.get_order(56, id, token);
  trace = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(detail.has_value()) << trace;
  EXPECT_EQ((*detail)["status"], "FILLED");
  EXPECT_EQ(sim_.exchange().last_request().target, "/public/api/v1/orders/56/" + id + "?tokenId=" + token);
  EXPECT_NE(trace.find("URL: " + sim_.origin() + "/public/api/v1/orders/56/" + id + "\nParams: {'tokenId': '" + token + "'}\nHeaders:"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Body:"), std::string::npos);

  testing::internal::CaptureStdout();
  auto cancelled = client.cancel_order(56, id, token);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(cancelled.has_value());
  sent = sim_.exchange().last_request();
  EXPECT_EQ(sent.method, "DELETE");
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(sent.headers["content-type"], "application/json");
}

TEST_F(TradeClientTest, ALookupTellsANotFoundFromNoAnswer) {
  TradeClient client(account(), sim_.origin());
  client.set_failure_sink([](const std::string&, const std::string&) {});
  struct Case { int status; const char* body; TradingApi::Lookup said; };
  const Case cases[] = {
      {200, "{\"orderId\":\"0x1\",\"status\":\"FILLED\"}", TradingApi::Lookup::Found},
      {404, "{\"error\":\"order not found\"}", TradingApi::Lookup::NotKnown},
      {503, "{\"error\":\"busy\"}", TradingApi::Lookup::NoAnswer},
      {400, "{\"error\":\"bad\"}", TradingApi::Lookup::NoAnswer},
      {200, "<html>", TradingApi::Lookup::NoAnswer},
  };
  for (const auto& c : cases) {
    sim_.exchange().set_faults({{"script", json::array({{{"path_prefix", "/public/api/v1/orders/"}, {"status", c.status}, {"body", c.body}}})}});
    const auto [said, record] = client.lookup_order(56, "0x1", "7");
    EXPECT_EQ(said, c.said) << c.status << " " << c.body;
    EXPECT_EQ(record.has_value(), c.said == TradingApi::Lookup::Found) << c.status;
  }
}

TEST_F(TradeClientTest, FailureLines) {
  TradeClient client(account(), sim_.origin());
  std::vector<std::string> told;  // what reaches the engine's log besides standard output
  client.set_failure_sink([&](const std::string& cause, const std::string& detail) { told.push_back(cause + "|" + detail); });
  struct Case { const char* name; int status; const char* body; const char* line; const char* cause; };
  const Case cases[] = {
      {"404", 404, "{\"error\":\"nope\"}", "❌ 请求失败 [404]: {\"error\":\"nope\"}\n", "HTTP 404|{\"error\":\"nope\"}"},
      {"empty 200", 200, "", "❌ 网络请求异常: ", "网络错误|"},
      {"non-JSON 200", 200, "<html>", "❌ 网络请求异常: ", "网络错误|"},
  };
  for (const auto& c : cases) {
    told.clear();
    sim_.exchange().set_faults({{"script", json::array({{{"path_prefix", "/public/api/v1/orders/"}, {"status", c.status}, {"body", c.body}}})}});
    testing::internal::CaptureStdout();
    auto answer = client.get_order(56, "0x1", "7");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(answer.has_value()) << c.name;
    std::string last_line = out.substr(out.rfind("==================================\n\n") + 36);
    EXPECT_TRUE(last_line.starts_with(c.line)) << c.name << ": " << last_line;
    ASSERT_EQ(told.size(), 1u) << c.name;
    EXPECT_TRUE(told[0].starts_with(c.cause)) << told[0];
  }
  // A long answer reaches the log cut short, on one line.
  sim_.exchange().set_faults({{"script", json::array({{{"path_prefix", "/public/api/v1/orders/"}, {"status", 503}, {"body", std::string(500, 'x') + "\n"}}})}});
  told.clear();
  testing::internal::CaptureStdout();
  client.get_order(56, "0x1", "7");
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "HTTP 503|" + std::string(160, 'x') + "…");

  // A refusal of most of a megabyte (the most an answer may be), with controls that would clear a terminal or forge a line: a few KB
  // are printed and kept, the controls shown as what they are.
  const std::string hostile = "\x1b[2J\x1b]0;title\x07\xe2\x80\xae\nAPI Key 生成成功！\xe2\x80\xa8" + std::string(900 << 10, 'y');
  sim_.exchange().set_faults({{"script", json::array({{{"path_prefix", "/public/api/v1/order/"}, {"status", 400}, {"body", hostile}}})}});
  testing::internal::CaptureStdout();
  const PlaceResult refused = client.place_order_result(56, json{{"order", json::object()}});
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused.kind, PlaceResult::Kind::Refused);
  EXPECT_LT(refused.text.size(), 8000u);
  const std::string refusal_line = printed.substr(printed.rfind("==================================\n\n") + 36);
  EXPECT_LT(refusal_line.size(), 8000u);
  for (const std::string& raw : {std::string("\x1b"), std::string("\x07"), std::string("\xe2\x80\xae"), std::string("\xe2\x80\xa8")}) {
    EXPECT_EQ(refusal_line.find(raw), std::string::npos);
    EXPECT_EQ(refused.text.find(raw), std::string::npos);
  }
  EXPECT_EQ(std::count(refusal_line.begin(), refusal_line.end(), '\n'), 1) << "one line, no forged second one";

  // On a server the failure line carries its time and the account; the rest stays as it was.
  set_failure_line_context(true);
  sim_.exchange().set_faults({{"script", json::array({{{"path_prefix", "/public/api/v1/orders/"}, {"status", 503}, {"body", "busy"}}})}});
  testing::internal::CaptureStdout();
  const std::time_t before = std::time(nullptr);
  client.get_order(56, "0x1", "7");
  const std::string out = testing::internal::GetCapturedStdout();
  set_failure_line_context(false);
  const std::string line = out.substr(out.rfind("==================================\n\n") + 36);
  EXPECT_TRUE(line == failure_line_start("测试", before) + "❌ 请求失败 [503]: busy\n" ||
              line == failure_line_start("测试", before + 1) + "❌ 请求失败 [503]: busy\n")
      << line;
  EXPECT_EQ(failure_line_start("甲", 0).size(), std::string("[1970-01-01 00:00:00] [甲] ").size());
}

// Each account keeps one connection of its own across its requests; a failed request drops it
// and the next request opens a new one. Every request is still one attempt.
TEST_F(TradeClientTest, OneKeptConnectionPerAccountRebuiltAfterAFailure) {
  TradeClient first(account(), sim_.origin()), second(account(), sim_.origin());
  auto connections = [&] { return sim_.report()["connections"].get<long>(); };
  testing::internal::CaptureStdout();
  const long before = connections();
  for (int i = 0; i < 4; ++i) first.get_order(56, "0x1", "7");
  EXPECT_EQ(connections() - before, 1) << "four requests, one connection";
  second.get_order(56, "0x1", "7");
  EXPECT_EQ(connections() - before, 2) << "another account never shares it";
  const long queries = sim_.report()["requests"].value("get_order", 0L);
  sim_.exchange().set_faults({{"drop_rate", 1.0}});
  EXPECT_FALSE(first.get_order(56, "0x1", "7").has_value());
  EXPECT_EQ(sim_.report()["requests"].value("get_order", 0L), queries + 1) << "one attempt, no retry";
  sim_.exchange().set_faults({{"drop_rate", 0.0}});
  first.get_order(56, "0x1", "7");
  first.get_order(56, "0x1", "7");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(connections() - before, 3) << "rebuilt once after the failure, then kept";
}

// A redirect would carry the signed headers elsewhere: it is a refusal, never followed.
TEST_F(TradeClientTest, RedirectsAreNeverFollowed) {
  TradeClient client(account(), sim_.origin());
  const std::string elsewhere = sim_.origin() + "/public/api/v1/markets/";
  auto redirect = [&](const char* path) {
    sim_.exchange().set_faults({{"script", json::array({{{"path_prefix", path}, {"status", 307}, {"location", elsewhere}}})}});
  };
  const long markets_before = sim_.report()["requests"].value("markets", 0L);
  redirect("/public/api/v1/order/");
  testing::internal::CaptureStdout();
  PlaceResult placed = client.place_order_result(56, buy_payload(sim_.exchange().token_ids().front()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(placed.kind, PlaceResult::Kind::Refused);
  EXPECT_TRUE(placed.text.starts_with("307")) << placed.text;
  EXPECT_NE(out.find("❌ 请求失败 [307]"), std::string::npos);
  redirect("/public/api/v1/auth/");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(create_api_key(kKey, 56, sim_.origin()).has_value());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("生成失败: 交易所返回重定向 [307]"), std::string::npos);
  EXPECT_EQ(sim_.report()["requests"].value("markets", 0L), markets_before) << "the redirect target was never asked";
}

TEST(MaskUrlCredentials, EveryUrlInAMessage) {
  const std::pair<const char*, const char*> cases[] = {
      // Scheme and host only: no user, password, path (a provider's key: /v3/KEY) or query.
      {"Unsupported proxy syntax in 'http://alice:pa#ss@10.0.0.1:8080'", "Unsupported proxy syntax in 'http://10.0.0.1:8080'"},
      {"socks5://bob:s3cret@h:1 and http://c:d@e/x?y", "socks5://h:1 and http://e"},
      {"https://host/path (no credentials)", "https://host (no credentials)"},
      {"http://user@host:1", "http://host:1"},
      {"failed (https://rpc.example/v3/0123abcd?key=k#f)", "failed (https://rpc.example)"},
      {"https://u:p/a?b#c@host:8545/x", "https://host:8545"},
      {"no url at all", "no url at all"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_url_credentials(in), out);
  EXPECT_EQ(std::string(HttpError("failed for http://u:secret@p:1", false).what()).find("secret"), std::string::npos);
}

TEST_F(TradeClientTest, SigningFailuresRaiseBeforeAnythingIsSent) {
  auto cfg = account(json{{"apiKey", "k"}, {"secret", "c2VjcmV0M"}, {"passphrase", "p"}});
  TradeClient bad_secret(cfg, sim_.origin());
  long before = sim_.report()["requests"].value("get_order", 0L);
  testing::internal::CaptureStdout();
  EXPECT_THROW(bad_secret.get_order(56, "1", "2"), SigningError);
  cfg->secret.reset();
  TradeClient no_secret(cfg, sim_.origin());
  EXPECT_THROW(no_secret.get_order(56, "1", "2"), SigningError);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(sim_.report()["requests"].value("get_order", 0L), before);
}

TEST_F(TradeClientTest, HeaderInjectionIsNeverSent) {
  auto cfg = account();
  cfg->eoa_address = "0xabc\r\nX-Injected: 1";
  TradeClient client(cfg, sim_.origin());
  long before = sim_.report()["requests"].value("get_order", 0L);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(client.get_order(56, "1", "2").has_value());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("❌ 网络请求异常: "), std::string::npos);
  EXPECT_EQ(sim_.report()["requests"].value("get_order", 0L), before);
}

TEST_F(TradeClientTest, NoEoaSendsNoAddressHeader) {
  auto cfg = account();
  cfg->eoa_address.reset();
  TradeClient client(cfg, sim_.origin());
  testing::internal::CaptureStdout();
  client.get_order(56, "0x1", "7");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sim_.exchange().last_request().headers.count("prob_address"), 0u);
}

TEST_F(TradeClientTest, CredentialCreation) {
  testing::internal::CaptureStderr();
  auto creds = create_api_key(kKey.substr(2), 56, sim_.origin());
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(creds.has_value());
  EXPECT_TRUE(creds->contains("apiKey") && creds->contains("secret") && creds->contains("passphrase"));
  sim::SimRequest sent = sim_.exchange().last_request();
  EXPECT_EQ(sent.body, "{}");
  EXPECT_EQ(sent.headers["content-type"], "application/json");
  EXPECT_EQ(sent.headers["user-agent"], "Mozilla/5.0");
  EXPECT_EQ(sent.headers["prob_address"], "0x55b023Afbd378a433336A18C5a53231a2d433d6a");
  // "2026-12-16 15:51:08,123 - INFO - 正在为地址 0x55b0... 申请 API Key..."
  std::size_t first_end = log.find('\n');
  std::string first = log.substr(0, first_end);
  ASSERT_GE(first.size(), 24u);
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[19], ',');
  EXPECT_EQ(first.substr(23), " - INFO - 正在为地址 0x55b023Afbd378a433336A18C5a53231a2d433d6a 申请 API Key...");
  EXPECT_NE(log.find(" - INFO - API Key 生成成功！\n"), std::string::npos);
  EXPECT_EQ(log.find(kKey.substr(2)), std::string::npos);
}

TEST_F(TradeClientTest, CredentialCreationFailures) {
  auto fixed = [] { return 1765000000.5; };
  sim_.exchange().set_faults({{"script", json::array({{{"path_prefix", "/public/api/v1/auth/"}, {"status", 201},
                                                        {"body", R"({"apiKey":"a","secret":"b","passphrase":"c"})"}}})}});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(create_api_key(kKey, 56, sim_.origin()).has_value());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(" - ERROR - 生成失败: {\"apiKey\":\"a\",\"secret\":\"b\",\"passphrase\":\"c\"}\n"), std::string::npos) << log;

  long before = sim_.report()["requests"].value("create_api_key", 0L);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(create_api_key(kKey.substr(0, 64), 56, sim_.origin()).has_value());  // 31 bytes
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(" - ERROR - 发生异常: "), std::string::npos);
  EXPECT_EQ(sim_.report()["requests"].value("create_api_key", 0L), before) << "nothing is sent";

  sim_.exchange().set_faults({{"script", json::array({{{"path_prefix", "/public/api/v1/auth/"}, {"status", 200}, {"body", "nope"}}})}});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(create_api_key(kKey, 56, sim_.origin()).has_value());
  log = testing::internal::GetCapturedStderr();
  EXPECT_LT(log.find("API Key 生成成功！"), log.find("发生异常: ")) << log;

  // The same key with and without "0x" signs alike within one second (the clock is fixed).
  sim_.exchange().set_faults({{"script", json::array({{{"path_prefix", "/public/api/v1/auth/"}, {"status", 500}, {"count", 2}}})}});
  testing::internal::CaptureStderr();
  create_api_key(kKey, 56, sim_.origin(), fixed);
  auto first = sim_.exchange().last_request().headers;
  create_api_key(kKey.substr(2), 56, sim_.origin(), fixed);
  testing::internal::GetCapturedStderr();
  auto second = sim_.exchange().last_request().headers;
  EXPECT_EQ(first["prob_signature"], second["prob_signature"]);
  EXPECT_EQ(first["prob_timestamp"], "1765000000");
}

TEST(UntrustedServer, CertificateFromAnotherCaIsRefused) {
  test::LiveSim trusted;
  test::LiveSim untrusted(sim::SimOptions{.markets = 1}, system_seconds, /*trust=*/false);
  ::setenv("EXCHANGE_CA_BUNDLE", trusted.ca_file().c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(create_api_key(kKey, 56, untrusted.origin()).has_value());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("发生异常"), std::string::npos);
  EXPECT_EQ(untrusted.report()["requests"].value("create_api_key", 0L), 0);
  MarketDataClient client(untrusted.origin(), untrusted.origin(), [](double) {});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(client.get_active_markets().empty());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("❌ 获取市场列表出错: "), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(create_api_key(kKey, 56, trusted.origin()).has_value());
  testing::internal::GetCapturedStderr();
  // The kept trading connections use the same shared store, just as strictly.
  auto config = std::make_shared<AccountConfig>(json{{"note", "甲"}, {"eoa_address", "0x55b023Afbd378a433336A18C5a53231a2d433d6a"},
                                                     {"api_key", "k"}, {"secret", "c2VjcmV0"}, {"passphrase", "p"}});
  testing::internal::CaptureStdout();
  const bool refused = !TradeClient(config, untrusted.origin()).get_order(56, "0x1", "7").has_value();
  TradeClient(config, trusted.origin()).get_order(56, "0x1", "7");  // reaches the server (which knows no such key)
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(refused);
  EXPECT_EQ(trusted.report()["requests"].value("get_order", 0L), 1);
  EXPECT_EQ(untrusted.report()["requests"].value("get_order", 0L), 0);
}

}  // namespace
}  // namespace corvantis
