#pragma once
// One registered account and its worker, run on the test's thread in virtual time against
// scripted exchange answers.
#include <gtest/gtest.h>

#include "support/engine_fakes.hpp"
#include "support/temp_dir.hpp"

namespace corvantis::test {

using json = nlohmann::ordered_json;
inline const char* kEoa = "0x55b023afbd378a433336a18c5a53231a2d433d6a";
inline const BigInt kShare("1000000000000000000");

class WorkerFixture : public testing::Test {
 protected:
  void SetUp() override {
    engine_.reset();
    clock_ = std::make_shared<VirtualClock>();
    random_ = std::make_shared<ScriptedRandom>();
    trading_ = std::make_shared<FakeTrading>();
    deps_ = EngineDeps{};
    write_config(true);
    market_ = std::make_shared<FakeMarket>();
    // The books read afresh before a buy and each sell: the ask the ranking saw, a bid of 0.8.
    market_->books["777"] = market_->books["888"] = {0.8, 1000, 0.802, 1000};
    deps_.market = market_;
    deps_.clock = clock_;
    deps_.random = random_;
    deps_.make_client = [this](std::shared_ptr<AccountConfig>) { return trading_; };
    deps_.config_path = [this] { return config_; };
    deps_.credential_retry_seconds = 0;  // retried in virtual time, failing credentials would never rest
    more_deps(deps_);
    engine_ = std::make_unique<BotEngine>(std::ref(log_), deps_);
    engine_->load_accounts_from_config();
    account_ = engine_->registered_accounts().at(0);
    log_.clear();
  }
  // Lets a fixture add to the engine's outside world before the engine is made.
  virtual void more_deps(EngineDeps&) {}
  void write_config(bool enabled) {
    write_file(config_, json{{"accounts", {{{"note", "甲"}, {"eoa_address", kEoa},
        {"private_key", "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542"},
        {"proxy_wallet_address", "0xca71af068ee220f061632f497f6606eb8cc3b743"}, {"enabled", enabled},
        {"api_key", "k"}, {"secret", "c2VjcmV0"}, {"passphrase", "p"}}}}}.dump());
  }
  static MarketEntry entry(const std::string& title, double depth = 100, double loss = 0.0125) {
    MarketEntry e;
    e.title = title, e.direction = "Yes", e.token_id = "777", e.bid_p = 80.1, e.ask_p = 80.2, e.spread = 0.1;
    e.raw_bid_p = 0.801, e.raw_ask_p = 0.802, e.sort_ask_p = 0.802;
    e.valid = true, e.ask_depth_usdt = depth, e.bid_depth_usdt = depth, e.loss_usdt = loss;
    return e;
  }
  // A second market, on the token the fixture's books also have ("888").
  static MarketEntry other_entry() {
    MarketEntry e = entry("R");
    e.token_id = "888";
    return e;
  }
  void place(std::optional<json> answer) { trading_->answer(std::move(answer)); }
  void fill(const std::string& executed, const std::string& status = "FILLED", const std::string& orig = "0") {
    trading_->order_answers.push_back(json{{"executedQty", executed}, {"status", status}, {"origQty", orig}});
  }
  // Runs the worker on this thread until `done` holds at a sleep.
  void run_until(std::function<bool(double)> done) {
    clock_->on_sleep = [this, done](double s) {
      if (done(s)) EngineTestAccess::set_trading(*engine_, false);
    };
    EngineTestAccess::set_trading(*engine_, true);
    engine_->_trade_worker(account_);
  }
  void run_one_round() {
    run_until([](double s) { return s == 3.0; });  // the rest (or an empty wait)
  }
  std::vector<double> sleeps_after_start() {
    auto s = clock_->sleeps();
    return std::vector<double>(s.begin() + 1, s.end());
  }
  AccountStats stats() { return engine_->account_stats().at(kEoa); }
  void pending(int n) {
    for (int i = 0; i < n; ++i) fill("0", "PENDING");
  }
  // The side of every order placed, in order.
  std::vector<std::string> sides() {
    std::vector<std::string> out;
    for (const json& p : trading_->placed) out.push_back(p["order"]["side"]);
    return out;
  }
  BigInt holding(const std::string& token = "777") { return engine_->journal()->holding(account_key(kEoa), token); }
  bool logged(const std::string& text) {
    for (const std::string& line : log_.messages())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Starts afresh with an empty journal (a table's cases must not see each other's orders).
  void fresh_start() {
    engine_.reset();
    for (const char* f : {"journal.sqlite", "journal.sqlite-wal", "journal.sqlite-shm", "journal.sqlite.in-use"})
      std::filesystem::remove(dir_ / f);
    SetUp();
  }
  // Starts a new engine on the same folder, as after the process ended.
  void restart() {
    engine_.reset();
    engine_ = std::make_unique<BotEngine>(std::ref(log_), deps_);
    engine_->load_accounts_from_config();
    account_ = engine_->registered_accounts().at(0);
  }

  TempDir dir_;
  std::filesystem::path config_ = dir_ / "config.json";
  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<ScriptedRandom> random_;
  std::shared_ptr<FakeTrading> trading_;
  std::shared_ptr<FakeMarket> market_;
  LogRecorder log_;
  EngineDeps deps_;
  std::unique_ptr<BotEngine> engine_;
  std::shared_ptr<RegisteredAccount> account_;
};

}  // namespace corvantis::test
