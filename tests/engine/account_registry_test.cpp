// Reloads of the account registry and the engine's start and stop operations.
#include <gtest/gtest.h>

#include <thread>

#include "config/key_sealing.hpp"
#include "exchange/api_key_gen.hpp"
#include "status/engine_status.hpp"
#include "status/status_log.hpp"
#include "support/engine_fakes.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

json account(const std::string& note, const std::string& eoa, std::optional<bool> enabled = std::nullopt) {
  json a = {{"note", note}, {"eoa_address", eoa}, {"private_key", "0x7a0bca0377a707e7679d8766baedc7aae4ef725a2f71402604811518ba5569a5"}};
  if (enabled) a["enabled"] = *enabled;
  return a;
}

class Registry : public testing::Test {
 protected:
  Registry() {
    deps_.market = std::make_shared<test::FakeMarket>();
    deps_.clock = std::make_shared<test::ScaledClock>(0.001);  // workers and the scanner run on threads
    deps_.random = std::make_shared<test::ScriptedRandom>();
    deps_.make_client = [this](std::shared_ptr<AccountConfig> cfg) {
      if (cfg->note == "坏代理") throw std::invalid_argument("proxy address is not text");
      ++clients_;
      return std::make_shared<test::FakeTrading>();
    };
    deps_.create_api_key = [this](const std::string&, const std::optional<ProxyMap>&) -> std::optional<json> {
      ++credential_calls_;
      return credentials_;
    };
    deps_.config_path = [this] { return config_; };
    deps_.credential_retry_seconds = 0;  // retried only where a test says so
    engine_ = std::make_unique<BotEngine>(std::ref(log_), deps_);
  }
  void write(const std::vector<json>& accounts) {
    json doc = json::object();
    doc["accounts"] = json::array();
    for (const json& a : accounts) doc["accounts"].push_back(a);
    test::write_file(config_, doc.dump());
  }
  std::vector<std::string> reload() {
    log_.clear();
    engine_->load_accounts_from_config();
    return log_.messages();
  }
  // Waits for the line the scanner writes as it starts (with trading), so that it falls among
  // no later step's lines.
  void wait_for_scanner_line() {
    auto seen = [&] {
      const auto lines = log_.messages();
      return std::find(lines.begin(), lines.end(), "INFO === 市场扫描线程启动 ===") != lines.end();
    };
    for (int i = 0; i < 2000 && !seen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(seen());
  }

  test::TempDir dir_;
  std::filesystem::path config_ = dir_ / "config.json";
  EngineDeps deps_;
  test::LogRecorder log_;
  // The engine writes to log_ by reference, so log_ is declared before it and destroyed after it.
  std::unique_ptr<BotEngine> engine_;
  int clients_ = 0;
  std::atomic<int> credential_calls_{0};  // asked from several threads at the first load
  std::optional<json> credentials_ = json{{"apiKey", "k"}, {"secret", "c2VjcmV0"}, {"passphrase", "p"}};
};

// Many new accounts: credentials are asked for up to 8 at a time, and every account's lines still
// come in file order, each account's together: the credential creation's lines among them, in
// the log with the account's note, never on standard error in a format of their own.
TEST_F(Registry, ManyNewAccountsAskForCredentialsSideBySide) {
  std::atomic<int> in_flight{0}, most{0};
  deps_.create_api_key = [&](const std::string&, const std::optional<ProxyMap>&) -> std::optional<json> {
    const int now = ++in_flight;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    console_log("INFO", "asked");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    --in_flight;
    ++credential_calls_;
    return credentials_;
  };
  engine_ = std::make_unique<BotEngine>(std::ref(log_), deps_);
  std::vector<json> accounts;
  std::vector<std::string> expected;
  for (int i = 0; i < 24; ++i) {
    char eoa[43];
    std::snprintf(eoa, sizeof eoa, "0x%040x", i + 1);
    accounts.push_back(account("账户" + std::to_string(i), eoa));
    expected.push_back("INFO 检测到新账户: 账户" + std::to_string(i) + "，正在初始化...");
    expected.push_back("INFO [账户" + std::to_string(i) + "] asked");
  }
  write(accounts);
  testing::internal::CaptureStderr();
  EXPECT_EQ(reload(), expected);
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(credential_calls_, 24);
  EXPECT_EQ(engine_->account_count(), 24u);
  EXPECT_GE(most.load(), 2);
  EXPECT_LE(most.load(), 8);
  EXPECT_EQ(console, "");
}

// A stop while many accounts ask for credentials: no further one is asked for, the load ends at
// its next account, and trading never starts from it.
TEST_F(Registry, AStopDuringTheLoadEndsIt) {
  deps_.create_api_key = [&](const std::string&, const std::optional<ProxyMap>&) -> std::optional<json> {
    // The stop is issued from inside the load, so stop_trading must not wait for that load to end
    // or both would hang. The counter is past 3 afterwards, so the second load is not stopped
    // again.
    if (++credential_calls_ == 3) engine_->stop_trading();  // the stop arrives while credentials are asked for
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return credentials_;
  };
  engine_ = std::make_unique<BotEngine>(std::ref(log_), deps_);
  std::vector<json> accounts;
  for (int i = 0; i < 40; ++i) {
    char eoa[43];
    std::snprintf(eoa, sizeof eoa, "0x%040x", i + 1);
    accounts.push_back(account("账户" + std::to_string(i), eoa));
  }
  write(accounts);
  testing::internal::CaptureStderr();
  const auto lines = reload();
  testing::internal::GetCapturedStderr();
  // Two requests may be over when the third sends the stop, and eight may be in flight with it: 2
  // + 8 = 10.
  EXPECT_LE(credential_calls_, 10) << "the requests in flight end, no new one starts";
  // Credentials obtained before the stop do not register anyone; the load gives up at its first
  // account, the one named in the warning.
  EXPECT_EQ(engine_->account_count(), 0u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WARNING 加载已中止（收到停止指令）：账户 [账户0] 及其后的账户未加载"), lines.end());
  // The next load is a load of its own.
  reload();
  EXPECT_EQ(engine_->account_count(), 40u);
}

// A program that ends without closing the engine (the window's exit) first empties the journal's
// write-ahead log into its main file.
TEST_F(Registry, TheJournalIsWholeInItsMainFileBeforeTheWindowEnds) {
  auto journal = engine_->journal();
  ASSERT_TRUE(journal);
  journal->record_order({"0xabc", "BUY", "777", "Q", "Yes", 10, 0.5, 1, 100, 0});
  // A non-empty log shows that the order has not merely gone straight to the main file, so the
  // checkpoint has something to move.
  EXPECT_GT(std::filesystem::file_size(dir_ / "journal.sqlite-wal"), 0u);
  engine_->checkpoint_journal();
  // The checkpoint cuts the log to zero length but leaves the file in place; file_size would throw
  // if it were gone.
  EXPECT_EQ(std::filesystem::file_size(dir_ / "journal.sqlite-wal"), 0u);
}

// A new note or proxy for a trading account waits for its next round and comes with a new
// client through the new proxy; a new key is reported as needing a restart.
// A new note or proxy applies from the account's next request on, mid-round too; one that
// cannot be used stops every request of the account (never the old route instead).
TEST_F(Registry, NewNoteAndProxyApplyFromTheNextRequest) {
  std::vector<std::string> proxies;
  std::mutex proxies_mutex;
  deps_.make_client = [&](std::shared_ptr<AccountConfig> cfg) {
    std::lock_guard lock(proxies_mutex);
    proxies.push_back(cfg->proxy_address);
    if (cfg->proxy_address == "bad") throw std::invalid_argument("proxy address is not usable");
    return std::make_shared<test::FakeTrading>();
  };
  engine_ = std::make_unique<BotEngine>(std::ref(log_), deps_);
  json a = account("甲", "0xaaaa000000000000000000000000000000000001");
  write({a});
  reload();
  engine_->start_trading();
  for (int i = 0; i < 500 && engine_->live_workers() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  wait_for_scanner_line();
  a["note"] = "甲新";
  a["proxy"] = {{"type", "HTTP"}, {"address", "u:secret@10.0.0.1:8080"}};
  write({a});
  const std::vector<std::string> first = reload();
  EXPECT_NE(std::find(first.begin(), first.end(), "INFO [甲] 新设置已生效: 备注 [甲新]，代理 HTTP u:***@10.0.0.1:8080"), first.end());
  EXPECT_EQ(engine_->account_views()[0].note, "甲新") << "applied at once, while the worker runs";
  EXPECT_EQ(engine_->registered_accounts()[0]->config->proxy_address, "u:secret@10.0.0.1:8080");
  EXPECT_TRUE(reload().empty()) << "applied once";
  {
    std::lock_guard lock(proxies_mutex);
    EXPECT_EQ(proxies.back(), "u:secret@10.0.0.1:8080");
  }
  engine_->stop_trading();
  for (int i = 0; i < 2000 && engine_->live_workers() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  a["proxy"] = {{"type", "HTTP"}, {"address", "bad"}};
  a["private_key"] = "0x32ca09d765b73f4bf56fad45f53b3a83ab4f504c2c5bdd12d1c1d50d0ac3da00";
  write({a});
  const std::vector<std::string> after = reload();  // (the last worker's closing lines may come in too)
  for (const char* line : {"WARNING [甲新] 配置文件中的私钥已更改，需重启程序后生效（当前继续使用原私钥）",
                           "ERROR [甲新] 新的代理设置无法使用，该账户暂停发送任何请求（订单、查询、链上读取），直到代理设置改好: "
                           "proxy address is not usable"})
    EXPECT_NE(std::find(after.begin(), after.end(), line), after.end()) << line;
  std::shared_ptr<TradingApi> client = engine_->registered_accounts()[0]->client.load();
  EXPECT_EQ(client->place_order_result(56, json::object()).kind, PlaceResult::Kind::NotSent);
  EXPECT_FALSE(client->get_order(56, "1", "2"));
  const std::vector<AccountStanding> standings = engine_->account_standings();
  ASSERT_EQ(standings.size(), 1u);
  EXPECT_EQ(standings[0].state, AccountStanding::State::Blocked);
  a["proxy"] = {{"type", "HTTP"}, {"address", "10.0.0.2:8080"}};
  write({a});
  reload();
  EXPECT_EQ(engine_->account_standings()[0].state, AccountStanding::State::Loaded) << "fixed: it sends again";
}

// Every account of the file stays in view with its state and cause: not loaded (a proxy type
// typo, NONE with an address), credentials failing (with the server's or proxy's message,
// bounded and masked, and tried again with back-off until they come), disabled.
TEST_F(Registry, EveryAccountShowsItsStateAndFailedCredentialsAreRetried) {
  std::atomic<bool> answer{false};
  std::atomic<int> asked{0};
  deps_.credential_retry_seconds = 10;  // 10 ms of the test's clock
  deps_.create_api_key = [&](const std::string&, const std::optional<ProxyMap>&) -> std::optional<json> {
    ++asked;
    if (answer) return json{{"apiKey", "k"}, {"secret", "c2VjcmV0"}, {"passphrase", "p"}};
    console_log("ERROR", "发生异常: proxy answered 407 from http://user:hunter2@10.1.1.1:3128/x " + std::string(900000, 'x'));
    return std::nullopt;
  };
  engine_ = std::make_unique<BotEngine>(std::ref(log_), deps_);
  json typo = account("错字", "0xaaaa000000000000000000000000000000000002");
  typo["proxy"] = {{"type", "SOCK5"}, {"address", "127.0.0.1:1080"}};
  json none_with_address = account("无类型", "0xaaaa000000000000000000000000000000000003");
  none_with_address["proxy"] = {{"type", "NONE"}, {"address", "127.0.0.1:1080"}};
  json off = account("停", "0xaaaa000000000000000000000000000000000004", false);
  off["api_key"] = "k", off["secret"] = "c2VjcmV0", off["passphrase"] = "p";
  json failing = account("甲", "0xaaaa000000000000000000000000000000000001");
  failing["proxy"] = {{"type", "HTTP"}, {"address", "10.1.1.1:3128"}};
  write({failing, typo, none_with_address, off});
  testing::internal::CaptureStderr();
  const std::vector<std::string> lines = reload();
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_LT(console.size(), 20000u) << "a huge refusal is bounded on standard error";
  EXPECT_EQ(console.find("hunter2"), std::string::npos);
  auto failed_line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("ERROR [甲] API Key 生成失败（"); });
  ASSERT_NE(failed_line, lines.end());
  EXPECT_NE(failed_line->find("proxy answered 407 from http://10.1.1.1:3128"), std::string::npos) << *failed_line;
  EXPECT_NE(failed_line->find("秒后重试"), std::string::npos) << *failed_line;
  EXPECT_LT(failed_line->size(), 1500u);
  EXPECT_EQ(failed_line->find("hunter2"), std::string::npos);
  for (const std::string& l : lines)
    if (l.find("[无类型]") != std::string::npos) EXPECT_NE(l.find("代理类型为 NONE，却填写了代理地址"), std::string::npos) << l;

  std::map<std::string, AccountStanding> by_note;
  for (const AccountStanding& a : engine_->account_standings()) by_note[a.note] = a;
  ASSERT_EQ(by_note.size(), 4u);
  EXPECT_EQ(by_note["停"].state, AccountStanding::State::Disabled);
  EXPECT_EQ(by_note["错字"].state, AccountStanding::State::NotLoaded);
  EXPECT_NE(by_note["错字"].reason.find("SOCK5"), std::string::npos);
  EXPECT_EQ(by_note["错字"].proxy_type, "SOCK5");
  EXPECT_EQ(by_note["无类型"].state, AccountStanding::State::NotLoaded);
  EXPECT_EQ(by_note["甲"].state, AccountStanding::State::CredentialsFailed);
  EXPECT_EQ(by_note["甲"].proxy_address, "10.1.1.1:3128");
  EXPECT_NE(by_note["甲"].reason.find("407"), std::string::npos);

  // Tried again by itself, with growing pauses, until the route works.
  for (int i = 0; i < 5000 && asked < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(asked, 3);
  testing::internal::CaptureStderr();
  answer = true;
  for (int i = 0; i < 5000 && engine_->account_count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(engine_->account_count(), 2u) << "registered once its credentials came";
  const auto all = log_.messages();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.find("[错字] 代理设置无法使用") != std::string::npos; }), 1)
      << "the retries do not repeat an unchanged refusal";
  by_note.clear();
  for (const AccountStanding& a : engine_->account_standings()) by_note[a.note] = a;
  EXPECT_EQ(by_note["甲"].state, AccountStanding::State::Loaded);
  const int settled = asked;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(asked, settled) << "nothing is retried once it worked";

  // The status page lists the same, without any proxy address.
  StatusLog status_log;
  EngineStatus page(*engine_, status_log);
  const json rows = page.accounts()["accounts"];
  std::map<std::string, std::string> state_of;
  for (const json& row : rows) state_of[row["note"].get<std::string>()] = row["state"].get<std::string>();
  EXPECT_EQ(state_of["停"], "已停用");
  EXPECT_EQ(state_of["甲"], "未交易");
  EXPECT_EQ(state_of["错字"].rfind("未加载 (代理设置无法使用: 代理类型 \"SOCK5\"", 0), 0u) << state_of["错字"];
  EXPECT_EQ(rows.dump().find("127.0.0.1:1080"), std::string::npos) << "no proxy address on the page";
}

TEST_F(Registry, ReplacedClientsAreReleasedOnceIdle) {
  // Weak pointers watch the clients without keeping them alive, so expired() tells whether the
  // engine has let go.
  std::vector<std::weak_ptr<TradingApi>> made;
  deps_.make_client = [&](std::shared_ptr<AccountConfig>) {
    auto client = std::make_shared<test::FakeTrading>();
    made.push_back(client);
    return client;
  };
  engine_ = std::make_unique<BotEngine>(std::ref(log_), deps_);
  // Same address, new note: each round after the first replaces the client of one registered
  // account instead of adding an account.
  for (const char* note : {"一", "二", "三", "四"}) {
    write({account(note, "0xaaaa000000000000000000000000000000000001")});
    reload();
  }
  ASSERT_EQ(made.size(), 4u);
  // made[2], the client replaced last, is left out of the checks, since the engine may still hold
  // it at this point.
  EXPECT_TRUE(made[0].expired() && made[1].expired()) << "older generations are released";
  EXPECT_FALSE(made[3].expired());
}

TEST_F(Registry, FirstLoadThenToggles) {
  write({account("一", "0xAAAA000000000000000000000000000000000001"), account("二", "0xaaaa000000000000000000000000000000000002"),
         account("三", "0xaaaa000000000000000000000000000000000003")});
  EXPECT_EQ(reload(), (std::vector<std::string>{"INFO 检测到新账户: 一，正在初始化...", "INFO 检测到新账户: 二，正在初始化...",
                                                "INFO 检测到新账户: 三，正在初始化..."}));
  EXPECT_EQ(engine_->account_count(), 3u);
  // Credentials are asked for once per new account. The count is still 3 at the end of the test,
  // after toggles, a rename and failed reads.
  EXPECT_EQ(credential_calls_, 3);
  EXPECT_EQ(clients_, 3);
  EXPECT_EQ(engine_->account_stats().count("0xAAAA000000000000000000000000000000000001"), 1u) << "stats keep the configured case";

  EXPECT_TRUE(reload().empty()) << "nothing changed";
  // Two kinds of change in one load: 二 gets a flag and 三 a new note. 一 is unchanged and writes no
  // line.
  write({account("一", "0xAAAA000000000000000000000000000000000001"), account("二", "0xaaaa000000000000000000000000000000000002", false),
         account("三改名", "0xaaaa000000000000000000000000000000000003")});
  // A new note applies at once while no worker runs (with one, at its next round).
  EXPECT_EQ(reload(), (std::vector<std::string>{"INFO [二] 状态更新为: ⛔ 停用", "INFO [三] 新设置已生效: 备注 [三改名]，代理 无"}));
  // The status map is keyed by address, while account_views() follows the order of registration.
  EXPECT_EQ(engine_->account_status_map()->at("0xaaaa000000000000000000000000000000000002"), false);
  EXPECT_EQ(engine_->account_views()[2].note, "三改名");
  EXPECT_EQ(clients_, 4) << "a new client for the new settings";
  // Dropping 一 and 三 from the file writes no line of its own; only the toggle of 二 is reported.
  write({account("二", "0xaaaa000000000000000000000000000000000002", true)});
  EXPECT_EQ(reload(), (std::vector<std::string>{"INFO [二] 状态更新为: 🟢 启用"}));
  // Only 二 is left in the file: the others are removed, which is not the same as enabled.
  EXPECT_EQ(account_flag(*engine_->account_status_map(), "0xAAAA000000000000000000000000000000000001"), AccountFlag::Removed);
  EXPECT_EQ(account_flag(*engine_->account_status_map(), "0xaaaa000000000000000000000000000000000002"), AccountFlag::Enabled);
  // A file that is gone or unreadable removes nothing: the flags stay as they were.
  const StatusMap before = *engine_->account_status_map();
  std::filesystem::remove(config_);
  EXPECT_EQ(reload(), (std::vector<std::string>{"ERROR 读取配置文件失败: 文件不存在，账户状态保持不变"}));
  EXPECT_EQ(*engine_->account_status_map(), before);
  test::write_file(config_, "{\"accounts\": [");
  testing::internal::CaptureStdout();
  auto lines = reload();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("，账户状态保持不变")) << lines[0];
  EXPECT_EQ(*engine_->account_status_map(), before);
  // Accounts missing from the file stay registered; they are marked as removed in the flags and
  // not erased.
  EXPECT_EQ(engine_->account_count(), 3u);
  EXPECT_EQ(credential_calls_, 3);
}

TEST_F(Registry, FailuresPerDefinition) {
  credentials_.reset();
  write({account("甲", "0xaaaa000000000000000000000000000000000001")});
  EXPECT_EQ(reload(), (std::vector<std::string>{"INFO 检测到新账户: 甲，正在初始化...",
                                                "ERROR [甲] API Key 生成失败（交易所没有给出凭证），下次重新加载时再试"}));
  EXPECT_EQ(engine_->account_count(), 0u);
  credentials_ = json{{"apiKey", "k"}, {"secret", "s"}, {"passphrase", "p"}};
  json bad_proxy = account("坏代理", "0xaaaa000000000000000000000000000000000009");
  json no_keys = {{"note", "裸"}, {"eoa_address", "0xaaaa000000000000000000000000000000000005"}};
  write({account("甲", "0xaaaa000000000000000000000000000000000001"), bad_proxy, no_keys});
  auto lines = reload();
  EXPECT_EQ(lines[0], "INFO 检测到新账户: 甲，正在初始化...");
  EXPECT_EQ(lines[2], "ERROR [坏代理] 初始化异常: proxy address is not text");
  EXPECT_EQ(engine_->account_count(), 2u) << "an account without any key is registered without credentials";
  EXPECT_EQ(credential_calls_, 3);
}

TEST_F(Registry, PaddedAddressesAreTrimmedAndAnEmptyTextListIsEmpty) {
  json padded = account("甲", "  0xaaaa000000000000000000000000000000000001 ");
  padded["proxy_wallet_address"] = " 0xca71af068ee220f061632f497f6606eb8cc3b743\t";
  write({padded});
  reload();
  // The trimmed values are stored in the registered configuration itself, so later users of it
  // need not trim again.
  auto cfg = engine_->registered_accounts().at(0)->config.load();
  EXPECT_EQ(cfg->eoa_address, "0xaaaa000000000000000000000000000000000001") << "signing sees the address the flags see";
  EXPECT_EQ(cfg->proxy_wallet_address, "0xca71af068ee220f061632f497f6606eb8cc3b743");
  test::write_file(config_, R"({"accounts": ""})");
  EXPECT_TRUE(reload().empty()) << "an empty text is an empty list, not an error";
}

TEST_F(Registry, OneAccountPerAddress) {
  // 乙 differs from 甲 only in letter case and a trailing blank, so both must be ignored when
  // addresses are compared. The earlier definition wins, and the load goes on to 丙.
  write({account("甲", "0xaaaa000000000000000000000000000000000001"), account("乙", "0xAAAA000000000000000000000000000000000001 "),
         account("丙", "0xaaaa000000000000000000000000000000000003")});
  EXPECT_EQ(reload(), (std::vector<std::string>{"INFO 检测到新账户: 甲，正在初始化...",
                                                "WARNING [乙] 地址与前面的账户重复，已忽略（同一地址只运行一个交易线程）",
                                                "INFO 检测到新账户: 丙，正在初始化..."}));
  EXPECT_EQ(engine_->account_count(), 2u);
}

TEST_F(Registry, AnAccountThatMustSendNothingIsNotLoaded) {
  // A typo in the proxy type, an address that cannot be read, a wallet another account names:
  // one ERROR each, and not a request (not even for credentials) on any route.
  json typo = account("错字", "0xaaaa000000000000000000000000000000000002");
  typo["proxy"] = {{"type", "SOCK5"}, {"address", "127.0.0.1:1080"}};
  json unreadable = account("坏地址", "0xaaaa000000000000000000000000000000000003");
  unreadable["proxy"] = {{"type", "HTTP"}, {"address", "alice:pw@127.0.0.1:port"}};
  json first = account("甲", "0xaaaa000000000000000000000000000000000001");
  first["proxy_wallet_address"] = "0xca71af068ee220f061632f497f6606eb8cc3b743";
  json same_wallet = account("乙", "0xaaaa000000000000000000000000000000000004");
  // The same wallet in upper case, as the comparison of wallets ignores case too.
  same_wallet["proxy_wallet_address"] = "0xCA71AF068EE220F061632F497F6606EB8CC3B743";
  write({first, typo, unreadable, same_wallet});
  const auto lines = reload();
  // The refusals come before 甲 is announced although 甲 stands first in the file: definitions are
  // checked before any account is initialised. The lines after these three are left open.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{
                "ERROR [错字] 代理设置无法使用，该账户未加载: 代理类型 \"SOCK5\" 无法识别（只能是 NONE、HTTP 或 SOCKS5），该账户不发送任何请求",
                "ERROR [坏地址] 代理设置无法使用，该账户未加载: 代理地址无法识别（应为 主机:端口 或 用户名:密码@主机:端口），该账户不发送任何请求",
                "ERROR [乙] 代理钱包地址与账户 [甲] 相同，该账户未加载（同一钱包只能属于一个账户）"}));
  EXPECT_EQ(engine_->account_count(), 1u);
  EXPECT_EQ(credential_calls_, 1) << "only 甲 asked for credentials";
  for (const std::string& l : lines) EXPECT_EQ(l.find("pw@"), std::string::npos) << "no proxy password in a line";
  // Reloaded, still refused, and the registered account is untouched.
  EXPECT_EQ(reload().size(), 3u);
  EXPECT_EQ(engine_->account_count(), 1u);
}

TEST_F(Registry, MalformedInputEndsTheReloadWithAnError) {
  // Credentials without a passphrase are malformed, which ends the load with an exception. That
  // differs from no credentials at all, where the account is merely skipped.
  credentials_ = json{{"apiKey", "k"}, {"secret", "s"}};
  write({account("甲", "0xaaaa000000000000000000000000000000000001")});
  EXPECT_THROW(engine_->load_accounts_from_config(), std::runtime_error);
  credentials_ = json{{"apiKey", "k"}, {"secret", "s"}, {"passphrase", "p"}};
  write({account("甲", "0xaaaa000000000000000000000000000000000001"), {{"note", "无地址"}}, account("丙", "0xaaaa000000000000000000000000000000000003")});
  EXPECT_THROW(engine_->load_accounts_from_config(), std::runtime_error);
  // The entry without an address stops the load after 甲, so 丙 behind it is not reached.
  EXPECT_EQ(engine_->account_count(), 1u) << "definitions before it stay processed";
  test::write_file(config_, "{\"accounts\": [");
  // A file that cannot be parsed is logged and does not throw; rfind from position 0 checks the
  // start of the line.
  EXPECT_EQ(reload()[0].rfind("ERROR 读取配置文件失败: ", 0), 0u);
}

TEST_F(Registry, BlankPaddedAddressStillObeysItsFlag) {
  write({account("空格", "  0xAAAA000000000000000000000000000000000001 ", false)});
  reload();
  // The map's key is trimmed and in lower case, whatever the file says. A raw key would miss the
  // flag, and a disabled account would count as enabled.
  EXPECT_EQ(engine_->account_status_map()->at("0xaaaa000000000000000000000000000000000001"), false);
  EXPECT_FALSE(engine_->registered_accounts().at(0)->enabled);
  EXPECT_TRUE(reload().empty()) << "the registered account is found again";
}

TEST_F(Registry, UnreadableKeyIsReportedByNote) {
  test::TempDir other;
  std::vector<std::unique_ptr<MasterKeyStore>> stores;
  stores.push_back(make_file_store(other / "master.key"));
  KeySealer foreign(std::move(stores));
  json a = account("外来", "0xaaaa000000000000000000000000000000000001");
  a["private_key"] = foreign.seal("0x7a0bca0377a707e7679d8766baedc7aae4ef725a2f71402604811518ba5569a5");
  write({a});
  testing::internal::CaptureStdout();
  auto lines = reload();
  testing::internal::GetCapturedStdout();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("ERROR [外来] 私钥无法解密", 0), 0u) << lines[1];
  EXPECT_EQ(credential_calls_, 0);

  // A registered account whose stored key stops opening keeps its old key, and says so once.
  json b = account("本机", "0xaaaa000000000000000000000000000000000002");
  write({a, b});
  testing::internal::CaptureStdout();
  reload();
  b["private_key"] = a["private_key"];
  write({a, b});
  lines = reload();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ERROR [本机] 配置文件中的私钥无法解密，该账户在重启前继续使用原私钥；请在账户管理中重新保存私钥"}));
  EXPECT_TRUE(reload().empty());
  testing::internal::GetCapturedStdout();

  // The key of 外来 opens now (its master key's store answers again): a reload gives it the key,
  // credentials and a client, and it can trade.
  a["private_key"] = account("外来", "0xaaaa000000000000000000000000000000000001")["private_key"];
  write({a, b});
  const int calls = credential_calls_;
  lines = reload();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO [外来] 私钥已可解密，该账户现在可以签名交易"), lines.end());
  EXPECT_EQ(credential_calls_, calls + 1);
  EXPECT_TRUE(engine_->registered_accounts().at(0)->config.load()->private_key);
  EXPECT_TRUE(reload().empty()) << "once";
}

TEST_F(Registry, StartStopAndLateJoin) {
  write({account("甲", "0xaaaa000000000000000000000000000000000001")});
  reload();
  log_.clear();
  // A stop before any start is allowed and still writes its line.
  engine_->stop_trading();
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"WARNING >>> 停止指令已发出 (若有持仓将继续执行直到卖出) <<<"}));
  EXPECT_FALSE(engine_->trading_running());
  engine_->start_trading();
  // The second start must not add a second worker for the account, hence the exact count of 1 once
  // the worker is up.
  engine_->start_trading();
  EXPECT_TRUE(engine_->scanner_running());
  EXPECT_EQ(engine_->live_workers() <= 1, true);
  for (int i = 0; i < 500 && engine_->live_workers() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(engine_->live_workers(), 1);
  wait_for_scanner_line();
  // A new enabled account saved while trading runs joins at once; a disabled one does not.
  write({account("甲", "0xaaaa000000000000000000000000000000000001"), account("乙", "0xaaaa000000000000000000000000000000000002"),
         account("丙", "0xaaaa000000000000000000000000000000000003", false)});
  auto lines = reload();
  // 丙 is registered like the others but gets no joining line, since its flag is off.
  EXPECT_EQ(lines, (std::vector<std::string>{"INFO 检测到新账户: 乙，正在初始化...", "INFO 🔥 [乙] 即时加入战斗队列！",
                                             "INFO 检测到新账户: 丙，正在初始化..."}));
  for (int i = 0; i < 500 && engine_->live_workers() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(engine_->live_workers(), 2);
  // Stop and start again at once: the finishing workers carry on, none is doubled.
  engine_->stop_trading();
  engine_->start_trading();
  // Leaves time for a wrongly doubled worker to appear. Three accounts are registered, so more
  // than 3 live workers would mean one account has two.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(engine_->live_workers(), 3);
  // A start gives a worker to disabled accounts as well, so 丙 has one now although it did not join
  // during the reload.
  for (auto& a : engine_->registered_accounts()) EXPECT_TRUE(a->worker_live) << a->config->note;
  engine_->stop_trading();
  // Workers finish on their own after the stop, so the test waits for them instead of expecting
  // zero at once.
  for (int i = 0; i < 2000 && engine_->live_workers() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(engine_->live_workers(), 0);
}

TEST_F(Registry, ParamsAndLogWithoutSink) {
  engine_->set_params(0.2, 25, 0.5, 5);
  StrategyParams p = engine_->params();
  EXPECT_EQ(p.spread_threshold, 0.2);
  EXPECT_EQ(p.buy_amount_usdt, 25.0);
  EXPECT_EQ(p.sell_interval, 0.5);
  EXPECT_EQ(p.monitor_interval, 5.0);
  // An engine built without arguments starts from the defaults, and set_params on another engine
  // does not touch them.
  EXPECT_EQ(BotEngine().params().monitor_interval, 3.0);
  // An empty function stands for no sink; lines then go to standard output with the level in
  // brackets.
  BotEngine quiet({}, deps_);
  testing::internal::CaptureStdout();
  quiet.log("INFO", "ready");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO] ready\n");
}

}  // namespace
}  // namespace corvantis
