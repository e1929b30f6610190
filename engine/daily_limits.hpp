#pragma once
// Daily loss caps and volume targets, counted from the order journal, and the limit that holds
// each account now.
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "journal/order_journal.hpp"

namespace corvantis {

// Limits that stop trading by themselves; 0 turns one off. "Today" is the local calendar day,
// counted from the order journal, so a restart keeps it.
struct TradingLimits {
  double max_loss_account = 0;  // USDT of loss per account today (predicted or measured, the larger)
  double max_loss_total = 0;    // USDT of loss over all accounts today
  double volume_target = 0;     // USDT of volume per account today
};

// Today's figures each limit is measured against.
struct LimitFigures {
  double account_loss = 0;    // the highest of any account
  double total_loss = 0;      // over all accounts
  double account_volume = 0;  // the highest of any account
  double total_volume = 0;    // over all accounts
};

// Why an account does not trade now although it is enabled.
enum class LimitState { None, LossCapReached, TargetReached };

class DailyLimits {
 public:
  // Sets the limits; a limit raised or cleared lets paused accounts trade at their next check.
  void set(const TradingLimits& limits);
  TradingLimits get() const;
  // Returns the limit that held each account at its last check (key: eoa_address as configured).
  std::map<std::string, LimitState> states() const;
  // Returns the limit the account (eoa_address as configured) has reached today (the day that
  // holds `wall_now`), with the log text that says so, and records it. Reads `journal` only
  // when a limit is set; raises JournalError when it cannot.
  std::pair<LimitState, std::string> check(const std::string& eoa, OrderJournal& journal, double wall_now);
  // Returns the figures the limits count from each account's figures of one day (as
  // OrderJournal::figures_by_account gives them from local midnight on).
  static LimitFigures sum(const std::map<std::string, Figures>& by_account);

 private:
  mutable std::mutex mutex_;
  TradingLimits limits_;
  std::map<std::string, LimitState> states_;
};

}  // namespace corvantis
