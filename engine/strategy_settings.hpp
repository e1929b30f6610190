#pragma once
// The four strategy parameters, set by the window and read by the scanner and the workers.
#include <mutex>

#include "engine/engine_records.hpp"

namespace corvantis {

class StrategySettings {
 public:
  // Stores the four numbers unchanged (no range is checked).
  void set(double spread, double amount, double interval, double monitor) {
    std::lock_guard lock(mutex_);
    params_ = {spread, amount, interval, monitor};
  }
  // Returns a copy of the parameters.
  StrategyParams get() const {
    std::lock_guard lock(mutex_);
    return params_;
  }
  // Sets how far below its buy price a sell may go, in percent of the buy price (0: no floor).
  void set_sell_floor_pct(double pct) {
    std::lock_guard lock(mutex_);
    sell_floor_pct_ = pct;
  }
  double sell_floor_pct() const {
    std::lock_guard lock(mutex_);
    return sell_floor_pct_;
  }

 private:
  mutable std::mutex mutex_;
  StrategyParams params_;
  double sell_floor_pct_ = 5;
};

}  // namespace corvantis
