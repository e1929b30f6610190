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
#include <string>
#include <vector>

#include "config/config_loader.hpp"
#include "engine/engine_clock.hpp"
#include "engine/market_entry.hpp"
#include "engine/money.hpp"
#include "engine/snapshot.hpp"
#include "exchange/exchange_constants.hpp"
#include "exchange/market_data_fast.hpp"
#include "exchange/trade_client.hpp"

namespace corvantis {

struct StrategyParams {
  double spread_threshold = 0.1;  // display units
  double buy_amount_usdt = 10.0;
  double sell_interval = 1.0;     // seconds
  double monitor_interval = 3.0;  // seconds
};

struct AccountStats {
  double volume = 0.0;
  long long trades = 0;
  double total_loss = 0.0;
  std::optional<double> start_time;  // seconds since the epoch
};

// One registered account: its settings as registered and its trading client.
struct RegisteredAccount {
  std::shared_ptr<AccountConfig> config;
  std::shared_ptr<TradingApi> client;
  bool enabled = true;       // as of the last reload that saw it (engine mutex)
  bool worker_live = false;  // a trade worker runs for it (engine mutex)
};

// A copy of one registered account's figures for display.
struct AccountView {
  std::string note;
  std::string eoa_address;  // as configured
  AccountStats stats;
};

using LogSink = std::function<void(const std::string& level, const std::string& message)>;
using MarketList = std::vector<MarketEntry>;
using StatusMap = std::map<std::string, bool>;

// What the engine reaches outside itself; every member has a real default.
struct EngineDeps {
  std::shared_ptr<MarketSource> market;  // default: the shared market-data client
  std::function<std::shared_ptr<TradingApi>(std::shared_ptr<AccountConfig>)> make_client;  // default: TradeClient
  std::function<std::optional<nlohmann::ordered_json>(const std::string& private_key)> create_api_key;
  std::function<std::filesystem::path()> config_path;  // default: _get_config_path
  std::shared_ptr<EngineClock> clock;
  std::shared_ptr<RandomSource> random;
};

// Returns the key under which an account's enabled flag is kept: the address trimmed and
// lower-cased.
std::string account_key(const std::string& eoa_address);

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
  void start_scanner();
  void start_trading();
  void stop_trading();

  void _scan_market_loop();
  // Runs one scan pass and publishes its ranking; returns false when the market list came back
  // empty (nothing is published then). Raises what the pass raises.
  bool scan_once();
  // Returns the entries of one market record; never raises, never logs.
  MarketList _analyze_single_market(const nlohmann::ordered_json& market);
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
  void start_worker_thread(std::shared_ptr<RegisteredAccount> account);
  void spawn(std::function<void()> body);
  long long next_salt();
  // Adds to one account's figures in one hold of the engine mutex.
  void add_to_stats(const std::string& eoa, double volume, double loss, long long trades);
  bool worker_should_exit(RegisteredAccount& account);
  void trade_round(RegisteredAccount& account, double buy_amount);
  void sell_position(RegisteredAccount& account, const MarketEntry& target, double buy_amount, BigInt hold);

  std::atomic<bool> scanner_running_{false};
  std::atomic<bool> trading_running_{false};
  std::atomic<bool> closing_{false};
  std::vector<std::shared_ptr<RegisteredAccount>> accounts_;  // engine mutex
  Snapshot<MarketList> market_cache_;
  LogSink log_callback_;
  std::map<std::string, AccountStats> account_stats_;  // engine mutex
  Snapshot<StatusMap> account_status_map_;
  StrategyParams params_;  // engine mutex

  EngineDeps deps_;
  mutable std::mutex mutex_;
  std::mutex reload_mutex_;
  std::atomic<int> live_threads_{0};
  std::atomic<int> live_workers_{0};
};

}  // namespace corvantis
