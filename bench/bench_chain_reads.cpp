// The chain reads of 200 accounts: one batch each (USDT and three outcome tokens), each account
// on a connection of its own, as the chain watch makes them every 30 s; and the transfer reading
// the chain watch makes. Against the simulator's chain in this process, or, with
// CORVANTIS_CHAIN_ORIGIN (and EXCHANGE_CA_BUNDLE) set, against an exchange-sim of its own
// (started with --tick-ms 0), so that the CPU and memory counted are the readers' alone. Run one
// benchmark per process for the memory figures.
//   cpu_core_share_at_30s: the CPU of one pass divided by 30 s, the share of one core the reads take.
//   rss_mb_for_readers: resident memory added by the 200 readers and their kept connections.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <unistd.h>
#include <vector>

#include "exchange/chain_rpc.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/http_client.hpp"
#include "exchange/keccak.hpp"
#include "exchange/transfer_logs.hpp"
#include "journal/order_journal.hpp"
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

corvantis::ChainSettings sim_chain(const std::string& origin) {
  return {origin + "/rpc", "0x55d398326f99059fF775485246999027B3197955", "0x5F3c6A1a7F2E7bF6f2D9aE1B1e0C4a2D5b8E7c91"};
}

std::string bench_wallet(int i) {
  const corvantis::Hash32 h = corvantis::keccak256("wallet " + std::to_string(i));
  corvantis::Address a{};
  std::copy(h.begin(), h.begin() + 20, a.begin());
  return corvantis::checksum_address(a);
}

// The transfer reading of 200 accounts as the chain watch makes it every 30 s: the finalized
// block, the transfer events since the last pass (ten blocks, two trades per account) with the
// balances at the finalized block in the same request, the times of their blocks, and the
// events kept in a journal.
void BM_transfer_pass_200_accounts(benchmark::State& state) {
  // The chain is moved through the simulator itself, or through the admin interface of an
  // exchange-sim of its own (CORVANTIS_CHAIN_ORIGIN): then the memory counted is the readers'.
  std::unique_ptr<corvantis::sim::TrustedSim> sim;
  std::string origin;
  std::function<void(const std::string&, const std::string&)> admin;
  if (const char* external = std::getenv("CORVANTIS_CHAIN_ORIGIN")) {
    origin = external;
    admin = [origin](const std::string& path, const std::string& body) {
      corvantis::HttpRequest request;
      request.method = "POST", request.url = origin + path, request.body = body;
      request.headers = {{"Content-Type", "application/json"}};
      if (corvantis::send_once(request).status != 200) throw std::runtime_error("admin " + path + " refused");
    };
  } else {
    corvantis::sim::SimServerOptions server;
    sim = std::make_unique<corvantis::sim::TrustedSim>(corvantis::sim::SimOptions{.markets = 4},
                                                       std::filesystem::temp_directory_path() / "corvantis-bench-transfers-ca.pem", server);
    origin = sim->origin();
  }
  // Each trade is a settlement as the exchange makes it: its transfers and its fill event.
  auto chain_transfer = [&](const std::string& wallet, const std::string& token) {
    if (sim)
      sim->exchange().trade_elsewhere(wallet, token, true, corvantis::BigInt(20) * corvantis::BigInt("1000000000000000000"),
                                      corvantis::BigInt(10) * corvantis::BigInt("1000000000000000000"));
    else
      admin("/admin/trade_elsewhere",
            R"({"wallet": ")" + wallet + R"(", "token_id": ")" + token + R"(", "side": "BUY", "shares": "20", "usdt": "10"})");
  };
  auto new_block = [&] { sim ? sim->exchange().new_block() : admin("/admin/tick", "{}"); };
  const corvantis::ChainSettings settings = sim_chain(origin);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corvantis-bench-transfers-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto journal = std::make_unique<corvantis::OrderJournal>(dir / "journal.sqlite");
  const std::vector<std::string> tokens = {"1001", "1002", "1003"};
  std::vector<std::unique_ptr<corvantis::ChainRpc>> readers;
  std::vector<std::unique_ptr<corvantis::LogRangePlanner>> plans;
  std::vector<std::string> wallets;
  std::vector<std::uint64_t> cursors;
  const double rss_before = rss_mb();
  for (int i = 0; i < 200; ++i) {
    readers.push_back(std::make_unique<corvantis::ChainRpc>(settings, corvantis::ProxyMap{}));
    plans.push_back(std::make_unique<corvantis::LogRangePlanner>());
    wallets.push_back(bench_wallet(i));
  }
  long events = 0;
  auto pass = [&] {
    for (int i = 0; i < 200; ++i) {
      corvantis::HeldConnection held(*readers[i]);
      const auto head = readers[i]->finalized_block(15);
      if (!head) return state.SkipWithError("no finalized block");
      std::optional<corvantis::ChainBalances> balances;
      if (cursors[i] <= head->number) {
        const auto read = readers[i]->transfer_events(wallets[i], cursors[i], head->number, *plans[i], 16, &tokens);
        if (!read) return state.SkipWithError("a read failed");
        std::vector<std::uint64_t> blocks;
        for (const corvantis::TransferEvent& e : read->events) blocks.push_back(e.block);
        for (const corvantis::FillEvent& e : read->fills) blocks.push_back(e.block);
        std::sort(blocks.begin(), blocks.end());
        blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
        std::map<std::uint64_t, double> times;
        if (!blocks.empty())
          for (const auto& [b, t] : readers[i]->block_times(blocks).value_or(std::map<std::uint64_t, std::uint64_t>{})) times[b] = t;
        journal->record_transfers("account " + std::to_string(i), read->events, times, read->read_to, read->fills);
        events += static_cast<long>(read->events.size() + read->fills.size());
        cursors[i] = read->read_to + 1;
        balances = read->balances;
      }
      if (!balances) balances = readers[i]->balances(wallets[i], tokens, head->number);
      if (!balances) return state.SkipWithError("a balance read failed");
    }
  };
  // Thirty seconds of chain between passes: ten blocks, and two trades of every account.
  auto thirty_seconds = [&] {
    for (int i = 0; i < 200; ++i)
      for (int k = 0; k < 2; ++k) chain_transfer(wallets[i], tokens[k]);
    for (int b = 0; b < 10; ++b) new_block();
  };
  {
    const auto head = readers[0]->finalized_block(15);
    if (!head) return state.SkipWithError("no finalized block");
    cursors.assign(200, head->number + 1);
  }
  thirty_seconds();
  pass();  // the connections are opened once, as in a running program
  double cpu = 0;
  long passes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    thirty_seconds();
    state.ResumeTiming();
    const double t0 = thread_cpu_seconds();
    pass();
    cpu += thread_cpu_seconds() - t0;
    ++passes;
  }
  state.counters["cpu_ms_per_pass"] = cpu / passes * 1000;
  state.counters["cpu_core_share_at_30s"] = cpu / passes / 30;
  state.counters["rss_mb_for_readers"] = rss_mb() - rss_before;
  state.counters["events_per_pass"] = static_cast<double>(events) / (passes + 1);
  journal.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_transfer_pass_200_accounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// One account's catch-up over one day of blocks (115,200 at 0.75 s a block) holding 1,000 of its
// transfers, at 20 ms of latency per request, in the ranges the planner gives (2,000 blocks).
void BM_catch_up_one_day(benchmark::State& state) {
  corvantis::sim::TrustedSim sim(corvantis::sim::SimOptions{.markets = 4},
                                 std::filesystem::temp_directory_path() / "corvantis-bench-catchup-ca.pem");
  const corvantis::ChainSettings settings = sim_chain(sim.origin());
  const std::string wallet = bench_wallet(0);
  const std::uint64_t first = sim.exchange().block_number() + 1;
  constexpr int kBlocks = 115200, kTransfers = 1000;
  for (int b = 0; b < kBlocks; ++b) {
    if (b % (kBlocks / kTransfers) == 0)
      sim.exchange().chain_transfer(wallet, corvantis::BigInt(-10) * corvantis::BigInt("1000000000000000000"), "1001",
                                    corvantis::BigInt(20) * corvantis::BigInt("1000000000000000000"));
    sim.exchange().new_block();
  }
  sim.exchange().set_faults({{"latency_ms", 20}});
  long requests = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    corvantis::ChainRpc reader(settings, corvantis::ProxyMap{});
    corvantis::LogRangePlanner plan;
    const auto head = reader.finalized_block(15);
    ++requests;
    if (!head) return state.SkipWithError("no finalized block");
    events = 0;
    for (std::uint64_t at = first; at <= head->number;) {
      const auto read = reader.transfer_events(wallet, at, head->number, plan, 16);
      if (!read) return state.SkipWithError("a read failed");
      requests += static_cast<long>((read->read_to - at) / plan.span() + 1);
      events += read->events.size();
      at = read->read_to + 1;
    }
  }
  state.counters["requests"] = static_cast<double>(requests) / state.iterations();
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_catch_up_one_day)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
