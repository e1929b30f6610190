// One scan pass at 20 ms added latency per request.
//
// By default against an in-process simulated exchange of 100 markets with 2 tokens each (ideal:
// one market-list request plus 10 rounds of 20 ms); the CPU counter then holds the program and
// the simulator together. With CORVANTIS_SCAN_ORIGIN (and EXCHANGE_CA_BUNDLE) set, against that
// exchange instead (scripts/bench-scan.sh starts exchange-sim for it): the CPU counter then holds
// the program alone. In that mode a second benchmark makes the same book requests with nothing
// but libcurl (20 threads, an easy handle each, options as the program's, answers not read):
// the floor that any libcurl client of this exchange pays.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine/bot_engine.hpp"
#include "sim/trusted_sim.hpp"

namespace {

using json = nlohmann::ordered_json;

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_scan_pass(benchmark::State& state) {
  const char* external = std::getenv("CORVANTIS_SCAN_ORIGIN");
  std::unique_ptr<corvantis::sim::TrustedSim> sim;
  std::string origin = external ? external : "";
  auto ca = std::filesystem::temp_directory_path() / "corvantis-bench-scan-ca.pem";
  if (!external) {
    sim = std::make_unique<corvantis::sim::TrustedSim>(corvantis::sim::SimOptions{.markets = 150}, ca);
    corvantis::sim::SimExchange& exchange = sim->exchange();
    std::vector<std::string> tokens = exchange.token_ids();
    json records = json::array();
    for (int m = 0; m < 100; ++m)
      records.push_back({{"question", "Q" + std::to_string(m)}, {"clobTokenIds", {tokens[2 * m], tokens[2 * m + 1]}},
                         {"outcomes", {"Yes", "No"}}});
    exchange.set_market_records(records);
    exchange.set_faults({{"latency_ms", 20}});
    origin = sim->origin();
  }
  corvantis::EngineDeps deps;
  deps.market = std::make_shared<corvantis::MarketDataClient>(origin, origin);
  corvantis::BotEngine engine([](const std::string&, const std::string&) {}, deps);
  engine.scanner().scan_once();  // opens the kept connections
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) engine.scanner().scan_once();
  state.counters[external ? "program_cpu_ms_per_pass" : "process_cpu_ms_per_pass"] =
      1000.0 * (process_cpu_seconds() - cpu_start) / static_cast<double>(state.iterations());
  std::size_t tokens = 0;
  for (const json& market : deps.market->get_active_markets())
    tokens += corvantis::parse_json_field(market.value("clobTokenIds", json())).size();
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["ideal_ms"] = 20.0 * (1 + std::ceil(static_cast<double>(tokens) / 20.0));
  state.counters["entries"] = static_cast<double>(engine.market_cache()->size());
  if (!external) std::filesystem::remove(ca);
}
BENCHMARK(BM_scan_pass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

void BM_bare_libcurl_pass(benchmark::State& state) {
  const char* origin = std::getenv("CORVANTIS_SCAN_ORIGIN");
  const char* ca = std::getenv("EXCHANGE_CA_BUNDLE");
  if (!origin || !ca) {
    state.SkipWithError("needs CORVANTIS_SCAN_ORIGIN and EXCHANGE_CA_BUNDLE");
    return;
  }
  corvantis::MarketDataClient market(origin, origin);
  std::vector<std::string> urls;
  for (const json& record : market.get_active_markets())
    if (auto plan = corvantis::plan_market(record))
      for (const std::string& token : plan->token_ids)
        urls.push_back(market.book_api_url() + "?" + corvantis::form_encode({{"token_id", token}}));
  std::vector<CURL*> handles(20);
  for (CURL*& c : handles) {
    c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Corvantis/3.0");
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  }
  auto pass = [&] {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (CURL* c : handles)
      threads.emplace_back([&, c] {
        for (std::size_t k; (k = next++) < urls.size();) {
          curl_easy_setopt(c, CURLOPT_URL, urls[k].c_str());
          curl_easy_perform(c);
        }
      });
    for (std::thread& t : threads) t.join();
  };
  pass();  // opens the kept connections
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) pass();
  state.counters["bare_cpu_ms_per_pass"] = 1000.0 * (process_cpu_seconds() - cpu_start) / static_cast<double>(state.iterations());
  state.counters["tokens"] = static_cast<double>(urls.size());
  for (CURL* c : handles) curl_easy_cleanup(c);
}
BENCHMARK(BM_bare_libcurl_pass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
