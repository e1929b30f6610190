// The journal's cost per order against the cost of the order request it records.
//   BM_journal_writes_per_order: the writes one filled buy makes on its normal path (round,
//     order before sending, placed, fill observed), each a synchronous transaction.
//   BM_concurrent_writers/N: N threads each writing orders (one write per order, as a worker
//     records an order before sending it); items per second are durable writes per second, and
//     p99_ms is a write's time from its call until it returned durable, at the 99th percentile.
//   BM_order_request_20ms: one place-order request over HTTPS to the simulated exchange with
//     20 ms added latency, on the account's kept connection as the trading client sends it.
// The ratio of the two is the journal's share of an order's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "exchange/api_key_gen.hpp"
#include "exchange/order_signer.hpp"
#include "config/config_loader.hpp"
#include "exchange/trade_client.hpp"
#include "journal/order_journal.hpp"
#include "sim/trusted_sim.hpp"

namespace {

using json = nlohmann::ordered_json;
const corvantis::BigInt kShare("1000000000000000000");

std::filesystem::path temp_folder() {
  std::string dir = (std::filesystem::temp_directory_path() / "corvantis-bench-XXXXXX").string();
  return ::mkdtemp(dir.data());
}

void BM_journal_writes_per_order(benchmark::State& state) {
  const std::filesystem::path dir = temp_folder();
  {
    corvantis::OrderJournal journal(dir / "journal.sqlite");
    double t = 1.0;
    for (auto _ : state) {
      const std::int64_t round = journal.begin_round("0xabc", "777", "Q", "Yes", 10, 0.01, t);
      const std::int64_t id = journal.record_order({"0xabc", "BUY", "777", "Q", "Yes", 10 * kShare, 0.5, 1, t, round});
      journal.order_placed(id, "0xid", t);
      journal.observe(id, 20 * kShare, true, t, std::nullopt, false);
      t += 1;
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_journal_writes_per_order)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_concurrent_writers(benchmark::State& state) {
  const int writers = static_cast<int>(state.range(0));
  const int per_writer = std::max(4, 256 / writers);
  const std::filesystem::path dir = temp_folder();
  std::vector<double> latencies_ms;
  {
    corvantis::OrderJournal journal(dir / "journal.sqlite");
    for (auto _ : state) {
      std::vector<std::vector<double>> taken(static_cast<std::size_t>(writers));
      std::vector<std::thread> threads;
      for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
          const std::string account = "0xacc" + std::to_string(w);
          for (int i = 0; i < per_writer; ++i) {
            const auto start = std::chrono::steady_clock::now();
            journal.record_order({account, "BUY", "777", "Q", "Yes", 10 * kShare, 0.5, 1, 1.0 + i, 0});
            taken[static_cast<std::size_t>(w)].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          }
        });
      for (auto& t : threads) t.join();
      for (const auto& v : taken) latencies_ms.insert(latencies_ms.end(), v.begin(), v.end());
    }
    const corvantis::JournalStats stats = journal.stats();
    if (stats.syncs) state.counters["writes_per_sync"] = static_cast<double>(stats.commits) / static_cast<double>(stats.syncs);
  }
  state.SetItemsProcessed(state.iterations() * writers * per_writer);
  std::sort(latencies_ms.begin(), latencies_ms.end());
  if (!latencies_ms.empty())
    state.counters["p99_ms"] = latencies_ms[std::min(latencies_ms.size() - 1, latencies_ms.size() * 99 / 100)];
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_concurrent_writers)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_order_request_20ms(benchmark::State& state) {
  const char* key = "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542";
  const std::string eoa = "0x55b023Afbd378a433336A18C5a53231a2d433d6a";
  const std::string wallet = "0xca71aF068eE220F061632f497F6606eb8CC3B743";
  auto ca = std::filesystem::temp_directory_path() / "corvantis-bench-journal-ca.pem";
  corvantis::sim::TrustedSim sim({.markets = 2, .start_balance_usdt = 1e9}, ca);
  const std::string token = sim.exchange().token_ids().front();
  corvantis::sim::Book book;
  book.asks.push_back({500, corvantis::BigInt("1000000000000000000000000000")});
  sim.exchange().set_book(token, book);
  std::ostringstream quiet;
  auto* cerr = std::cerr.rdbuf(quiet.rdbuf());
  auto* cout = std::cout.rdbuf(quiet.rdbuf());
  auto creds = corvantis::create_api_key(key, 56, sim.origin());
  auto cfg = std::make_shared<corvantis::AccountConfig>();
  cfg->eoa_address = eoa, cfg->private_key = key, cfg->proxy_wallet_address = wallet;
  cfg->api_key = (*creds)["apiKey"], cfg->secret = (*creds)["secret"], cfg->passphrase = (*creds)["passphrase"];
  corvantis::TradeClient client(cfg, sim.origin());
  sim.exchange().set_faults({{"latency_ms", 20}});
  long salt = 1;
  for (auto _ : state) {
    json order = {{"salt", std::to_string(salt++)}, {"maker", wallet}, {"signer", eoa},
                  {"taker", "0x0000000000000000000000000000000000000000"}, {"tokenId", token},
                  {"makerAmount", "1000000000000000000"}, {"takerAmount", "0"}, {"side", "BUY"},
                  {"expiration", "0"}, {"nonce", "0"}, {"feeRateBps", "0"}, {"signatureType", 2}};
    auto answer = client.place_order(56, corvantis::build_order_payload(order, corvantis::OrderSigner::sign_order(key, order)));
    if (!answer || !answer->contains("orderId")) state.SkipWithError("the order was not placed");
  }
  std::cerr.rdbuf(cerr);
  std::cout.rdbuf(cout);
  std::filesystem::remove(ca);
}
BENCHMARK(BM_order_request_20ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
