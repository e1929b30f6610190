#pragma once
// The account registry: the accounts read from config.json with their trading clients, the
// enabled flags of the last file read, settings saved for running accounts, and which accounts
// have a live worker. Reloads are serialized by the reload mutex, taken before the registry's.
#include <exception>
#include <filesystem>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/account_figures.hpp"
#include "engine/engine_clock.hpp"
#include "engine/engine_records.hpp"
#include "engine/failure_reports.hpp"
#include "engine/journal_access.hpp"
#include "engine/run_control.hpp"
#include "engine/snapshot.hpp"

namespace corvantis {

// The answer to one credential request made ahead of its account's turn.
struct CredentialAnswer {
  std::optional<nlohmann::ordered_json> creds;
  std::exception_ptr failure;  // what the request raised, raised again in the account's turn
  std::string console;         // its console-log lines, written in the account's turn
};

// Returns what the console lines of a failed credential request say of its cause: the message
// of the last ERROR line, bounded; a plain reason when there is none.
std::string credential_failure_cause(const std::string& console);

// An account of the file as the registry stands with it: what every view of the accounts shows.
struct AccountStanding {
  enum class State {
    Loaded,             // registered and enabled: trades while trading runs
    NotLoaded,          // refused at load (`reason`): sends nothing
    CredentialsFailed,  // its API credentials could not be made (`reason`); tried again
    Disabled,           // registered, disabled in the file (or removed from it)
    Blocked,            // registered, but its saved proxy cannot be used (`reason`): sends nothing
  };
  std::string note;
  std::string eoa_address;    // as configured
  std::string proxy_type;     // as used: NONE, HTTP, SOCKS5 (or the unknown type as written)
  std::string proxy_address;  // as used, its password masked; "" without a proxy
  State state = State::Loaded;
  std::string reason;         // bounded, masked
  double retry_in = 0;        // CredentialsFailed: seconds to the next try
};

// Returns the state as every view shows it: "交易中" (trading runs) or "已加载", "未加载 (原因)",
// "凭证失败 (原因, 重试中)", "已停用", "暂停发送 (原因)"; the reason cut to a line. Raises nothing.
std::string standing_text(const AccountStanding& standing, bool trading);

// What the registry reaches outside itself.
struct RegistryDeps {
  std::function<std::filesystem::path()> config_path;
  std::function<std::shared_ptr<TradingApi>(std::shared_ptr<AccountConfig>)> make_client;
  // Makes API credentials for a key, through the account's proxy (none: the system's route).
  std::function<std::optional<nlohmann::ordered_json>(const std::string& private_key, const std::optional<ProxyMap>& proxy)>
      create_api_key;
  // Starts the worker of an account that a reload registers while trading runs.
  std::function<void(std::shared_ptr<RegisteredAccount>)> start_worker;
  // Runs a background task (the retries of failed credentials); none: nothing is retried.
  std::function<void(std::function<void()>)> spawn;
  // The first pause before credentials that failed are asked for again (doubled after each
  // failure, at most kLongestCredentialRetry); 0: never retried.
  double credential_retry_seconds = 15;
};

// The longest pause between two tries of an account's credentials.
inline constexpr double kLongestCredentialRetry = 300;

class AccountRegistry {
 public:
  AccountRegistry(RegistryDeps deps, RunControl& run, AccountFigures& figures, JournalAccess& journal,
                  std::shared_ptr<EngineClock> clock, LogSink log);

  // Performs one reload; returns the number of registered accounts. Raises std::runtime_error
  // for a definition whose eoa_address is missing or not text, and for credentials lacking a
  // member; definitions before it stay processed.
  std::size_t load();
  // Makes a load in progress stop at its next account (no further credentials are asked for);
  // the accounts loaded so far stay. The next load clears it. Raises nothing.
  void abandon_loading();
  // Returns every account of the last file read (registered ones first, in registration
  // order, then those not loaded, in file order) with its state. Raises nothing.
  std::vector<AccountStanding> standings() const;
  // Turns trading on and claims a worker for every registered account without one, in one
  // hold of the registry's lock; returns them. Nothing when trading was on already. An
  // account whose worker is still finishing gets a fresh start time instead.
  std::optional<std::vector<std::shared_ptr<RegisteredAccount>>> begin_trading(double wall_now);
  // Claims a worker for every account without one whose key is in `keys`; returns them.
  std::vector<std::shared_ptr<RegisteredAccount>> claim_workers(const std::set<std::string>& keys);
  // Ends the account's worker unless trading runs and the engine is not closing; returns
  // whether it ended.
  bool end_worker(RegisteredAccount& account);
  // Marks the account's worker as ended.
  void release_worker(RegisteredAccount& account);
  // Returns whether a trade worker runs for the account.
  bool worker_live(const RegisteredAccount& account) const;
  // Applies the settings waiting for the account (a new client through the new proxy); returns
  // true when applied. A proxy that cannot be used keeps the old settings, with an ERROR line.
  bool apply_pending_settings(RegisteredAccount& account);

  std::vector<std::shared_ptr<RegisteredAccount>> accounts() const;
  std::size_t count() const;
  // Returns the account registered under `key` (account_key), or nothing.
  std::shared_ptr<RegisteredAccount> by_key(const std::string& key) const;
  // Returns the note of the account under `key`, or the key when none is registered.
  std::string note_of(const std::string& key) const;
  std::shared_ptr<const StatusMap> status_map() const { return status_.load(); }

 private:
  // Logs the credential creation's console lines of one account with its note. Raises nothing.
  void log_console(const std::string& note, const std::string& text);
  std::shared_ptr<TradingApi> make_reporting_client(const std::shared_ptr<AccountConfig>& config);
  // Puts the API credentials of an answer into `def`. Raises std::runtime_error naming the member
  // the answer lacks.
  // Drops from `definitions` (with one ERROR each) the new accounts that must send nothing: a
  // proxy that cannot be used, or a proxy wallet another account already names.
  void refuse_unusable(std::vector<AccountConfig>& definitions,
                       const std::map<std::string, std::shared_ptr<RegisteredAccount>>& index);
  static void take_credentials(AccountConfig& def, const nlohmann::ordered_json& creds);
  // Puts a new config and client in the account's place, keeping the replaced ones while they
  // may be in use. Under mutex_.
  void replace_locked(RegisteredAccount& account, std::shared_ptr<AccountConfig> config, std::shared_ptr<TradingApi> client);
  // Gives an account registered without a key the key `def` now holds, with credentials and a
  // client of its own; logs what became of it.
  void take_key(RegisteredAccount& account, AccountConfig def);
  // Returns new API credentials for the account, asked for through its own proxy; nothing when
  // its proxy cannot be used or the request fails.
  std::optional<nlohmann::ordered_json> make_credentials(const AccountConfig& def);
  void note_settings_change(RegisteredAccount& account, const AccountConfig& def);
  std::map<std::string, CredentialAnswer> prepare_credentials(
      const std::vector<AccountConfig>& definitions, const std::map<std::string, std::shared_ptr<RegisteredAccount>>& known);
  void log_holdings_on_load(const AccountConfig& def);
  // Reads the enabled flags of the file; keeps the last ones when it cannot be read.
  std::shared_ptr<const StatusMap> read_status(const ConfigDocument& read);
  // Registers one new account, with its credentials made when it has none (none made: skipped
  // after an ERROR line); starts its worker when trading runs. Raises as load().
  void register_new(AccountConfig& def, bool enabled, std::map<std::string, CredentialAnswer>& prepared);

  // Records an account of this load that is not registered, replacing what an earlier load
  // recorded for it; a credential failure gets its next try. Returns whether its state or
  // reason is new.
  bool record_unloaded(const AccountConfig& def, AccountStanding::State state, const std::string& reason);
  // Asks for failed credentials again when their pause is over, until none is left failing.
  void retry_loop();
  // One reload; `retry`: one made by the retry loop, which does not repeat unchanged refusals.
  std::size_t load_as(bool retry);
  // Returns the seconds to the next try of the account's credentials; 0 when none is planned.
  double retry_delay_of(const std::string& key) const;
  // Drops the accounts this load did not see from those not loaded; starts the retries.
  void finish_load();

  struct Unloaded {
    AccountStanding standing;
    int failures = 0;       // credential failures in a row
    double retry_at = 0;    // wall seconds of the next try; 0: none planned
    bool seen = false;      // named by the file at this load
  };
  static constexpr std::size_t kCredentialThreads = 8;
  RegistryDeps deps_;
  RunControl& run_;
  AccountFigures& figures_;
  JournalAccess& journal_;
  std::shared_ptr<EngineClock> clock_;
  LogSink log_;
  FailureReports failure_reports_;  // failed requests, rate-limited per account and cause
  Snapshot<StatusMap> status_{std::make_shared<const StatusMap>()};
  mutable std::mutex mutex_;
  std::mutex reload_mutex_;
  std::atomic<bool> loading_abandoned_{false};  // a stop during a load
  std::vector<std::shared_ptr<RegisteredAccount>> accounts_;  // mutex
  std::vector<std::pair<std::string, Unloaded>> unloaded_;    // by account key, file order; mutex
  std::map<std::string, std::string> blocked_;                // account key -> why it sends nothing; mutex
  bool retrying_ = false;                                     // a retry loop runs; mutex
  bool quiet_repeats_ = false;                                // the load running is a retry; reload mutex
};

}  // namespace corvantis
