// The chain reads of 200 accounts: one batch each (USDT and three outcome tokens), each account
// on a connection of its own, as the chain watch makes them every 30 s. Against the simulator's
// chain in this process, or, with CORVANTIS_CHAIN_ORIGIN (and EXCHANGE_CA_BUNDLE) set, against an
// exchange-sim of its own, so that the CPU counted is the readers' alone.
//   cpu_core_share_at_30s: the CPU of one pass divided by 30 s, the share of one core the reads take.
//   rss_mb_for_readers: resident memory added by the 200 readers and their kept connections.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "exchange/chain_rpc.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/keccak.hpp"
#include "sim/trusted_sim.hpp"

namespace {

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096.0 / (1 << 20);
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void BM_chain_pass_200_accounts(benchmark::State& state) {
  std::unique_ptr<corvantis::sim::TrustedSim> sim;
  std::string origin;
  if (const char* external = std::getenv("CORVANTIS_CHAIN_ORIGIN")) {
    origin = external;
  } else {
    corvantis::sim::SimServerOptions server;
    server.threads = 260;  // a kept connection holds one
    sim = std::make_unique<corvantis::sim::TrustedSim>(corvantis::sim::SimOptions{.markets = 4},
                                                       std::filesystem::temp_directory_path() / "corvantis-bench-chain-ca.pem",
                                                       server);
    origin = sim->origin();
  }
  const corvantis::ChainSettings settings{origin + "/rpc", "0x55d398326f99059fF775485246999027B3197955",
                                          "0x5F3c6A1a7F2E7bF6f2D9aE1B1e0C4a2D5b8E7c91"};
  const std::vector<std::string> tokens = {"1001", "1002", "1003"};
  const double rss_before = rss_mb();
  std::vector<std::unique_ptr<corvantis::ChainRpc>> readers;
  std::vector<std::string> wallets;
  for (int i = 0; i < 200; ++i) {
    readers.push_back(std::make_unique<corvantis::ChainRpc>(settings, corvantis::ProxyMap{}));
    const corvantis::Hash32 h = corvantis::keccak256("wallet " + std::to_string(i));
    corvantis::Address a{};
    std::copy(h.begin(), h.begin() + 20, a.begin());
    wallets.push_back(corvantis::checksum_address(a));
  }
  auto pass = [&] {
    for (int i = 0; i < 200; ++i)
      if (!readers[i]->balances(wallets[i], tokens)) state.SkipWithError("a read failed");
  };
  pass();  // the connections are opened once, as in a running program
  const double rss_after = rss_mb();
  double cpu = 0;
  long passes = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_seconds();
    pass();
    cpu += thread_cpu_seconds() - t0;
    ++passes;
  }
  state.counters["cpu_ms_per_pass"] = cpu / passes * 1000;
  state.counters["cpu_core_share_at_30s"] = cpu / passes / 30;
  state.counters["rss_mb_for_readers"] = rss_after - rss_before;
}
BENCHMARK(BM_chain_pass_200_accounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
