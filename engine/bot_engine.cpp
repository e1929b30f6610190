#include "engine/bot_engine.hpp"

#include "exchange/text_util.hpp"

#include <chrono>
#include <ctime>
#include <iostream>
#include <thread>

#include "engine/account_check.hpp"
#include "engine/log_text.hpp"
#include "exchange/api_key_gen.hpp"
#include "exchange/json_reading.hpp"

namespace corvantis {
namespace {

EngineDeps with_defaults(EngineDeps deps) {
  const bool real_clients = !deps.make_client;
  if (!deps.market) deps.market = std::shared_ptr<MarketSource>(&shared_market_client(), [](MarketSource*) {});
  if (!deps.make_client)
    deps.make_client = [](std::shared_ptr<AccountConfig> config) { return std::make_shared<TradeClient>(std::move(config)); };
  if (!deps.create_api_key)
    deps.create_api_key = [](const std::string& key, const std::optional<ProxyMap>& proxy) {
      return create_api_key(key, 56, std::nullopt, system_seconds, proxy);
    };
  if (!deps.config_path) deps.config_path = [] { return corvantis::_get_config_path(); };
  if (!deps.start_check && real_clients)
    deps.start_check = [chain = deps.chain_settings, config = deps.config_path](const AccountConfig& account, double amount) {
      CheckDeps check;
      check.origins = exchange_origins();
      check.buy_amount_usdt = amount;
      try {
        check.chain = chain ? chain() : configured_chain(config());
      } catch (const std::exception&) {
        // a setting that is not valid: the chain is not read, as the chain watch says
      }
      return trading_blocker(account, check);
    };
  if (!deps.journal_path) deps.journal_path = [config = deps.config_path] { return journal_path_for(config()); };
  if (!deps.clock) deps.clock = std::make_shared<RealClock>();
  if (!deps.random) deps.random = std::make_shared<SystemRandom>();
  return deps;
}

}  // namespace

std::string account_key(const std::string& eoa_address) { return lower(trim(eoa_address)); }

// The lookup uses the trimmed, lower-case key, so " 0xAB " finds "0xab". An address missing from
// the map counts as Removed, not Disabled.
AccountFlag account_flag(const std::map<std::string, bool>& status, const std::string& eoa_address) {
  auto it = status.find(account_key(eoa_address));
  if (it == status.end()) return AccountFlag::Removed;
  return it->second ? AccountFlag::Enabled : AccountFlag::Disabled;
}

// Clears the local time of day and converts back, so 15:30:20 gives 00:00:00 of the same local
// date.
double local_midnight(double wall) {
  std::time_t t = static_cast<std::time_t>(wall);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // -1 lets mktime work out daylight saving for midnight itself, which may differ from the moment
  // passed in.
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

BotEngine::BotEngine(LogSink log_callback, EngineDeps deps)
    : log_callback_(std::move(log_callback)),
      deps_(with_defaults(std::move(deps))),
      journal_(deps_.journal_path, deps_.clock, [this](const std::string& l, const std::string& m) { log(l, m); }),
      scanner_(deps_.market, params_, deps_.clock, [this](const std::string& l, const std::string& m) { log(l, m); }),
      registry_({deps_.config_path, deps_.make_client, deps_.create_api_key,
                 [this](std::shared_ptr<RegisteredAccount> a) { start_worker_thread(std::move(a)); },
                 [this](std::function<void()> task) { spawn(std::move(task)); }, deps_.credential_retry_seconds},
                run_, figures_, journal_, deps_.clock, [this](const std::string& l, const std::string& m) { log(l, m); }),
      reconciler_(journal_, registry_, figures_, run_, deps_.clock,
                  [this](const std::string& l, const std::string& m) { log(l, m); }),
      reports_(journal_, registry_, deps_.clock),
      chain_(read_chain_settings(), journal_, registry_, figures_, run_, deps_.clock,
             [this](const std::string& l, const std::string& m) { log(l, m); }, [this] { return scanner_.ranking(); },
             deps_.chain_options),
      workers_{deps_.clock,
               deps_.random,
               [this](const std::string& l, const std::string& m) { log(l, m); },
               run_,
               params_,
               [this] { return scanner_.ranking(); },
               [market = deps_.market](const std::string& token) -> std::optional<BookLevels> {
                 try {
                   return market->fetch_book(token);
                 } catch (const std::exception&) {
                   return std::nullopt;
                 }
               },
               registry_,
               journal_,
               reconciler_,
               limits_,
               figures_,
               chain_,
               claims_} {
  alerts_ = std::make_unique<Alerts>(
      [this](const std::string& l, const std::string& m) { log(l, m); }, deps_.clock,
      [this](double from, double to) {
        std::vector<SummaryRow> rows;
        auto journal = journal_.get();
        if (!journal) return rows;
        for (const auto& account : registry_.accounts()) {
          const Figures f = journal->figures(account_key(account->config->eoa_address.value_or("")), from, to);
          // The measured loss, as the monitor, the page and the export give the day's loss per 10,000 U.
          rows.push_back({account->config->note, f.volume, f.measured_loss, f.trades});
        }
        return rows;
      });
  configure_alerts();
}

std::optional<ChainSettings> BotEngine::read_chain_settings() {
  if (deps_.chain_settings) return deps_.chain_settings();
  try {
    return configured_chain(deps_.config_path());
  } catch (const std::exception& e) {
    log("ERROR", std::string("链上读取设置无效，不读取链上数据: ") + e.what());
    return std::nullopt;
  }
}

void BotEngine::configure_alerts() {
  std::optional<AlertSettings> settings;
  try {
    const nlohmann::ordered_json config = read_json_file(deps_.config_path());
    if (config.is_object() && config.contains("alerts") && !config["alerts"].is_null())
      settings = parse_alert_settings(config["alerts"]);
  } catch (const std::invalid_argument& e) {
    log("ERROR", std::string("告警设置无效，不发送告警: ") + e.what());
  } catch (const std::exception&) {
    // no config.json, or one that does not parse: the account load says so
  }
  alerts_->configure(std::move(settings));
}

BotEngine::~BotEngine() {
  alerts_->close();
  run_.close();
  scanner_.set_running(false);
  deps_.clock->interrupt();
  registry_.abandon_loading();
  deps_.market->abandon_requests();
  while (live_threads_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BotEngine::log(const std::string& level, const std::string& message) {
  if (alerts_) alerts_->observe(level, message);
  if (log_callback_) {
    log_callback_(level, message);
    return;
  }
  std::string line = "[" + visible_text(level) + "] " + visible_text(message) + "\n";
  std::cout << line << std::flush;
}

std::filesystem::path BotEngine::_get_config_path() { return deps_.config_path(); }

// Counts the thread before it exists, so the destructor cannot see zero while one is starting. The
// decrement is the thread's last use of the engine. An exception escaping body would end the whole
// program.
void BotEngine::spawn(std::function<void()> body) {
  ++live_threads_;
  try {
    std::thread([this, body = std::move(body)] {
      body();
      --live_threads_;
    }).detach();
  } catch (...) {
    // No thread was made, so the count is taken back; otherwise the destructor would wait forever.
    --live_threads_;
    throw;
  }
}

void BotEngine::start_scanner() {
  if (scanner_.start()) return;
  spawn([this] { _scan_market_loop(); });
}

void BotEngine::start_reconciler() {
  if (!chain_.start()) spawn([this] { chain_.run_loop(); });
  // This return concerns the reconciler alone; the chain watch above has its own start check.
  if (reconciler_.start()) return;
  spawn([this] { reconciler_.run_loop(); });
}

void BotEngine::start_worker_thread(std::shared_ptr<RegisteredAccount> account) {
  try {
    spawn([this, account] { _trade_worker(account); });
  } catch (...) {
    // The registry already counts this account as having a worker, so the claim is given back
    // before the error goes on.
    registry_.release_worker(*account);
    throw;
  }
}

void BotEngine::_trade_worker(std::shared_ptr<RegisteredAccount> account) {
  if (!passes_start_check(*account)) return;
  TradeWorker(std::move(account), workers_).run();
}

bool BotEngine::passes_start_check(RegisteredAccount& account) {
  if (!deps_.start_check || !run_.trading()) return true;
  std::shared_ptr<AccountConfig> config = account.config.load();
  if (!config || !config->eoa_address || account_flag(*registry_.status_map(), *config->eoa_address) != AccountFlag::Enabled)
    return true;
  // An account that holds shares sells them as before, whatever the check would say.
  std::optional<std::string> why;
  try {
    if (auto journal = journal_.get(); journal && !journal->holdings(account_key(*config->eoa_address), 1000).empty())
      return true;
    why = deps_.start_check(*config, params_.get().buy_amount_usdt);
  } catch (const std::exception& e) {
    why = std::string("检查出错: ") + e.what();
  }
  if (!why) return true;
  log("ERROR", "[" + config->note + "] ⛔ 本次不交易该账户: " + *why);
  registry_.release_worker(account);
  return false;
}

BigInt BotEngine::_check_executed_qty(TradingApi& client, std::uint64_t, const std::string& order_id,
                                      const std::string& token_id, int retries) {
  return poll_fill(client, *deps_.clock, order_id, token_id, retries).executed;
}

void BotEngine::start_trading() {
  if (!journal()) {
    log("ERROR", "订单日志不可用，无法开始交易（没有记录的交易不会进行）");
    return;
  }
  auto to_start = registry_.begin_trading(deps_.clock->wall_seconds());
  if (!to_start) return;
  run_.set_grace(stop_grace());  // a stop the engine makes by itself has a grace as of the start
  try {
    journal()->clear_set_aside("", 1e18);  // holdings set aside in an earlier run are tried again
  } catch (const JournalError& e) {
    journal_.report_failure("开始交易", e);
  }
  start_scanner();
  for (auto& account : *to_start) start_worker_thread(account);
}

void BotEngine::sell_holdings() {
  if (run_.trading()) return;
  // The reconciler's last reading of the journal: the window's thread never reads it itself.
  const auto held = holdings_snapshot();
  std::set<std::string> holding;
  for (const auto& [account, shares] : *held)
    if (shares > 0) holding.insert(account);
  arm_sale_grace();
  // Every holding: a worker already selling one holding of an account sells its others too.
  for (const auto& account : registry_.accounts()) account->sell_only = nullptr;
  auto to_start = registry_.claim_workers(holding);
  if (!to_start.empty()) log("WARNING", ">>> 正在卖出剩余持仓 <<<");
  for (auto& account : to_start) start_worker_thread(account);
}

std::string BotEngine::sell_holding_now(const std::string& eoa_address, const std::string& token_id) {
  const std::string key = account_key(eoa_address);
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) throw std::runtime_error("订单日志无法打开");
  if (journal->holding(key, token_id) < 1000) throw std::invalid_argument("订单日志中该账户没有这项持仓");
  const std::shared_ptr<RegisteredAccount> account = registry_.by_key(key);
  if (!account) throw std::invalid_argument("该账户未加载，无法卖出");
  const std::string who = "[" + registry_.note_of(key) + "]";
  if (run_.trading()) {
    // Its worker sells held shares before its next round; an account that trading left out (its
    // start check failed) has none, and one started now would trade it.
    if (!registry_.worker_live(*account))
      throw std::invalid_argument(who + " 本次交易未启动该账户的交易线程，请先停止交易再卖出这项持仓");
    journal->take_back_set_aside(key, token_id);
    return who + " 的交易线程将在下一轮之前卖出 token " + token_id;
  }
  journal->take_back_set_aside(key, token_id);
  arm_sale_grace();
  // That holding, not the account's others; a worker already selling some holdings of the
  // account sells this one too (one selling every holding needs no word).
  for (;;) {
    const auto only = account->sell_only.load();
    if (registry_.claim_workers({key}).empty()) {
      if (!only) break;
      auto more = std::make_shared<std::set<std::string>>(*only);
      more->insert(token_id);
      account->sell_only = std::shared_ptr<const std::set<std::string>>(std::move(more));
      // The worker may have ended just before it saw the token: then this claim starts another.
      if (registry_.worker_live(*account)) break;
      continue;
    }
    account->sell_only = std::make_shared<const std::set<std::string>>(std::set<std::string>{token_id});
    start_worker_thread(account);
    break;
  }
  return who + " 正在卖出持仓 token " + token_id;
}

std::string BotEngine::adopt_holding(const std::string& eoa_address, const std::string& token_id) {
  const std::string key = account_key(eoa_address);
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) throw std::runtime_error("订单日志无法打开");
  const std::shared_ptr<RegisteredAccount> account = registry_.by_key(key);
  const std::string wallet = account ? lower(account->config->proxy_wallet_address.value_or("")) : "";
  if (wallet.empty()) throw std::invalid_argument("该账户未加载，无法接管");
  const std::map<std::string, BigInt> others = journal->shares_of_others(key, wallet);
  if (auto it = others.find(token_id); it == others.end() || it->second <= 0)
    throw std::invalid_argument("链上没有该账户这项非本程序的成交");
  // The sale of adopted shares belongs to no round: with a round of this program open on the
  // token, their income would be counted against that round's loss.
  if (journal->open_round(key, token_id) != 0)
    throw std::invalid_argument("该 token 仍有本程序未结束的轮次，请先卖出本程序的持仓再接管");
  // Named as the ranking names the token, where it is ranked.
  std::string title = "接管的持仓", direction;
  const std::shared_ptr<const MarketList> ranking = scanner_.ranking();  // held for the loop
  for (const MarketEntry& e : *ranking)
    if (e.token_id == token_id && e.title) title = *e.title, direction = e.direction;
  const BigInt adopted = journal->adopt_shares(key, wallet, token_id, title, direction);
  if (adopted <= 0) throw std::invalid_argument("链上没有该账户这项非本程序的成交");
  log("WARNING", "[" + registry_.note_of(key) + "] 接管非本程序的成交: token " + token_id + " " + shares_text(adopted) +
                     "，已计入本程序的持仓，将卖出");
  return sell_holding_now(eoa_address, token_id);
}

void BotEngine::checkpoint_journal() {
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) return;
  try {
    journal->checkpoint();
  } catch (const JournalError& e) {
    journal_.report_failure("退出", e);
  }
}

void BotEngine::arm_sale_grace() {
  run_.set_grace(stop_grace());
  run_.arm_stop_grace(deps_.clock->steady_seconds());
}

std::vector<JournalOrder> BotEngine::fills_awaiting_settlement() {
  std::vector<JournalOrder> out;
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal || !chain_.holdings_checked() || !chain_.on()) return out;
  const double now = deps_.clock->wall_seconds();
  const double from = chain_.awaited_fills_from(now);
  for (const auto& account : registry_.accounts())
    for (JournalOrder& o : journal->unsettled_fills(account_key(account->config->eoa_address.value_or("")), from, now))
      out.push_back(std::move(o));
  return out;
}

double BotEngine::stop_grace() const {
  // Where the chain settles unanswered orders, a stop outlasts their window: the shares of a sell
  // whose answer was lost are offered again only once the window has passed without its fill.
  const double window = chain_.settlement_window_seen();
  return kStopGraceSeconds + (window > 0 ? window + kFinalityAllowanceSeconds : 0);
}

void BotEngine::stop_trading() {
  log("WARNING", ">>> 停止指令已发出 (若有持仓将继续执行直到卖出) <<<");
  run_.set_grace(stop_grace());
  run_.stop_trading(deps_.clock->steady_seconds());
  figures_.set_end_all(deps_.clock->wall_seconds());  // running times stop counting
  // A stop ends what only waits: an account load, market data in flight, every worker's rest.
  // Orders and their checks go on within the grace.
  registry_.abandon_loading();
  deps_.market->abandon_requests();
  deps_.clock->wake();
}

std::vector<AccountView> BotEngine::account_views() const {
  std::vector<AccountView> views;
  for (const auto& account : registry_.accounts()) {
    AccountView v{account->config->note, account->config->eoa_address.value_or(""), {}};
    // Figures are looked up by the configured address, which is an empty string when the account
    // has none.
    v.stats = figures_.of(v.eoa_address);
    views.push_back(std::move(v));
  }
  return views;
}

}  // namespace corvantis
