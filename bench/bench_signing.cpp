// sign_order against bare recoverable signing of a 32-byte digest: the difference is what
// conversion, hashing and text handling cost.
#include <benchmark/benchmark.h>

#include "exchange/keccak.hpp"
#include "exchange/order_signer.hpp"

namespace {

using json = nlohmann::ordered_json;
const char* kKey = "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542";

json order() {
  // The fields mix JSON numbers (takerAmount, expiration, nonce) with numbers held as text, so the
  // timed conversion meets both; tokenId is far beyond 64 bits and has to be text.
  return json::parse(R"({"salt": "1765052535439", "maker": "0xca71aF068eE220F061632f497F6606eb8CC3B743",
    "signer": "0x55b023Afbd378a433336A18C5a53231a2d433d6a", "taker": "0x0000000000000000000000000000000000000000",
    "tokenId": "106264095573855111215201694061446477143891883116282644045790871010021464802598",
    "makerAmount": "10000000000000000000", "takerAmount": 0, "side": "BUY", "expiration": 0, "nonce": 0,
    "feeRateBps": 0, "signatureType": 2})");
}

void BM_sign_order(benchmark::State& state) {
  // Parsed once before the loop, which keeps the reading of the JSON out of the timing.
  json o = order();
  for (auto _ : state) benchmark::DoNotOptimize(corvantis::OrderSigner::sign_order(kKey, o));
}
BENCHMARK(BM_sign_order);

void BM_bare_recoverable_sign(benchmark::State& state) {
  // The key's hex is read here, outside the loop, whereas sign_order is handed it as text on each
  // call.
  corvantis::PrivateKey key = corvantis::parse_private_key(kKey);
  corvantis::Hash32 digest = corvantis::keccak256("digest");
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvantis::sign_digest(digest, key));
    // Alters one byte so that consecutive rounds sign different digests.
    digest[0]++;
  }
}
BENCHMARK(BM_bare_recoverable_sign);

}  // namespace

BENCHMARK_MAIN();
