#pragma once
// The plain records the engine's parts share: the log sink, the ranking, the enabled flags, one
// account's figures, and one registered account.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config_loader.hpp"
#include "engine/atomic_shared.hpp"
#include "engine/market_entry.hpp"
#include "exchange/trade_client.hpp"

namespace corvantis {

using LogSink = std::function<void(const std::string& level, const std::string& message)>;
using MarketList = std::vector<MarketEntry>;
using StatusMap = std::map<std::string, bool>;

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
  std::optional<double> end_time;    // when trading stopped (none while it runs)
};

// One registered account: its settings as registered and its trading client. The fields
// marked "registry" are guarded by the account registry's mutex.
struct RegisteredAccount {
  // Replaced only when a new note or proxy is applied (between rounds, holding nothing).
  AtomicShared<AccountConfig> config;
  AtomicShared<TradingApi> client;
  std::shared_ptr<AccountConfig> pending;  // settings saved for it, not applied yet (registry)
  std::vector<std::shared_ptr<void>> retired;  // replaced configs and clients, until idle (registry)
  bool key_change_reported = false;  // a new private key in the file was reported (reload thread)
  bool enabled = true;       // as of the last reload that saw it (registry)
  bool worker_live = false;  // a trade worker runs for it (registry)
  bool stored_key_unreadable = false;  // the file's key for it no longer opens (reload thread)
  // Sales of single holdings asked for while trading is off: the worker started for them sells
  // only these tokens (none: every holding, as after a stop).
  AtomicShared<const std::set<std::string>> sell_only;
};

// Returns the key under which an account's enabled flag is kept: the address trimmed and
// lower-cased.
std::string account_key(const std::string& eoa_address);

// An account's standing in the last configuration file read: an account that is no longer in
// it is removed and does not trade.
enum class AccountFlag { Enabled, Disabled, Removed };
// Returns the flag of `eoa_address` in `status`.
AccountFlag account_flag(const std::map<std::string, bool>& status, const std::string& eoa_address);

// Returns the start of the local calendar day that holds `wall` (seconds since the epoch).
double local_midnight(double wall);

}  // namespace corvantis
