#pragma once
// Whether trading runs, whether the engine is closing, how long a stop may go on selling, and
// the count of live workers. Atomics only: any thread reads them without a lock.
#include <algorithm>
#include <atomic>

#include "engine/engine_clock.hpp"

namespace corvantis {

// How long stopping may spend selling holdings and confirming orders, where the chain is not
// read; where it is, the settlement window is added (an unanswered sell's shares are offered
// again only once its window has passed).
inline constexpr double kStopGraceSeconds = 120;
// What a stop adds to the settlement window for the finalized block to pass it and be read.
inline constexpr double kFinalityAllowanceSeconds = 30;
// The longest a stop's grace lasts, whatever the window: a service manager waits 330 s before it
// kills (the systemd unit's TimeoutStopSec), and the exit needs its list and alerts after it.
inline constexpr double kLongestStopGraceSeconds = 290;

class RunControl {
 public:
  bool trading() const { return trading_; }
  bool closing() const { return closing_; }
  // Sets the trading flag; returns whether it was already set. A set that turns trading on
  // clears the stop deadline.
  bool begin_trading();
  // Clears the trading flag and starts the stop's grace at `steady_now`.
  void stop_trading(double steady_now);
  // Sets how long a stop's grace lasts from the next stop (or sale of holdings) on: seconds,
  // at least kStopGraceSeconds and at most kLongestStopGraceSeconds.
  void set_grace(double seconds) { grace_ = std::clamp(seconds, kStopGraceSeconds, kLongestStopGraceSeconds); }
  double grace() const { return grace_; }
  void set_trading(bool on) { trading_ = on; }
  void close() { closing_ = true, trading_ = false; }
  // Starts the grace of a sale of holdings outside trading at `steady_now`.
  void arm_stop_grace(double steady_now) { stop_deadline_ = steady_now + grace_; }
  // Returns the steady time at which a stop stops selling (set on first use after a stop).
  double stop_deadline(EngineClock& clock);

  // Counts a worker in; returns nothing.
  void worker_started() { ++live_workers_; }
  // Counts a worker out; returns the number still live.
  int worker_ended() { return --live_workers_; }
  int live_workers() const { return live_workers_; }

  // Set once the run has told that the exchange's order ids are not the orders' digests.
  std::atomic<bool> told_ids_differ{false};

 private:
  std::atomic<bool> trading_{false};
  std::atomic<bool> closing_{false};
  std::atomic<double> stop_deadline_{0};  // steady seconds: when a stop stops selling
  std::atomic<double> grace_{kStopGraceSeconds};
  std::atomic<int> live_workers_{0};
};

}  // namespace corvantis
