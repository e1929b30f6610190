#pragma once
// The chain watch: reads each account's wallet on BNB Smart Chain through that account's own
// proxy (a batch names that wallet only), keeps its USDT and share value for the window, and
// settles the holdings that no answer of the exchange could tell: more on the chain than in the
// journal is adopted, less is corrected, each only when two reads at least `steady_s` apart agree,
// within what the unanswered orders could have moved (or the exchange said is gone), and, where a
// second node is set, when it reads the same.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "engine/account_figures.hpp"
#include "engine/account_registry.hpp"
#include "engine/engine_clock.hpp"
#include "engine/engine_records.hpp"
#include "engine/failure_reports.hpp"
#include "engine/journal_access.hpp"
#include "engine/run_control.hpp"
#include "exchange/chain_rpc.hpp"

namespace corvantis {

// What the chain showed of one account at its last read.
struct ChainView {
  std::optional<double> usdt;         // USDT
  std::optional<double> share_value;  // its shares at the best bids of the ranking (tokens ranked)
  double read_at = 0;                 // wall seconds
};

class ChainWatch {
 public:
  struct Options {
    double interval_s = 30;  // between passes while trading runs
    double steady_s = 30;    // two reads this far apart must agree before a holding moves
  };
  ChainWatch(std::optional<ChainSettings> settings, JournalAccess& journal, AccountRegistry& registry, AccountFigures& figures,
             RunControl& run, std::shared_ptr<EngineClock> clock, LogSink log,
             std::function<std::shared_ptr<const MarketList>()> ranking, Options options);

  // Returns whether the chain is read: an RPC URL is set and the chain, once asked, said 56.
  bool on();
  // Returns whether holdings are checked too (the outcome-token contract is set).
  bool holdings_checked() const { return settings_ && !settings_->outcome_token_contract.empty(); }
  // Returns the account's USDT on the chain read now, in base units; nothing when reading is off
  // or the read failed (told to the log, rate-limited). Raises nothing.
  std::optional<BigInt> read_usdt(RegisteredAccount& account);
  // Reads every registered account once and settles what the chain shows; returns how many
  // were read. Raises JournalError when the journal fails.
  int pass();
  // Sets the running flag; returns whether it was already set.
  bool start() { return running_.exchange(true); }
  // The watch thread's body until the engine closes: a pass every `interval_s` while trading
  // runs or workers still sell, and one when trading starts and when the last worker ends.
  void run_loop();
  // Returns the last view of each account (key: account_key).
  std::map<std::string, ChainView> views() const;

 private:
  std::shared_ptr<ChainRpc> reader_of(RegisteredAccount& account, bool second = false);
  // Returns whether the second node, where one is set, reads the same balance of the token.
  bool second_node_agrees(RegisteredAccount& account, const std::string& token, const BigInt& on_chain);
  // Logs a WARNING once for each figure the chain showed of a token and that was not written.
  void tell_not_written(const std::pair<std::string, std::string>& slot, const BigInt& on_chain, const std::string& line);
  // The journal's view of one token just before the chain was read: its holding and newest order.
  using JournalBefore = std::map<std::string, std::pair<BigInt, std::int64_t>>;
  void settle(RegisteredAccount& account, OrderJournal& journal, const ChainBalances& chain, const JournalBefore& before,
              double now);
  struct Seen {
    BigInt chain = 0, journal = 0;
    double at = 0;  // steady seconds
  };
  std::optional<ChainSettings> settings_;
  JournalAccess& journal_;
  AccountRegistry& registry_;
  AccountFigures& figures_;
  RunControl& run_;
  std::shared_ptr<EngineClock> clock_;
  LogSink log_;
  std::function<std::shared_ptr<const MarketList>()> ranking_;
  Options options_;
  std::atomic<bool> running_{false};
  FailureReports failures_;
  mutable std::mutex mutex_;
  int chain_checked_ = 0;  // 0: not yet asked, 1: 56, -1: another chain (mutex)
  std::map<std::string, std::shared_ptr<ChainRpc>> readers_;       // by account key and proxy (mutex)
  std::map<std::string, ChainView> views_;                         // by account key (mutex)
  std::map<std::pair<std::string, std::string>, Seen> seen_;       // a difference first seen (pass thread)
  std::set<std::pair<std::string, std::string>> ambiguous_told_;  // tokens whose unanswered pair was logged (pass thread)
  std::map<std::pair<std::string, std::string>, BigInt> refused_told_;  // the last figure not written, per token (pass thread)
};

}  // namespace corvantis
