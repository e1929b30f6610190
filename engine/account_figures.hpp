#pragma once
// Each account's running figures as the monitor shows them (key: eoa_address as configured).
// Entries are made when an account is registered and are never removed.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "engine/engine_records.hpp"

namespace corvantis {

class AccountFigures {
 public:
  // Makes a fresh entry for the account (replacing none that exists).
  void create(const std::string& eoa) {
    std::lock_guard lock(mutex_);
    stats_[eoa] = AccountStats{};
  }
  // Sets when the account's newest worker started (its running time counts again).
  void set_start(const std::string& eoa, double at) {
    std::lock_guard lock(mutex_);
    stats_[eoa].start_time = at;
    stats_[eoa].end_time.reset();
  }
  // Stops the running time of every account that trades, at `at`.
  void set_end_all(double at) {
    std::lock_guard lock(mutex_);
    for (auto& [eoa, s] : stats_)
      if (s.start_time && !s.end_time) s.end_time = std::max(at, *s.start_time);
  }
  // Adds to one account's figures in one step.
  void add(const std::string& eoa, double volume, double loss, long long trades) {
    std::lock_guard lock(mutex_);
    AccountStats& s = stats_[eoa];
    s.volume += volume;
    s.total_loss += loss;
    s.trades += trades;
  }
  // Returns the account's figures, or fresh ones when it has none.
  AccountStats of(const std::string& eoa) const {
    std::lock_guard lock(mutex_);
    auto it = stats_.find(eoa);
    return it == stats_.end() ? AccountStats{} : it->second;
  }
  // Returns a copy of every account's figures.
  std::map<std::string, AccountStats> all() const {
    std::lock_guard lock(mutex_);
    return stats_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, AccountStats> stats_;
};

}  // namespace corvantis
