#pragma once
// The market scanner: passes over the active markets, one book request per outcome token on a
// kept pool of 20 threads, ranked by the expected loss of one round trip and published whole.
#include <array>
#include <atomic>
#include <memory>

#include "engine/atomic_shared.hpp"
#include "engine/batch_pool.hpp"
#include "engine/engine_clock.hpp"
#include "engine/engine_records.hpp"
#include "engine/market_plan.hpp"
#include "engine/run_control.hpp"
#include "engine/snapshot.hpp"
#include "engine/strategy_settings.hpp"
#include "exchange/market_data_fast.hpp"
#include "exchange/run_metrics.hpp"

namespace corvantis {

// At most this many book requests of a scan pass are in flight at once.
inline constexpr std::size_t kMaxScanRequests = 20;

class MarketScanner {
 public:
  MarketScanner(std::shared_ptr<MarketSource> market, const StrategySettings& params, std::shared_ptr<EngineClock> clock,
                LogSink log)
      : market_(std::move(market)), params_(params), clock_(std::move(clock)), log_(std::move(log)) {}

  // Sets the running flag; returns whether it was already set.
  bool start() { return running_.exchange(true); }
  void set_running(bool on) { running_ = on; }
  bool running() const { return running_; }
  // The scanner thread's body: passes while running and the engine is not closing; logs its
  // failures and goes on.
  void run_loop(const RunControl& run);
  // Runs one pass and publishes its ranking; returns false when the market list came back
  // empty (nothing is published then). Raises what the pass raises.
  bool scan_once();
  // Returns the entries of one market record; never raises, never logs.
  MarketList analyze_single_market(const nlohmann::ordered_json& market);
  // Returns the last published ranking (empty before the first pass).
  std::shared_ptr<const MarketList> ranking() const { return ranking_.load(); }
  // Returns how long the passes that published a ranking took.
  LatencyHistogram::Reading pass_seconds() const { return pass_seconds_.read(); }
  void publish(MarketList entries) { ranking_.store(std::make_shared<const MarketList>(std::move(entries))); }

  // Returns `entries` sorted stably by loss ascending, ask descending, ask depth descending.
  static MarketList rank(MarketList entries);
  // Returns the entry of token `i` of a plan from its book, or nothing when it is not usable.
  static std::optional<MarketEntry> entry_of(const MarketPlan& plan, std::size_t i, const std::array<double, 4>& book,
                                             const StrategyParams& p);

 private:
  // Returns a token's best prices and sizes; zeros when the book cannot be had.
  std::array<double, 4> book_of(const std::string& token_id);

  std::shared_ptr<MarketSource> market_;
  const StrategySettings& params_;
  std::shared_ptr<EngineClock> clock_;
  LogSink log_;
  std::atomic<bool> running_{false};
  Snapshot<MarketList> ranking_{std::make_shared<const MarketList>()};
  BatchPool pool_{kMaxScanRequests};  // kept across passes
  // The last pass's market list and the plan of each record: a record whose question, tokens
  // and outcomes are unchanged keeps its plan instead of reading its token list again.
  struct PlannedList {
    nlohmann::ordered_json list;
    std::vector<std::optional<MarketPlan>> plans;
  };
  AtomicShared<const PlannedList> planned_;
  LatencyHistogram pass_seconds_;
};

}  // namespace corvantis
