#pragma once
// The trading engine's facade: it builds the parts (the market scanner, the account registry,
// one trade worker per account, the order reconciler, the daily limits and the history
// reports), wires them, starts their threads, and forwards every operation the window uses.
//
// Sharing rule: each part guards its own state (see its header); the running flags are atomic
// (RunControl); the ranking and the enabled flags are immutable snapshots swapped whole.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/account_figures.hpp"
#include "engine/account_registry.hpp"
#include "engine/alerts.hpp"
#include "engine/chain_watch.hpp"
#include "engine/daily_limits.hpp"
#include "engine/engine_clock.hpp"
#include "engine/engine_records.hpp"
#include "engine/history_reports.hpp"
#include "engine/journal_access.hpp"
#include "engine/market_scanner.hpp"
#include "engine/money.hpp"
#include "engine/order_reconciler.hpp"
#include "engine/run_control.hpp"
#include "engine/strategy_settings.hpp"
#include "engine/trade_worker.hpp"
#include "exchange/exchange_constants.hpp"
#include "exchange/market_data_fast.hpp"
#include "exchange/trade_client.hpp"
#include "journal/order_journal.hpp"

namespace corvantis {

// A copy of one registered account's figures for display.
struct AccountView {
  std::string note;
  std::string eoa_address;  // as configured
  AccountStats stats;
};

// What the engine reaches outside itself; every member has a real default.
struct EngineDeps {
  std::shared_ptr<MarketSource> market;  // default: the shared market-data client
  std::function<std::shared_ptr<TradingApi>(std::shared_ptr<AccountConfig>)> make_client;  // default: TradeClient
  // Makes API credentials for a key, through the account's proxy (none: the system's route).
  std::function<std::optional<nlohmann::ordered_json>(const std::string& private_key, const std::optional<ProxyMap>& proxy)>
      create_api_key;
  std::function<std::filesystem::path()> config_path;  // default: _get_config_path
  std::function<std::filesystem::path()> journal_path;  // default: journal.sqlite beside config.json
  std::shared_ptr<EngineClock> clock;
  std::shared_ptr<RandomSource> random;
  // Where the chain is read (nothing: not read). Default: the settings of config_path, read
  // when the engine is made; a setting that is not valid is one ERROR line and no reading.
  std::function<std::optional<ChainSettings>()> chain_settings;
  ChainWatch::Options chain_options;
  // The first pause before failed API credentials are asked for again (0: only at reloads).
  double credential_retry_seconds = 15;
  // Run when a worker starts trading an account that holds nothing: why the account must not
  // trade (its route fails, the exchange may not move its money), or nothing. Default with the
  // default clients: the route and the chain's word on its allowance and approvals; none with
  // clients of a test's own.
  std::function<std::optional<std::string>(const AccountConfig& account, double buy_amount_usdt)> start_check;
};

class BotEngine {
 public:
  explicit BotEngine(LogSink log_callback = {}, EngineDeps deps = {});
  // Stops every thread the engine started and waits for them.
  ~BotEngine();
  BotEngine(const BotEngine&) = delete;
  BotEngine& operator=(const BotEngine&) = delete;

  // Passes (level, message) to the sink, or writes "[{level}] {message}" to standard output.
  void log(const std::string& level, const std::string& message);
  std::filesystem::path _get_config_path();
  // Performs one reload; returns the number of registered accounts. Raises as
  // AccountRegistry::load.
  std::size_t load_accounts_from_config() {
    configure_alerts();
    return registry_.load();
  }
  // Reads config.json's "alerts" again; a setting that is not valid is one ERROR line and no
  // alerts. Raises nothing.
  void configure_alerts();
  // The alerts sent off the machine (log lines pass through them as they are logged).
  Alerts& alerts() { return *alerts_; }
  void set_params(double spread, double amount, double interval, double monitor) {
    params_.set(spread, amount, interval, monitor);
  }
  // Sets how far below its buy price a sell may go, in percent (0: no floor; default 5).
  void set_sell_floor(double pct) { params_.set_sell_floor_pct(pct); }
  void start_scanner();
  // Turns trading on and starts a worker for each registered account without one. Logs one
  // ERROR line and does nothing when the journal cannot be opened.
  void start_trading();
  // Stops trading: workers sell what they hold and confirm their orders within the grace; an
  // account load in progress stops at its next account, market data in flight is abandoned and
  // every rest ends now. Raises nothing.
  void stop_trading();
  // While trading is off, starts a worker for each registered account that holds shares as the
  // holdings snapshot shows them; it only sells them (within the stop's grace) and ends. Never
  // reads the journal itself. Does nothing while trading runs.
  void sell_holdings();
  // Sells one account's holding of one token now: a set-aside holding is taken back; while
  // trading runs the account's worker sells it before its next round, while it is off a worker
  // is started for the account that sells that holding and ends (a worker already selling some
  // of the account's holdings sells this one too). Returns what was done. Raises
  // std::invalid_argument when the journal shows no such holding, the account is not
  // registered, or trading runs without a worker for it (its start check failed);
  // std::runtime_error when the journal cannot be opened.
  std::string sell_holding_now(const std::string& eoa_address, const std::string& token_id);
  // Returns the final orders whose fills the chain has not settled yet, of the span a stop waits
  // for (made within the settlement window as last measured, and its allowance for the
  // finalized block); none where the chain is not read. Raises JournalError.
  std::vector<JournalOrder> fills_awaiting_settlement();
  // Adopts the shares of one token that trades this program did not make moved into the
  // account's wallet (as the chain showed them): they become the account's holding and are sold
  // as sell_holding_now sells. Returns what was done. Raises std::invalid_argument when there are
  // no such shares, a round of this program on the token is open, or the account is not
  // registered; std::runtime_error when the journal cannot be opened.
  std::string adopt_holding(const std::string& eoa_address, const std::string& token_id);

  void _scan_market_loop() { scanner_.run_loop(run_); }
  // Returns the entries of one market record; never raises, never logs.
  MarketList _analyze_single_market(const nlohmann::ordered_json& market) { return scanner_.analyze_single_market(market); }
  // Starts the reconciler thread once; it runs for as long as the engine lives.
  void start_reconciler();
  // Returns the journal, opening it on first use; nothing (after one ERROR line) when it
  // cannot be opened.
  std::shared_ptr<OrderJournal> journal() { return journal_.get(); }
  // Moves what the journal's write-ahead log holds into its main file (a program about to end
  // without closing the engine). Raises nothing: a failure is in the log.
  void checkpoint_journal();
  // Returns the shares each account holds (key: account_key), as the reconciler last read them
  // from the journal (about once a second); empty before it runs. Never touches the journal.
  std::shared_ptr<const std::map<std::string, BigInt>> holdings_snapshot() const { return reconciler_.holdings(); }
  // Returns the same read by token: account, market, direction and shares; empty before.
  std::shared_ptr<const std::vector<Holding>> holding_list() const { return reconciler_.holding_list(); }
  // Returns the executed quantity in base units (0 when no poll shows a fill).
  BigInt _check_executed_qty(TradingApi& client, std::uint64_t chain_id, const std::string& order_id,
                             const std::string& token_id, int retries = 5);
  // The body of one account's worker thread (see TradeWorker::run).
  void _trade_worker(std::shared_ptr<RegisteredAccount> account);

  // Snapshots for readers.
  std::shared_ptr<const MarketList> market_cache() const { return scanner_.ranking(); }
  std::shared_ptr<const StatusMap> account_status_map() const { return registry_.status_map(); }
  StrategyParams params() const { return params_.get(); }
  std::vector<AccountView> account_views() const;
  std::map<std::string, AccountStats> account_stats() const { return figures_.all(); }
  std::size_t account_count() const { return registry_.count(); }
  // Returns every account of the file with its state (trading, not loaded, credentials
  // failing, disabled), the registered ones first. Raises nothing.
  std::vector<AccountStanding> account_standings() const { return registry_.standings(); }
  bool scanner_running() const { return scanner_.running(); }
  bool trading_running() const { return run_.trading(); }
  // Returns the number of trade workers that have not ended.
  int live_workers() const { return run_.live_workers(); }
  // Returns a copy of the registry in registration order.
  std::vector<std::shared_ptr<RegisteredAccount>> registered_accounts() const { return registry_.accounts(); }

  // The parts, for what the facade does not forward: the scan pass and its ranking, the
  // reconciler's pass, the daily limits, and the history tab's reads.
  MarketScanner& scanner() { return scanner_; }
  OrderReconciler& reconciler() { return reconciler_; }
  DailyLimits& daily_limits() { return limits_; }
  HistoryReports& reports() { return reports_; }
  ChainWatch& chain() { return chain_; }
  TokenClaims& claims() { return claims_; }

 private:
  friend class EngineTestAccess;
  void spawn(std::function<void()> body);
  void start_worker_thread(std::shared_ptr<RegisteredAccount> account);
  // Returns whether the account may trade by the start check; logs one ERROR and releases its
  // worker when it may not.
  bool passes_start_check(RegisteredAccount& account);
  std::optional<ChainSettings> read_chain_settings();
  // Sets the grace as of now and starts it, for a sale of holdings while trading is off.
  void arm_sale_grace();
  // Returns how long a stop's grace lasts now (seconds).
  double stop_grace() const;

  LogSink log_callback_;
  EngineDeps deps_;
  RunControl run_;
  StrategySettings params_;
  AccountFigures figures_;
  DailyLimits limits_;
  JournalAccess journal_;
  MarketScanner scanner_;
  AccountRegistry registry_;
  OrderReconciler reconciler_;
  HistoryReports reports_;
  ChainWatch chain_;
  TokenClaims claims_;
  WorkerContext workers_;
  std::atomic<int> live_threads_{0};
  std::unique_ptr<Alerts> alerts_;  // made last, closed first
};

}  // namespace corvantis
