// The cost of reading a token's whole book afresh before each buy and each sell (the floor), and
// of placing orders that leave once, against the requests of a whole round, all over HTTPS to
// the simulated exchange with 20 ms added latency.
//   BM_fresh_book_read_20ms: one whole-book read, as the worker makes it through the pooled
//     market-data client.
//   BM_round_requests_20ms: one round's requests on the account's kept connection: the book
//     read, the buy, one fill query, the book read, the sell, one fill query.
//   BM_placement_kept_20ms / BM_placement_fresh_connection_20ms: one placement on the kept
//     connection (its body refused a resend by the transport), against one on a connection of
//     its own (the other way to never resend: no placement on a connection that may be dead).
// The ratios are the floor's and the placement guard's share of a round's request time; a
// round's wall time is larger still (the fill check's waits and the rest between rounds).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "config/config_loader.hpp"
#include "exchange/api_key_gen.hpp"
#include "exchange/market_data_fast.hpp"
#include "exchange/order_signer.hpp"
#include "exchange/trade_client.hpp"
#include "sim/trusted_sim.hpp"

namespace {

using json = nlohmann::ordered_json;

const char* kKey = "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542";
const char* kEoa = "0x55b023Afbd378a433336A18C5a53231a2d433d6a";
const char* kWallet = "0xca71aF068eE220F061632f497F6606eb8CC3B743";

struct Setup {
  std::filesystem::path ca = std::filesystem::temp_directory_path() / "corvantis-bench-floor-ca.pem";
  corvantis::sim::TrustedSim sim{{.markets = 2, .start_balance_usdt = 1e9}, ca};
  std::string token = sim.exchange().token_ids().front();
  Setup() {
    corvantis::sim::Book book;
    book.asks.push_back({500, corvantis::BigInt("1000000000000000000000000000")});
    book.bids.push_back({490, corvantis::BigInt("1000000000000000000000000000")});
    sim.exchange().set_book(token, book);
  }
  ~Setup() { std::filesystem::remove(ca); }
};

json signed_order(const std::string& token, const char* side, const std::string& amount, long salt) {
  json order = {{"salt", std::to_string(salt)}, {"maker", kWallet}, {"signer", kEoa},
                {"taker", "0x0000000000000000000000000000000000000000"}, {"tokenId", token},
                {"makerAmount", amount}, {"takerAmount", "0"}, {"side", side},
                {"expiration", "0"}, {"nonce", "0"}, {"feeRateBps", "0"}, {"signatureType", 2}};
  return corvantis::build_order_payload(order, corvantis::OrderSigner::sign_order(kKey, order));
}

// The benchmark account, with API credentials the simulated exchange made for it.
std::shared_ptr<corvantis::AccountConfig> account_of(Setup& s) {
  auto creds = corvantis::create_api_key(kKey, 56, s.sim.origin());
  auto cfg = std::make_shared<corvantis::AccountConfig>();
  cfg->eoa_address = kEoa, cfg->private_key = kKey, cfg->proxy_wallet_address = kWallet;
  cfg->api_key = (*creds)["apiKey"], cfg->secret = (*creds)["secret"], cfg->passphrase = (*creds)["passphrase"];
  return cfg;
}

void BM_fresh_book_read_20ms(benchmark::State& state) {
  Setup s;
  corvantis::MarketDataClient market(s.sim.origin(), s.sim.origin());
  market.fetch_book(s.token);  // the connection is kept, as in a running program
  s.sim.exchange().set_faults({{"latency_ms", 20}});
  for (auto _ : state) benchmark::DoNotOptimize(market.fetch_book(s.token));
}
BENCHMARK(BM_fresh_book_read_20ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_round_requests_20ms(benchmark::State& state) {
  Setup s;
  std::ostringstream quiet;
  auto* cerr = std::cerr.rdbuf(quiet.rdbuf());
  auto* cout = std::cout.rdbuf(quiet.rdbuf());
  const auto cfg = account_of(s);
  corvantis::TradeClient client(cfg, s.sim.origin());
  corvantis::MarketDataClient market(s.sim.origin(), s.sim.origin());
  market.fetch_token_price_raw(s.token);
  s.sim.exchange().set_faults({{"latency_ms", 20}});
  long salt = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(market.fetch_book(s.token));
    auto buy = client.place_order(56, signed_order(s.token, "BUY", "1000000000000000000", salt++));
    if (!buy || !buy->contains("orderId")) {
      state.SkipWithError("the buy was not placed");
      break;
    }
    auto bought = client.get_order(56, (*buy)["orderId"].get<std::string>(), s.token);
    benchmark::DoNotOptimize(market.fetch_book(s.token));
    auto sell = client.place_order(56, signed_order(s.token, "SELL", "2000000000000000000", salt++));
    if (!sell || !sell->contains("orderId")) {
      state.SkipWithError("the sell was not placed");
      break;
    }
    benchmark::DoNotOptimize(client.get_order(56, (*sell)["orderId"].get<std::string>(), s.token));
    benchmark::DoNotOptimize(bought);
  }
  std::cerr.rdbuf(cerr);
  std::cout.rdbuf(cout);
}
BENCHMARK(BM_round_requests_20ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// One buy placement, on the kept connection or (state.range(0) == 1) on a client of its own.
void placements(benchmark::State& state) {
  Setup s;
  std::ostringstream quiet;
  auto* cerr = std::cerr.rdbuf(quiet.rdbuf());
  auto* cout = std::cout.rdbuf(quiet.rdbuf());
  const auto cfg = account_of(s);
  auto kept = std::make_unique<corvantis::TradeClient>(cfg, s.sim.origin());
  kept->get_order(56, "0", s.token);  // the kept connection is open
  s.sim.exchange().set_faults({{"latency_ms", 20}});
  long salt = 1;
  for (auto _ : state) {
    if (state.range(0) == 1) kept = std::make_unique<corvantis::TradeClient>(cfg, s.sim.origin());
    benchmark::DoNotOptimize(kept->place_order(56, signed_order(s.token, "BUY", "1000000000000000000", salt++)));
  }
  std::cerr.rdbuf(cerr);
  std::cout.rdbuf(cout);
}
void BM_placement_kept_20ms(benchmark::State& state) { placements(state); }
void BM_placement_fresh_connection_20ms(benchmark::State& state) { placements(state); }
BENCHMARK(BM_placement_kept_20ms)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_placement_fresh_connection_20ms)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
