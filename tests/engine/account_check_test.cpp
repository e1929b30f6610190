// The check of every account against the simulated exchange over HTTPS on loopback: each fault
// of a wallet, a route, a credential, the node or the clock shows in its own column with its
// sentence, the exit code follows, and trading skips exactly the accounts that cannot settle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/account_check.hpp"
#include "engine/bot_engine.hpp"
#include "engine/check_exit_codes.hpp"
#include "exchange/api_key_gen.hpp"
#include "exchange/bytes.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/secp256k1_signer.hpp"
#include "support/engine_fakes.hpp"
#include "support/live_sim.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

std::string key(int i) {
  char text[80];
  std::snprintf(text, sizeof text, "0x%064x", 0x1000 + i);
  return text;
}
std::string eoa(int i) { return to_checksum_address(to_hex_0x(address_of(parse_private_key(key(i))))); }
std::string wallet(int i) { return "0x" + std::string(38, '0') + std::to_string(10 + i); }

json account_json(int i, const std::string& note) {
  return {{"note", note}, {"eoa_address", eoa(i)}, {"private_key", key(i)}, {"proxy_wallet_address", wallet(i)}, {"enabled", true}};
}

// Which columns of a row failed, by name.
std::vector<std::string> failed_columns(const AccountCheckRow& row) {
  std::vector<std::string> out;
  const std::vector<std::pair<std::string, const CheckCell*>> cells = {
      {"route", &row.route}, {"credentials", &row.credentials}, {"money", &row.money}, {"node", &row.node}, {"clock", &row.clock}};
  for (const auto& [name, cell] : cells)
    if (cell->mark == CheckMark::Failed) out.push_back(name);
  return out;
}

const CheckCell& column(const AccountCheckRow& row, const std::string& name) {
  if (name == "route") return row.route;
  if (name == "credentials") return row.credentials;
  if (name == "money") return row.money;
  if (name == "node") return row.node;
  return row.clock;
}

class AccountCheck : public testing::Test {
 protected:
  AccountCheck() {
    for (int i = 0; i < 4; ++i) sim_.exchange().new_block();
  }
  CheckDeps deps(double amount = 10) {
    CheckDeps d;
    d.origins = {sim_.origin(), sim_.origin()};
    ChainSettings chain;
    chain.rpc_url = sim_.origin() + "/rpc";
    chain.usdt_contract = to_checksum_address(sim_.exchange().options_usdt());
    chain.outcome_token_contract = to_checksum_address(sim_.exchange().options_outcome());
    d.chain = chain;
    d.buy_amount_usdt = amount;
    const std::string origin = sim_.origin();
    d.create_api_key = [origin](const std::string& k, const std::optional<ProxyMap>& proxy) {
      return create_api_key(k, 56, origin, system_seconds, proxy);
    };
    return d;
  }
  std::string dead_proxy() {
    if (dead_.empty()) dead_ = "127.0.0.1:" + std::to_string(test::free_port());
    return dead_;
  }
  // The account whose requests go through a proxy that nothing listens on.
  json dead_proxy_account(int i, const std::string& note) {
    json a = account_json(i, note);
    a["proxy"] = {{"type", "HTTP"}, {"address", dead_proxy()}};
    return a;
  }
  // Sets the wallets' faults on the simulated chain: 1 no USDT allowance, 2 no share approval,
  // 3 one USDT only.
  void break_wallets() {
    sim_.exchange().set_faults({{"usdt_allowance", {{wallet(1), "0"}}}, {"share_approval", {{wallet(2), false}}}});
    sim_.exchange().set_chain_usdt(wallet(3), BigInt("1000000000000000000"));
  }

  test::SilencedStreams quiet_;  // the credential creation's console lines
  test::LiveSim sim_{sim::SimOptions{.markets = 4, .start_balance_usdt = 1000}};
  std::string dead_;
};

TEST_F(AccountCheck, EachFaultShowsItsCrossAndSentenceAndTheExitCodeFollows) {
  break_wallets();
  json refused = account_json(5, "凭证错");
  refused["api_key"] = "0f1e2d3c-0000-4000-8000-000000000000";
  refused["secret"] = "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3JldA==";
  refused["passphrase"] = "not-the-one";
  json disabled = account_json(6, "停用的");
  disabled["enabled"] = false;
  std::vector<AccountConfig> accounts = {
      AccountConfig(account_json(0, "好的")), AccountConfig(account_json(1, "没授权U")), AccountConfig(account_json(2, "没授权份额")),
      AccountConfig(account_json(3, "钱不够")), AccountConfig(dead_proxy_account(4, "死代理")), AccountConfig(refused),
      AccountConfig(disabled)};
  // The file's enabled flags, as --check reads them.
  {
    test::TempDir dir;
    test::write_file(dir / "config.json", json{{"accounts", json::array({account_json(0, "好的"), disabled})}}.dump());
    auto read = accounts_to_check(read_config_document(dir / "config.json"));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0].enabled);
    EXPECT_FALSE(read[1].enabled);
  }
  accounts[6].enabled = false;
  const AccountCheckReport report = check_accounts(accounts, deps());
  ASSERT_EQ(report.rows.size(), accounts.size());

  struct Expected {
    std::vector<std::string> failed;
    std::string column, sentence;  // the first failed column's sentence holds this
  };
  const std::vector<Expected> expected = {
      {{}, "", ""},
      {{"money"}, "money", "approve(" + std::string(CTF_EXCHANGE_ADDRESS)},
      {{"money"}, "money", "setApprovalForAll(" + std::string(CTF_EXCHANGE_ADDRESS) + ", true)"},
      {{"money"}, "money", "转入"},
      // Nothing passes a dead proxy: no credential, no chain read.
      {{"route", "credentials", "money", "node"}, "route", "代理 http://" + dead_proxy() + " 没有把请求送到交易所"},
      {{"credentials"}, "credentials", "HTTP 401"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const AccountCheckRow& row = report.rows[i];
    SCOPED_TRACE(row.note);
    EXPECT_EQ(failed_columns(row), expected[i].failed) << check_report_text(report);
    EXPECT_EQ(row.can_trade(), expected[i].failed.empty());
    if (!expected[i].column.empty())
      EXPECT_NE(column(row, expected[i].column).advice.find(expected[i].sentence), std::string::npos)
          << column(row, expected[i].column).advice;
  }
  EXPECT_FALSE(report.rows[6].enabled);
  EXPECT_EQ(check_exit_code(report), kCheckSomeCannotTrade);

  const std::string text = check_report_text(report);
  EXPECT_NE(text.find("[没授权份额] ❌ 链上资金: 交易所无权转出该钱包的结果份额"), std::string::npos) << text;
  EXPECT_NE(text.find("停用的 | 已停用，未检查"), std::string::npos) << text;
  EXPECT_NE(text.find("6 个启用的账户中 1 个可以交易"), std::string::npos) << text;
  // The check changed nothing: no order reached the exchange.
  EXPECT_EQ(sim_.report()["orders"], 0);
}

TEST_F(AccountCheck, ANodeOfAnotherChainOrAClockOffFailsEveryRow) {
  struct Case {
    json knobs;
    std::string column, summary;
  } cases[] = {
      {{{"rpc_chain_id", 97}}, "node", "链 ID 97"},
      {{{"clock_offset_s", 20}}, "clock", "本机时钟比交易所慢 "},
      {{{"clock_offset_s", -20}}, "clock", "本机时钟比交易所快 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knobs.dump());
    sim_.exchange().set_faults({{"rpc_chain_id", 56}, {"clock_offset_s", 0}});
    sim_.exchange().set_faults(c.knobs);
    const AccountCheckReport report = check_accounts({AccountConfig(account_json(0, "甲")), AccountConfig(account_json(1, "乙"))}, deps());
    for (const AccountCheckRow& row : report.rows) {
      EXPECT_EQ(column(row, c.column).mark, CheckMark::Failed) << check_report_text(report);
      EXPECT_NE((column(row, c.column).summary + column(row, c.column).advice).find(c.summary), std::string::npos)
          << column(row, c.column).advice;
      EXPECT_EQ(failed_columns(row).size(), c.column == "node" ? 2u : 1u) << check_report_text(report);  // money is not read from another chain
    }
    EXPECT_EQ(check_exit_code(report), kCheckNoneCanTrade);
  }
  sim_.exchange().set_faults({{"rpc_chain_id", 56}, {"clock_offset_s", 0}});
  const AccountCheckReport good = check_accounts({AccountConfig(account_json(0, "甲"))}, deps());
  EXPECT_EQ(check_exit_code(good), kCheckAllReady) << check_report_text(good);
  EXPECT_EQ(check_exit_code(AccountCheckReport{}), kCheckNotRun);
}

TEST_F(AccountCheck, AccountsOnOneProxyAreNamedInOneWarning) {
  json a = account_json(0, "甲"), b = account_json(1, "乙"), c = account_json(2, "丙");
  a["proxy"] = {{"type", "SOCKS5"}, {"address", "User:pw@Proxy.example:1080"}};
  b["proxy"] = {{"type", "SOCKS5"}, {"address", "proxy.example:1080"}};
  c["proxy"] = {{"type", "HTTP"}, {"address", "other.example:8080"}};
  auto warnings = shared_proxy_warnings({AccountConfig(a), AccountConfig(b), AccountConfig(c)});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("甲 和 乙"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[0].find("pw"), std::string::npos) << "no proxy password in a warning";
  EXPECT_EQ(warnings[0].find("丙"), std::string::npos);
}

TEST_F(AccountCheck, ACaFileThatIsMissingIsOneLineOfTheCheck) {
  const std::string trusted = std::getenv("EXCHANGE_CA_BUNDLE");
  test::TempDir dir;
  test::write_file(dir / "empty.pem", "not a certificate\n");
  for (const std::string& named : {(dir / "missing.pem").string(), (dir / "empty.pem").string()}) {
    ::setenv("EXCHANGE_CA_BUNDLE", named.c_str(), 1);
    auto line = ca_bundle_warning();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(named), std::string::npos) << *line;
    const AccountCheckReport report = check_accounts({}, deps());
    EXPECT_EQ(report.warnings, std::vector<std::string>{*line});
  }
  ::setenv("EXCHANGE_CA_BUNDLE", trusted.c_str(), 1);
  EXPECT_FALSE(ca_bundle_warning());
}

TEST_F(AccountCheck, TradingSkipsExactlyTheAccountsWhoseRouteFailsOrWhoseMoneyCannotSettle) {
  break_wallets();
  // The dead proxy's account has credentials of its own, so that it registers without a request.
  sim_.exchange().add_credential("1a2b3c4d-0000-4000-8000-000000000004", eoa(4), "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3JldA==",
                                 "pass-4");
  json dead = dead_proxy_account(4, "死代理");
  dead["api_key"] = "1a2b3c4d-0000-4000-8000-000000000004";
  dead["secret"] = "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3JldA==";
  dead["passphrase"] = "pass-4";
  test::TempDir dir;
  json doc = {{"accounts", json::array({account_json(0, "好的"), account_json(1, "没授权U"), account_json(2, "没授权份额"),
                                         account_json(3, "钱不够"), dead})}};
  test::write_file(dir / "config.json", doc.dump());

  const std::string origin = sim_.origin();
  EngineDeps engine_deps;
  engine_deps.market = std::make_shared<MarketDataClient>(origin, origin);
  engine_deps.make_client = [origin](std::shared_ptr<AccountConfig> cfg) { return std::make_shared<TradeClient>(cfg, origin); };
  engine_deps.create_api_key = deps().create_api_key;
  engine_deps.config_path = [&] { return dir / "config.json"; };
  engine_deps.clock = std::make_shared<test::ScaledClock>(0.01);
  engine_deps.chain_settings = [] { return std::optional<ChainSettings>(); };
  engine_deps.start_check = [check = deps()](const AccountConfig& account, double amount) {
    CheckDeps d = check;
    d.buy_amount_usdt = amount;
    return trading_blocker(account, d);
  };
  test::LogRecorder log;
  BotEngine engine(std::ref(log), engine_deps);
  ASSERT_EQ(engine.load_accounts_from_config(), 5u);
  engine.set_params(5.0, 10.0, 1.0, 1.0);
  engine.start_trading();
  auto bought = [&](int i) {
    json w = sim_.report()["wallets"].value(wallet(i), json::object());
    return w.value("bought", std::string("0")) != "0";
  };
  auto skipped = [&](const std::string& note) {
    int n = 0;
    for (const auto& m : log.messages()) n += m.rfind("ERROR [" + note + "] ⛔ 本次不交易该账户: ", 0) == 0;
    return n;
  };
  for (int i = 0; i < 24000 && !(bought(0) && bought(3) && skipped("死代理")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  engine.stop_trading();
  for (int i = 0; i < 24000 && engine.live_workers() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(bought(0));
  EXPECT_TRUE(bought(3)) << "too little USDT on the chain waits for money; it is not skipped";
  for (int i : {1, 2, 4}) EXPECT_FALSE(bought(i)) << i;
  EXPECT_EQ(skipped("好的"), 0);
  EXPECT_EQ(skipped("钱不够"), 0);
  EXPECT_EQ(skipped("没授权U"), 1);
  EXPECT_EQ(skipped("没授权份额"), 1);
  EXPECT_EQ(skipped("死代理"), 1);
}

}  // namespace
}  // namespace corvantis
