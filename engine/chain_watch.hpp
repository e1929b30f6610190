#pragma once
// The chain watch: reads each account's wallet on BNB Smart Chain through that account's own
// proxy (a batch names that wallet only), keeps its USDT and share value for the window, and
// settles the orders from the exchange contract's fill events and the wallet's transfers up to
// the finalized block: each fill settles the order its digest names, an order whose answer was
// lost executed what its fills moved (nothing when none came within the settlement window and
// the exchange did not know it), a transfer of no order (a deposit, a withdrawal, a trade made
// elsewhere) is listed and never counted, and each round's loss is what its settlements paid and
// received.
// The balances at the same block are a check: a difference is told, never written (save where
// the exchange itself keeps saying the shares are gone). Where a second node is set, nothing
// moves a holding on the chain's word unless that node shows the same transfers.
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
#include "engine/order_settlement.hpp"
#include "engine/run_control.hpp"
#include "exchange/chain_rpc.hpp"
#include "exchange/transfer_logs.hpp"

namespace corvantis {

// Returns the WARNING that the chain shows `on_chain` of a token where the journal expects
// `expected`: short enough to be read whole in the window's log line, the market named by its
// title and outcome (by its token where the journal names none). Raises nothing.
std::string balance_mismatch_line(const std::string& note, const std::string& title, const std::string& direction,
                                  const std::string& token, const BigInt& on_chain, const BigInt& expected);

// What the chain showed of one account at its last read.
struct ChainView {
  std::optional<double> usdt;         // USDT
  std::optional<double> share_value;  // its shares at the best bids of the ranking (tokens ranked)
  double read_at = 0;                 // wall seconds
};

class ChainWatch {
 public:
  struct Options {
    double interval_s = 30;     // between passes while trading runs
    double idle_interval_s = 120;  // between passes while nothing trades (balances stay current)
    double stale_after_s = 60;  // a finalized block that has not moved this long: nothing settles
    int most_batches = 16;      // eth_getLogs requests per account and pass
  };
  ChainWatch(std::optional<ChainSettings> settings, JournalAccess& journal, AccountRegistry& registry, AccountFigures& figures,
             RunControl& run, std::shared_ptr<EngineClock> clock, LogSink log,
             std::function<std::shared_ptr<const MarketList>()> ranking, Options options);

  // Returns whether the chain is read: an RPC URL is set and the chain, once asked, said 56.
  bool on();
  // Returns how long after an order its settlement may still come, as last measured (seconds);
  // 0 while the chain is not read. Reads no journal and no network: any thread may ask.
  double settlement_window_seen() const { return window_seen_; }
  // Returns when the fills a stop waits for begin: the settlement window as last measured, and
  // the finalized block's allowance, before `wall_now`.
  double awaited_fills_from(double wall_now) const { return wall_now - window_seen_ - kFinalityAllowanceSeconds; }
  // Returns whether holdings are checked too (the outcome-token contract is set).
  bool holdings_checked() const { return settings_ && !settings_->outcome_token_contract.empty(); }
  // Returns the account's USDT on the chain read now, in base units; nothing when reading is off
  // or the read failed (told to the log, rate-limited). Raises nothing.
  std::optional<BigInt> read_usdt(RegisteredAccount& account);
  // Reads every registered account once and settles what its transfers show; returns how many
  // were read. Raises JournalError when the journal fails.
  int pass();
  // Sets the running flag; returns whether it was already set.
  bool start() { return running_.exchange(true); }
  // The watch thread's body until the engine closes: a pass every `interval_s` while trading
  // runs, workers still sell or settlements are still to come, and one when that starts and ends;
  // otherwise every `idle_interval_s`, and at once when accounts are registered (their balances
  // show from the start).
  void run_loop();
  // Returns the last view of each account (key: account_key).
  std::map<std::string, ChainView> views() const;
  // Returns how far the local clock is ahead of the chain's newest block (seconds, less the
  // block's age of one interval), as last compared; nothing before the first comparison.
  std::optional<double> clock_ahead_s() const;
  // Compares the local clock with the newest block of the chain read through `reader`; above
  // 5 s of difference, one WARNING an hour. Raises nothing.
  void compare_clock(ChainRpc& reader);

 private:
  std::shared_ptr<ChainRpc> reader_of(RegisteredAccount& account, bool second = false);
  // What the watch knows of one account's reading (pass thread).
  struct Reading {
    LogRangePlanner plan;
    std::optional<BlockStamp> head;  // the newest finalized block read
    double head_moved_at = 0;        // steady seconds
  };
  // Reads the account's transfers up to the finalized block and settles what they show; returns
  // the finalized block when the reading is caught up with it. The balances of `tokens` at that
  // block come in `balances` when they could be read in the same request as the last transfers.
  std::optional<BlockStamp> read_transfers(RegisteredAccount& account, OrderJournal& journal, Reading& reading,
                                           const std::vector<std::string>& tokens, std::optional<ChainBalances>& balances);
  // Returns the block to begin the account's reading at: that of its oldest order that may still
  // settle, or the one after `head` when there is none; nothing when it cannot be found.
  std::optional<std::uint64_t> first_block(ChainRpc& reader, OrderJournal& journal, const std::string& key, const BlockStamp& head,
                                           double& since);
  // Matches the account's new settlements to its orders, settles its unanswered orders and its
  // rounds' losses. `head` is the finalized block when caught up with it.
  void settle(RegisteredAccount& account, OrderJournal& journal, std::optional<BlockStamp> head);
  // Where the node serves no fill events: returns the order a trade's transfers paid or
  // delivered for, or nothing.
  std::optional<JournalOrder> order_of(OrderJournal& journal, const std::string& key, const OtherTransaction& t, double window);
  // Settles each fill event's order and checks the transfers of their transactions.
  void settle_fills(RegisteredAccount& account, OrderJournal& journal, const SettlementPlan& plan);
  // Returns how long after an order its settlement may still come: the larger of the setting
  // and three times the slowest settlement of the last hour.
  double window(OrderJournal& journal);
  // Checks the balances at the finalized block against the journal's holdings less what has not
  // settled; tells each difference once.
  void check_balances(RegisteredAccount& account, OrderJournal& journal, const ChainBalances& chain, double since);
  // Returns whether the second node, where one is set, shows the same transfers of the transaction.
  bool second_node_agrees(RegisteredAccount& account, OrderJournal& journal, const ChainSettlement& s);
  // Logs a WARNING once for each figure the chain showed of a token and that was not written;
  // returns whether it was logged now.
  bool tell_not_written(const std::pair<std::string, std::string>& slot, const BigInt& on_chain, const std::string& line);
  std::optional<ChainSettings> settings_;
  std::atomic<double> window_seen_{0};
  JournalAccess& journal_;
  AccountRegistry& registry_;
  AccountFigures& figures_;
  RunControl& run_;
  std::shared_ptr<EngineClock> clock_;
  LogSink log_;
  std::function<std::shared_ptr<const MarketList>()> ranking_;
  Options options_;
  std::atomic<bool> running_{false};
  std::atomic<bool> outstanding_{false};  // a settlement is still to come (set by each pass)
  FailureReports failures_;
  mutable std::mutex mutex_;
  int chain_checked_ = 0;  // 0: not yet asked, 1: 56, -1: another chain (mutex)
  std::map<std::string, std::shared_ptr<ChainRpc>> readers_;       // by account key and proxy (mutex)
  std::map<std::string, ChainView> views_;                         // by account key (mutex)
  std::map<std::string, Reading> readings_;                        // by account key (pass thread)
  std::map<std::pair<std::string, std::string>, BigInt> refused_told_;  // the last figure not written, per token (pass thread)
  std::map<std::string, int> trades_without_fills_;  // per account key, while no fill event was seen (pass thread)
  std::set<std::string> seen_trades_;                // the transactions counted there (pass thread)
  bool told_no_fill_events_ = false;                 // (pass thread)
  double clock_compared_at_ = -1e18, clock_told_at_ = -1e18;  // steady seconds (pass thread)
  std::optional<double> clock_ahead_;                 // (mutex)
};

}  // namespace corvantis
