// One scan pass of 100 markets with 2 tokens each against the simulated exchange with 20 ms
// added latency per request. Ideal: one market-list request plus 10 rounds of 20 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "engine/bot_engine.hpp"
#include "sim/trusted_sim.hpp"

namespace {

using json = nlohmann::ordered_json;

void BM_scan_pass(benchmark::State& state) {
  auto ca = std::filesystem::temp_directory_path() / "corvantis-bench-scan-ca.pem";
  corvantis::sim::TrustedSim sim({.markets = 150}, ca);
  corvantis::sim::SimExchange& exchange = sim.exchange();
  std::vector<std::string> tokens = exchange.token_ids();
  json records = json::array();
  for (int m = 0; m < 100; ++m)
    records.push_back({{"question", "Q" + std::to_string(m)}, {"clobTokenIds", {tokens[2 * m], tokens[2 * m + 1]}},
                       {"outcomes", {"Yes", "No"}}});
  exchange.set_market_records(records);
  exchange.set_faults({{"latency_ms", 20}});
  corvantis::EngineDeps deps;
  deps.market = std::make_shared<corvantis::MarketDataClient>(sim.origin(), sim.origin());
  corvantis::BotEngine engine([](const std::string&, const std::string&) {}, deps);
  engine.scan_once();  // opens the kept connections
  std::clock_t cpu_start = std::clock();
  for (auto _ : state) engine.scan_once();
  // Process CPU: the engine's pass and the simulator's answers together.
  state.counters["process_cpu_ms_per_pass"] =
      1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC / static_cast<double>(state.iterations());
  state.counters["ideal_ms"] = 220;
  state.counters["entries"] = static_cast<double>(engine.market_cache()->size());
  std::filesystem::remove(ca);
}
BENCHMARK(BM_scan_pass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
