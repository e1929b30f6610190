#pragma once
// The trading engine: shared state, the market scanner, the account registry with hot reload,
// and one round-trip trade worker per account.
//
// Sharing rule: the two running flags are atomic; market_cache and account_status_map are
// immutable snapshots swapped atomically; the registry, account_stats and params live under
// the engine mutex, held only to copy or update a few values; reloads are serialized by the
// reload mutex, taken before the engine mutex.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config_loader.hpp"
#include "engine/atomic_shared.hpp"
#include "engine/batch_pool.hpp"
#include "engine/engine_clock.hpp"
#include "engine/failure_reports.hpp"
#include "engine/market_entry.hpp"
#include "engine/money.hpp"
#include "engine/snapshot.hpp"
#include "exchange/exchange_constants.hpp"
#include "exchange/market_data_fast.hpp"
#include "exchange/trade_client.hpp"
#include "journal/order_journal.hpp"

namespace corvantis {

struct StrategyParams {
  double spread_threshold = 0.1;  // display units
  double buy_amount_usdt = 10.0;
  double sell_interval = 1.0;     // seconds
  double monitor_interval = 3.0;  // seconds
};

// Limits that stop trading by themselves; 0 turns one off. "Today" is the local calendar day,
// counted from the order journal, so a restart keeps it.
struct TradingLimits {
  double max_loss_account = 0;  // USDT of predicted loss per account today
  double max_loss_total = 0;    // USDT of predicted loss over all accounts today
  double volume_target = 0;     // USDT of volume per account today
};

// Why an account does not trade now although it is enabled.
enum class LimitState { None, LossCapReached, TargetReached };

struct AccountStats {
  double volume = 0.0;
  long long trades = 0;
  double total_loss = 0.0;
  std::optional<double> start_time;  // seconds since the epoch
};

// One registered account: its settings as registered and its trading client.
struct RegisteredAccount {
  // Replaced only when a new note or proxy is applied (between rounds, holding nothing).
  AtomicShared<AccountConfig> config;
  AtomicShared<TradingApi> client;
  std::shared_ptr<AccountConfig> pending;  // settings saved for it, not applied yet (engine mutex)
  std::vector<std::shared_ptr<void>> retired;  // replaced configs and clients (engine mutex)
  bool key_change_reported = false;  // a new private key in the file was reported (reload thread)
  bool enabled = true;       // as of the last reload that saw it (engine mutex)
  bool worker_live = false;  // a trade worker runs for it (engine mutex)
  bool stored_key_unreadable = false;  // the file's key for it no longer opens (reload thread)
};

// The answer to one credential request made ahead of its account's turn.
struct CredentialAnswer {
  std::optional<nlohmann::ordered_json> creds;
  std::exception_ptr failure;  // what the request raised, raised again in the account's turn
  std::string console;         // its console-log lines, written in the account's turn
};

// A copy of one registered account's figures for display.
struct AccountView {
  std::string note;
  std::string eoa_address;  // as configured
  AccountStats stats;
};

// One round of the history, with the note of its account.
struct RoundView {
  RoundRecord round;
  std::string note;   // the account's note, or its address when it is no longer registered
  bool late = false;  // its buy fill was confirmed only after the round's own checks
};

// One account's figures from the order journal.
struct AccountJournalView {
  std::string note;
  std::string eoa_address;  // as configured
  Figures today;            // since local midnight
  Figures all_time;
  std::vector<Holding> holdings;  // above the write-off remainder
};

// What the history tab shows.
struct HistorySnapshot {
  std::vector<AccountJournalView> accounts;
  std::vector<RoundView> rounds;      // newest first
  std::vector<FigurePoint> series;    // oldest first
  double midnight = 0;                // the start of today
};

// The tokens of one market record to price: its title and, per token, outcome name and id.
struct MarketPlan {
  std::optional<std::string> title;
  std::vector<std::string> directions, token_ids;
};
// Returns the plan of one market record, or nothing when the record yields no entries (not an
// object, a token or outcome list that cannot be read). Sends nothing, raises nothing.
std::optional<MarketPlan> plan_market(const nlohmann::ordered_json& market);

// At most this many book requests of a scan pass are in flight at once.
inline constexpr std::size_t kMaxScanRequests = 20;

// How long stopping may spend selling holdings and confirming orders.
inline constexpr double kStopGraceSeconds = 120;

using LogSink = std::function<void(const std::string& level, const std::string& message)>;
using MarketList = std::vector<MarketEntry>;
using StatusMap = std::map<std::string, bool>;

// What the engine reaches outside itself; every member has a real default.
struct EngineDeps {
  std::shared_ptr<MarketSource> market;  // default: the shared market-data client
  std::function<std::shared_ptr<TradingApi>(std::shared_ptr<AccountConfig>)> make_client;  // default: TradeClient
  std::function<std::optional<nlohmann::ordered_json>(const std::string& private_key)> create_api_key;
  std::function<std::filesystem::path()> config_path;  // default: _get_config_path
  std::function<std::filesystem::path()> journal_path;  // default: journal.sqlite beside config.json
  std::shared_ptr<EngineClock> clock;
  std::shared_ptr<RandomSource> random;
};

// Returns the key under which an account's enabled flag is kept: the address trimmed and
// lower-cased.
std::string account_key(const std::string& eoa_address);

// An account's standing in the last configuration file read: an account that is no longer in
// it is removed and does not trade.
enum class AccountFlag { Enabled, Disabled, Removed };
// Returns the flag of `eoa_address` in `status`.
AccountFlag account_flag(const std::map<std::string, bool>& status, const std::string& eoa_address);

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
  // Performs one reload; returns the number of registered accounts. Raises std::runtime_error
  // for a definition whose eoa_address is missing or not text, and for credentials lacking a
  // member; definitions before it stay processed.
  std::size_t load_accounts_from_config();
  void set_params(double spread, double amount, double interval, double monitor);
  // Sets the limits; a limit raised or cleared lets paused accounts trade at their next check.
  void set_limits(const TradingLimits& limits);
  TradingLimits limits() const;
  // Returns the limit that holds each registered account (key: eoa_address as configured).
  std::map<std::string, LimitState> limit_states() const;
  void start_scanner();
  void start_trading();
  void stop_trading();
  // While trading is off, starts a worker for each registered account that holds shares as the
  // holdings snapshot shows them; it only sells them (within the stop's grace) and ends. Never
  // reads the journal itself. Does nothing while trading runs.
  void sell_holdings();

  void _scan_market_loop();
  // Runs one scan pass and publishes its ranking; returns false when the market list came back
  // empty (nothing is published then). Raises what the pass raises.
  bool scan_once();
  // Returns the entries of one market record; never raises, never logs.
  MarketList _analyze_single_market(const nlohmann::ordered_json& market);
  // Starts the reconciler thread once: it asks the exchange again about orders that no fill
  // check confirmed, on their backoff schedule, for as long as the engine lives.
  void start_reconciler();
  void _reconcile_loop();
  // Asks about every order whose query is due; returns how many were asked about.
  // Raises JournalError when the journal fails.
  int reconcile_due();
  // Returns the journal, opening it on first use; nothing (after one ERROR line) when it
  // cannot be opened.
  std::shared_ptr<OrderJournal> journal();
  // Returns the shares each account holds (key: account_key), as the reconciler last read them
  // from the journal (about once a second); empty before it runs. Never touches the journal.
  std::shared_ptr<const std::map<std::string, BigInt>> holdings_snapshot() const { return holdings_.load(); }
  // Returns each registered account's figures from the journal, today and all time, with its
  // holdings, then those of accounts the journal knows that are no longer registered (the
  // address as note). Empty without a journal. Raises JournalError when it cannot be read.
  std::vector<AccountJournalView> journal_views();
  // Returns the history: journal_views(), the newest `round_limit` rounds, and the 15-minute
  // series of one account (key: eoa_address as configured; empty: all) from `chart_from`.
  // Empty without a journal. Raises JournalError when it cannot be read.
  HistorySnapshot history(const std::string& chart_account, double chart_from, std::size_t round_limit = 200);
  // Writes the journal's orders created in [from, to) to `file` as CSV with a UTF-8 BOM.
  // Raises std::runtime_error (JournalError among them) when there is no journal or a write fails.
  void export_csv(const std::filesystem::path& file, double from = 0, double to = 1e18);
  // Returns the executed quantity in base units (0 when no poll shows a fill).
  BigInt _check_executed_qty(TradingApi& client, std::uint64_t chain_id, const std::string& order_id,
                             const std::string& token_id, int retries = 5);
  void _trade_worker(std::shared_ptr<RegisteredAccount> account);

  // Snapshots for readers.
  std::shared_ptr<const MarketList> market_cache() const { return market_cache_.load(); }
  std::shared_ptr<const StatusMap> account_status_map() const { return account_status_map_.load(); }
  StrategyParams params() const;
  std::vector<AccountView> account_views() const;
  std::map<std::string, AccountStats> account_stats() const;
  std::size_t account_count() const;
  bool scanner_running() const { return scanner_running_; }
  bool trading_running() const { return trading_running_; }
  // Returns the number of trade workers that have not ended.
  int live_workers() const { return live_workers_; }
  // Publishes a ranked list (the scanner does this after each pass).
  void publish_market_cache(MarketList entries);

  // Returns a copy of the registry in registration order.
  std::vector<std::shared_ptr<RegisteredAccount>> registered_accounts() const;

  // Returns `entries` sorted stably by loss ascending, ask descending, ask depth descending.
  static MarketList rank(MarketList entries);

 private:
  friend class EngineTestAccess;
  // Returns the account's trading client, its failed requests reported to the log.
  // Raises what the client factory raises.
  std::shared_ptr<TradingApi> make_reporting_client(const std::shared_ptr<AccountConfig>& config);
  // Compares a registered account with its definition in the file: a new note or proxy waits
  // for the account's next round (or applies at once when no worker runs); a new key is
  // reported once, as needing a restart.
  void note_settings_change(RegisteredAccount& account, const AccountConfig& def);
  // Applies the settings waiting for the account (a new client through the new proxy); returns
  // true when applied. A proxy that cannot be used keeps the old settings, with an ERROR line.
  bool apply_pending_settings(RegisteredAccount& account);
  // New accounts whose credentials are asked for side by side at most this many at a time.
  static constexpr std::size_t kCredentialThreads = 8;
  // Returns the credentials of the new accounts in `definitions` (key: account key) when two or
  // more need them, asked for up to 8 at a time; otherwise nothing (each is asked in its turn).
  std::map<std::string, CredentialAnswer> prepare_credentials(
      const std::vector<AccountConfig>& definitions, const std::map<std::string, std::shared_ptr<RegisteredAccount>>& known);
  void start_worker_thread(std::shared_ptr<RegisteredAccount> account);
  // Returns the entry of token `i` of a plan from its book, or nothing when it is not usable.
  static std::optional<MarketEntry> entry_of(const MarketPlan& plan, std::size_t i, const std::array<double, 4>& book,
                                             const StrategyParams& p);
  // Returns a token's best prices and sizes; zeros when the book cannot be had.
  std::array<double, 4> book_of(const std::string& token_id);
  void spawn(std::function<void()> body);
  long long next_salt();
  // Adds to one account's figures in one hold of the engine mutex.
  void add_to_stats(const std::string& eoa, double volume, double loss, long long trades);
  bool worker_should_exit(RegisteredAccount& account);
  void trade_round(RegisteredAccount& account, double buy_amount);
  struct FillPoll;
  // The fill check's polls, with whether any showed a final state.
  FillPoll poll_fill(TradingApi& client, const std::string& order_id, const std::string& token_id, int retries);
  // Records a fast-path fill check in the journal, with when to ask again if it is not final.
  void record_fill_check(std::int64_t id, double placed_at, const FillPoll& poll);
  struct SellTarget {
    std::string token_id, title, direction;
    double price = 0;        // the bid seen
    std::int64_t round = 0;  // the round the holding belongs to (0: none)
  };
  // Sells the account's journal holding of one token until at most 1000 base units are left,
  // or the stop grace ends, or the exchange keeps saying the shares are not there.
  void sell_holding(RegisteredAccount& account, const SellTarget& target, bool pause_first);
  // Sells one holding left from earlier rounds, then rests; returns true when there was one.
  bool sell_earlier_holdings(RegisteredAccount& account);
  // After a stop: sells and confirms this run's orders until nothing is held or unconfirmed, or
  // the grace ends.
  void wind_down(RegisteredAccount& account, double since);
  // Asks once about an unconfirmed order and records the answer; returns the growth of the
  // executed quantity.
  BigInt recheck_order(RegisteredAccount& account, const JournalOrder& order);
  // Rechecks the unconfirmed orders of one account placed since `since`.
  void recheck_account(RegisteredAccount& account, double since);
  // Returns the account's first holding above the write-off remainder that is not set aside,
  // or nothing.
  std::optional<Holding> next_holding(OrderJournal& journal, const std::string& key) const;
  // Returns the journal, or raises JournalError when there is none.
  std::shared_ptr<OrderJournal> require_journal();
  // Returns whether refusals set the account's holding of `token_id` aside in this run.
  bool is_disputed(const std::string& key, const std::string& token_id) const;
  // Returns the steady time at which a stop stops selling (set on first use after a stop).
  double stop_deadline();
  void log_unknown_order(const std::string& note, const std::string& side, const std::string& title,
                         const std::string& direction, const std::string& token_id, const BigInt& amount);
  std::shared_ptr<RegisteredAccount> account_by_key(const std::string& key) const;
  std::string note_of(const std::string& key) const;
  void report_journal_failure(const std::string& note, const std::exception& e);
  void log_holdings_on_load(const AccountConfig& def);
  void log_leftovers();
  double local_midnight(double wall) const;
  // Returns the limit reached by the account today, with the log text that says so. Reads
  // the journal; raises JournalError when it cannot.
  std::pair<LimitState, std::string> check_limits(const std::string& eoa);

  std::atomic<bool> scanner_running_{false};
  std::atomic<bool> trading_running_{false};
  std::atomic<bool> closing_{false};
  std::vector<std::shared_ptr<RegisteredAccount>> accounts_;  // engine mutex
  Snapshot<MarketList> market_cache_;
  LogSink log_callback_;
  std::map<std::string, AccountStats> account_stats_;  // engine mutex
  Snapshot<StatusMap> account_status_map_;
  Snapshot<std::map<std::string, BigInt>> holdings_{std::make_shared<const std::map<std::string, BigInt>>()};
  StrategyParams params_;  // engine mutex
  TradingLimits limits_;   // engine mutex
  std::map<std::string, LimitState> limit_states_;  // by eoa as configured (engine mutex)

  EngineDeps deps_;
  std::unique_ptr<BatchPool> scan_pool_ = std::make_unique<BatchPool>(kMaxScanRequests);  // kept across passes
  // The last pass's market list and the plan of each record: a record whose question, tokens
  // and outcomes are unchanged keeps its plan instead of reading its token list again.
  struct PlannedList {
    nlohmann::ordered_json list;
    std::vector<std::optional<MarketPlan>> plans;
  };
  AtomicShared<const PlannedList> planned_;
  mutable std::mutex mutex_;
  std::mutex reload_mutex_;
  std::atomic<int> live_threads_{0};
  std::atomic<int> live_workers_{0};
  std::atomic<bool> reconciler_running_{false};
  std::atomic<double> stop_deadline_{0};  // steady seconds: when a stop stops selling
  std::atomic<bool> journal_failure_logged_{false};
  std::mutex journal_mutex_;
  FailureReports failure_reports_;  // failed requests, rate-limited per account and cause
  std::shared_ptr<OrderJournal> journal_;  // journal mutex
  bool journal_open_failed_ = false;       // journal mutex
  std::set<std::string> disputed_;  // "account|token" the exchange says are not held (engine mutex)
};

}  // namespace corvantis
