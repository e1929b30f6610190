#include "engine/bot_engine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "config/account_document.hpp"
#include "exchange/api_key_gen.hpp"

namespace corvantis {

std::string account_key(const std::string& eoa_address) { return lower(trim(eoa_address)); }

AccountFlag account_flag(const std::map<std::string, bool>& status, const std::string& eoa_address) {
  auto it = status.find(account_key(eoa_address));
  if (it == status.end()) return AccountFlag::Removed;
  return it->second ? AccountFlag::Enabled : AccountFlag::Disabled;
}

BotEngine::BotEngine(LogSink log_callback, EngineDeps deps)
    : market_cache_(std::make_shared<const MarketList>()),
      log_callback_(std::move(log_callback)),
      account_status_map_(std::make_shared<const StatusMap>()),
      deps_(std::move(deps)) {
  if (!deps_.market) deps_.market = std::shared_ptr<MarketSource>(&shared_market_client(), [](MarketSource*) {});
  if (!deps_.make_client)
    deps_.make_client = [](std::shared_ptr<AccountConfig> config) { return std::make_shared<TradeClient>(std::move(config)); };
  if (!deps_.create_api_key) deps_.create_api_key = [](const std::string& key) { return create_api_key(key); };
  if (!deps_.config_path) deps_.config_path = [] { return corvantis::_get_config_path(); };
  if (!deps_.clock) deps_.clock = std::make_shared<RealClock>();
  if (!deps_.random) deps_.random = std::make_shared<SystemRandom>();
}

BotEngine::~BotEngine() {
  closing_ = true;
  scanner_running_ = false;
  trading_running_ = false;
  deps_.clock->interrupt();
  while (live_threads_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BotEngine::log(const std::string& level, const std::string& message) {
  if (log_callback_) {
    log_callback_(level, message);
    return;
  }
  std::string line = "[" + level + "] " + message + "\n";
  std::cout << line << std::flush;
}

std::filesystem::path BotEngine::_get_config_path() { return deps_.config_path(); }

void BotEngine::set_params(double spread, double amount, double interval, double monitor) {
  std::lock_guard lock(mutex_);
  params_.spread_threshold = spread;
  params_.buy_amount_usdt = amount;
  params_.sell_interval = interval;
  params_.monitor_interval = monitor;
}

StrategyParams BotEngine::params() const {
  std::lock_guard lock(mutex_);
  return params_;
}

void BotEngine::spawn(std::function<void()> body) {
  ++live_threads_;
  try {
    std::thread([this, body = std::move(body)] {
      body();
      --live_threads_;
    }).detach();
  } catch (...) {
    --live_threads_;
    throw;
  }
}

void BotEngine::start_scanner() {
  if (scanner_running_.exchange(true)) return;
  spawn([this] { _scan_market_loop(); });
}

void BotEngine::start_worker_thread(std::shared_ptr<RegisteredAccount> account) {
  try {
    spawn([this, account] { _trade_worker(account); });
  } catch (...) {
    std::lock_guard lock(mutex_);
    account->worker_live = false;
    throw;
  }
}

void BotEngine::start_trading() {
  if (!journal()) {
    log("ERROR", "订单日志不可用，无法开始交易（没有记录的交易不会进行）");
    return;
  }
  std::vector<std::shared_ptr<RegisteredAccount>> to_start;
  {
    std::lock_guard lock(mutex_);
    if (trading_running_.exchange(true)) return;
    stop_deadline_ = 0;
    disputed_.clear();
    const double now = deps_.clock->wall_seconds();
    for (const auto& account : accounts_) {
      if (account->worker_live) {
        // A worker of the previous run is still finishing: it carries on instead of a second one.
        account_stats_[account->config->eoa_address.value_or("")].start_time = now;
        continue;
      }
      account->worker_live = true;
      to_start.push_back(account);
    }
  }
  start_scanner();
  for (auto& account : to_start) start_worker_thread(account);
}

void BotEngine::sell_holdings() {
  if (trading_running_) return;
  // The reconciler's last reading of the journal: the window's thread never reads it itself.
  const auto held = holdings_snapshot();
  std::set<std::string> holding;
  for (const auto& [account, shares] : *held)
    if (shares > 0) holding.insert(account);
  std::vector<std::shared_ptr<RegisteredAccount>> to_start;
  {
    std::lock_guard lock(mutex_);
    stop_deadline_ = deps_.clock->steady_seconds() + kStopGraceSeconds;
    for (const auto& account : accounts_) {
      if (account->worker_live || !holding.count(account_key(account->config->eoa_address.value_or("")))) continue;
      account->worker_live = true;
      to_start.push_back(account);
    }
  }
  if (!to_start.empty()) log("WARNING", ">>> 正在卖出剩余持仓 <<<");
  for (auto& account : to_start) start_worker_thread(account);
}

void BotEngine::stop_trading() {
  log("WARNING", ">>> 停止指令已发出 (若有持仓将继续执行直到卖出) <<<");
  stop_deadline_ = deps_.clock->steady_seconds() + kStopGraceSeconds;
  trading_running_ = false;
}

bool BotEngine::worker_should_exit(RegisteredAccount& account) {
  if (closing_) {
    std::lock_guard lock(mutex_);
    account.worker_live = false;
    return true;
  }
  if (trading_running_) return false;
  std::lock_guard lock(mutex_);
  if (trading_running_) return false;  // re-armed by a new start
  account.worker_live = false;
  return true;
}

std::vector<AccountView> BotEngine::account_views() const {
  std::lock_guard lock(mutex_);
  std::vector<AccountView> views;
  views.reserve(accounts_.size());
  for (const auto& account : accounts_) {
    AccountView v{account->config->note, account->config->eoa_address.value_or(""), {}};
    if (auto it = account_stats_.find(v.eoa_address); it != account_stats_.end()) v.stats = it->second;
    views.push_back(std::move(v));
  }
  return views;
}

std::map<std::string, AccountStats> BotEngine::account_stats() const {
  std::lock_guard lock(mutex_);
  return account_stats_;
}

std::vector<std::shared_ptr<RegisteredAccount>> BotEngine::registered_accounts() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

std::size_t BotEngine::account_count() const {
  std::lock_guard lock(mutex_);
  return accounts_.size();
}

void BotEngine::publish_market_cache(MarketList entries) {
  market_cache_.store(std::make_shared<const MarketList>(std::move(entries)));
}

MarketList BotEngine::rank(MarketList entries) {
  // Numbers that are not numbers sort last, so the ordering stays valid.
  auto ascending = [](double x) { return std::isnan(x) ? INFINITY : x; };
  auto descending = [](double x) { return std::isnan(x) ? -INFINITY : x; };
  std::stable_sort(entries.begin(), entries.end(), [&](const MarketEntry& a, const MarketEntry& b) {
    if (ascending(a.loss_usdt) != ascending(b.loss_usdt)) return ascending(a.loss_usdt) < ascending(b.loss_usdt);
    if (descending(a.sort_ask_p) != descending(b.sort_ask_p)) return descending(a.sort_ask_p) > descending(b.sort_ask_p);
    return descending(a.ask_depth_usdt) > descending(b.ask_depth_usdt);
  });
  return entries;
}

}  // namespace corvantis
