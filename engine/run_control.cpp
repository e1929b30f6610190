#include "engine/run_control.hpp"

namespace corvantis {

bool RunControl::begin_trading() {
  if (trading_.exchange(true)) return true;
  stop_deadline_ = 0;
  return false;
}

void RunControl::stop_trading(double steady_now) {
  stop_deadline_ = steady_now + grace_;
  trading_ = false;
}

double RunControl::stop_deadline(EngineClock& clock) {
  double deadline = stop_deadline_;
  if (deadline > 0) return deadline;
  const double fresh = clock.steady_seconds() + grace_;
  return stop_deadline_.compare_exchange_strong(deadline, fresh) ? fresh : deadline;
}

}  // namespace corvantis
