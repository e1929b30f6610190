// 200 order-book requests from 20 threads against the simulated exchange with 20 ms added
// latency per request. Ideal pass: 10 rounds × 20 ms. Kept connections mean no new connection
// after the first pass.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "exchange/market_data_fast.hpp"
#include "sim/trusted_sim.hpp"

namespace {

void BM_order_book_pass(benchmark::State& state) {
  auto ca = std::filesystem::temp_directory_path() / "corvantis-bench-ca.pem";
  corvantis::sim::TrustedSim sim({.markets = 100}, ca);
  corvantis::sim::SimExchange& exchange = sim.exchange();
  exchange.set_faults({{"latency_ms", 20}});
  corvantis::MarketDataClient client(sim.origin(), sim.origin());
  std::vector<std::string> tokens = exchange.token_ids();
  tokens.resize(200);

  auto pass = [&] {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 20; ++t)
      threads.emplace_back([&] {
        for (std::size_t i; (i = next++) < tokens.size();) benchmark::DoNotOptimize(client.fetch_token_price_raw(tokens[i]));
      });
    for (auto& th : threads) th.join();
  };
  pass();  // the first pass opens the connections
  long connections_after_first = exchange.report()["connections"];
  for (auto _ : state) pass();
  long new_connections = exchange.report()["connections"].get<long>() - connections_after_first;
  state.counters["ideal_ms"] = 200;
  state.counters["new_connections_after_first_pass"] = static_cast<double>(new_connections);
  std::filesystem::remove(ca);
}
BENCHMARK(BM_order_book_pass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
