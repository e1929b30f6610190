#pragma once
// The order reconciler: asks the exchange again about orders that no fill check confirmed, on
// their backoff schedule, and keeps a snapshot of the holdings for readers that must not touch
// the journal (the window's thread).
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <string>

#include "engine/account_figures.hpp"
#include "engine/account_registry.hpp"
#include "engine/journal_access.hpp"
#include "engine/run_control.hpp"
#include "engine/snapshot.hpp"

namespace corvantis {

class OrderReconciler {
 public:
  OrderReconciler(JournalAccess& journal, const AccountRegistry& registry, AccountFigures& figures, RunControl& run,
                  std::shared_ptr<EngineClock> clock, LogSink log)
      : journal_(journal), registry_(registry), figures_(figures), run_(run), clock_(std::move(clock)), log_(std::move(log)) {}

  // Sets the running flag; returns whether it was already set.
  bool start() { return running_.exchange(true); }
  // The reconciler thread's body, until the engine closes: asks about due orders and renews
  // the holdings snapshot about once a second, and guards the journal's files every minute;
  // logs its failures and goes on.
  void run_loop();
  // Asks about every order whose query is due; returns how many were asked about.
  // Raises JournalError when the journal fails.
  int reconcile_due();
  // Asks once about an unconfirmed order of `account` and records the answer (with the next
  // query's time); returns the growth of the executed quantity. Raises JournalError.
  BigInt recheck_order(RegisteredAccount& account, const JournalOrder& order);
  // Asks once about every order not yet confirmed, of this run and of earlier ones (those whose
  // answer was lost, by their digest). Raises JournalError.
  void recheck_open_orders();
  // Rechecks the unconfirmed orders of one account placed since `since`. Raises JournalError.
  void recheck_account(RegisteredAccount& account, double since);
  // Returns the shares each account holds (key: account_key) as last read; empty before.
  std::shared_ptr<const std::map<std::string, BigInt>> holdings() const { return holdings_.load(); }
  // Returns the same read by token (account, market, direction, shares); empty before.
  std::shared_ptr<const std::vector<Holding>> holding_list() const { return holding_list_.load(); }
  // Lists what is left held, unconfirmed, unknown or set aside after the last worker of a
  // stop ended.
  void log_leftovers();
  // Checkpoints the journal and checks that its files are still the ones on disk; when they are
  // not (unlinked or replaced), stops trading with one ERROR line. Raises JournalError.
  void guard_journal_files();
  // Logs, once per order, that an answer's fill quantity could not be trusted.
  void warn_odd_answer(const std::string& note, const JournalOrder& order, const std::string& detail);

 private:
  JournalAccess& journal_;
  const AccountRegistry& registry_;
  AccountFigures& figures_;
  RunControl& run_;
  std::shared_ptr<EngineClock> clock_;
  LogSink log_;
  std::atomic<bool> running_{false};
  bool files_lost_logged_ = false;  // reconciler thread
  std::mutex mutex_;
  std::set<std::int64_t> odd_warned_;  // journal ids of orders whose odd answer was logged (mutex)
  Snapshot<std::map<std::string, BigInt>> holdings_{std::make_shared<const std::map<std::string, BigInt>>()};
  Snapshot<std::vector<Holding>> holding_list_{std::make_shared<const std::vector<Holding>>()};
};

}  // namespace corvantis
