// The simulated exchange accepts correctly signed requests and refuses each one with a
// single byte changed.
#include <gtest/gtest.h>

#include "exchange/clob_auth.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/json_text.hpp"
#include "exchange/order_signer.hpp"
#include "config/account_document.hpp"
#include "sim/sim_exchange.hpp"
#include "support/test_data.hpp"

namespace corvantis::sim {
namespace {

using json = nlohmann::ordered_json;
using test::read_vectors;

// The clock is frozen at now, so whether a timestamp is fresh depends on the test's numbers and
// not on when it runs.
SimExchange exchange_at(double now) { return SimExchange(SimOptions{.markets = 3}, [now] { return now; }); }

// Only 401 counts as an authentication refusal; a request that passes the signature check may
// still end in another error status.
bool auth_refused(const SimResponse& r) { return r.status == 401; }

// The new character differs from the old one even when letter case is ignored, and it is a hex
// digit, so flipped hex stays hex. A decimal digit other than 1 becomes a letter: 1765911445
// flipped at 9 gives 176591144a. The index must lie inside s.
std::string flip(std::string s, std::size_t at) {
  s[at] = s[at] == 'a' ? 'b' : (s[at] == '1' ? '2' : (s[at] == 'A' ? 'B' : 'a'));
  return s;
}

SimRequest l2_request(const json& v) {
  SimRequest r;
  r.method = v["method"];
  r.target = v["path"];
  r.body = v["body_text"];
  r.headers = {{"prob_api_key", "key-1"},
               {"prob_timestamp", v["timestamp"]},
               {"prob_passphrase", "pass-1"},
               {"prob_signature", v["signature"]},
               {"content-type", "application/json"}};
  return r;
}

TEST(SimChecks, RequestSignatureVectors) {
  for (const json& v : read_vectors("l2_signatures.json")) {
    // Three seconds past the signed time, so a slightly old request has to pass.
    SimExchange ex = exchange_at(std::stod(v["timestamp"].get<std::string>()) + 3);
    ex.add_credential("key-1", "0xd4570c20ee7d73afd344bcd62ee7188549a8dfe7", v["secret"], "pass-1");
    const SimRequest good = l2_request(v);
    EXPECT_FALSE(auth_refused(ex.handle(good))) << v["path"];

    std::vector<std::pair<std::string, SimRequest>> tampered;
    // Each variant starts from a fresh copy of the good request, so a refusal can be put down to
    // that one change.
    auto add = [&](const std::string& what, auto change) {
      SimRequest r = good;
      change(r);
      tampered.emplace_back(what, r);
    };
    add("signature", [](SimRequest& r) { r.headers["prob_signature"] = flip(r.headers["prob_signature"], 5); });
    add("path", [](SimRequest& r) { r.target = flip(r.target, r.target.size() - 1); });
    add("timestamp", [](SimRequest& r) { r.headers["prob_timestamp"] = flip(r.headers["prob_timestamp"], 9); });
    add("api key", [](SimRequest& r) { r.headers["prob_api_key"] = "key-2"; });
    add("passphrase", [](SimRequest& r) { r.headers["prob_passphrase"] = "pass-2"; });
    // Vectors without a body have nothing to alter here. A body has to contain BUY, otherwise find
    // returns npos and replace throws.
    if (!good.body.empty()) add("body", [](SimRequest& r) { r.body.replace(r.body.find("BUY"), 3, "BUZ"); });
    for (const auto& [what, request] : tampered) EXPECT_TRUE(auth_refused(ex.handle(request))) << what << " " << v["path"];
  }
  // The clock is written out as a number, so it has to stay 120 seconds after the timestamp of the
  // first vector. The request is otherwise unchanged, which leaves its age as the reason for the
  // 401.
  SimExchange stale = exchange_at(1765911445 + 120);
  const json v = read_vectors("l2_signatures.json")[0];
  stale.add_credential("key-1", "0xd4570c20ee7d73afd344bcd62ee7188549a8dfe7", v["secret"], "pass-1");
  EXPECT_TRUE(auth_refused(stale.handle(l2_request(v)))) << "a two-minute-old timestamp";
}

TEST(SimChecks, ClobAuthVectors) {
  for (const json& v : read_vectors("clob_auth_signatures.json")) {
    SimExchange ex = exchange_at(std::stod(v["timestamp"].get<std::string>()));
    // No credential is registered beforehand: this request is the one that creates it, proved by
    // the address signature alone.
    SimRequest good{"POST", "/public/api/v1/auth/api-key/56",
                    {{"prob_address", v["address"]}, {"prob_nonce", "0"}, {"prob_signature", v["signature"]},
                     {"prob_timestamp", v["timestamp"]}, {"content-type", "application/json"}},
                    "{}"};
    SimResponse ok = ex.handle(good);
    ASSERT_EQ(ok.status, 200) << ok.body;
    json creds = json::parse(ok.body);
    EXPECT_TRUE(creds.contains("apiKey") && creds.contains("secret") && creds.contains("passphrase"));

    std::vector<std::pair<std::string, SimRequest>> tampered;
    SimRequest r = good;
    r.headers["prob_signature"] = flip(r.headers["prob_signature"], 10);
    tampered.emplace_back("signature", r);
    r = good;
    r.headers["prob_timestamp"] = flip(r.headers["prob_timestamp"], 9);
    tampered.emplace_back("timestamp", r);
    r = good;
    // Index 41 is the last hex digit after 0x. The checksum is computed again after the flip, so
    // the address stays well formed and the signature is what no longer fits it.
    r.headers["prob_address"] = to_checksum_address(flip(lower(v["address"].get<std::string>()), 41));
    tampered.emplace_back("address", r);
    r = good;
    r.headers["prob_nonce"] = "1";
    tampered.emplace_back("nonce", r);
    r = good;
    r.target = "/public/api/v1/auth/api-key/57";
    tampered.emplace_back("chain", r);
    for (const auto& [what, request] : tampered) EXPECT_GE(ex.handle(request).status, 400) << what;
  }
}

TEST(SimChecks, OrderSignatureVectors) {
  for (const json& v : read_vectors("order_signatures.json")) {
    const json& order = v["order"];
    std::string side = lower(order["side"].get<std::string>()) == "buy" ? "BUY" : "SELL";
    json wire_order = order;
    wire_order["side"] = side;
    // The payload carries the side text the signature was made for ("BUY" or "SELL" from the worker).
    if (order["side"] != json(side)) continue;
    SimExchange ex = exchange_at(1765000000);
    ex.add_credential("key-1", v["signer_address"], "c2VjcmV0", "pass-1");
    Book book;
    book.asks.push_back({500, BigInt("100000000000000000000000")});
    book.bids.push_back({490, BigInt("100000000000000000000000")});
    ex.set_book(order["tokenId"].get<std::string>(), book);
    // Signs the request headers anew for every payload, tampered ones included, so a refusal comes
    // from the order checks and not from the request signature. The signer's clock equals the
    // exchange's.
    auto send = [&](const json& payload) {
      L2Signer signer("key-1", std::string("c2VjcmV0"), std::string("pass-1"), [] { return 1765000000.0; });
      SimRequest r{"POST", "/public/api/v1/order/56", {}, json_spaced(payload)};
      for (auto& [name, value] : signer.get_auth_headers("POST", r.target, &payload)) r.headers[lower(name)] = value;
      r.headers["prob_address"] = v["signer_address"];
      return ex.handle(r);
    };
    // 100 USDT at 0.50 buys 200 shares. Changing side and amount voids the vector's signature, so
    // this order is signed with the vector's private key.
    if (side == "SELL") {  // hold the shares first
      json buy = wire_order;
      buy["side"] = "BUY";
      std::string key = v["private_key"];
      buy["makerAmount"] = "100000000000000000000";
      SimResponse bought = send(build_order_payload(buy, OrderSigner::sign_order(key, buy)));
      ASSERT_TRUE(json::parse(bought.body).contains("orderId")) << bought.body;
    }
    // The order under test carries the signature stored in the vector, not one made by
    // OrderSigner.
    json payload = build_order_payload(wire_order, v["signature"]);
    SimResponse placed = send(payload);
    EXPECT_TRUE(json::parse(placed.body).contains("orderId")) << placed.body;

    json bad_sig = payload;
    bad_sig["order"]["signature"] = flip(v["signature"].get<std::string>(), 20);
    json bad_salt = payload;
    bad_salt["order"]["salt"] = flip(bad_salt["order"]["salt"].get<std::string>(), 3);
    json bad_owner = payload;
    // The owner stands beside the order rather than inside it, and must still be checked.
    bad_owner["owner"] = to_checksum_address(flip(lower(payload["owner"].get<std::string>()), 41));
    json bad_taker = payload;
    bad_taker["order"]["taker"] = "0x0000000000000000000000000000000000000001";
    for (const json& p : {bad_sig, bad_salt, bad_owner, bad_taker}) {
      SimResponse r = send(p);
      EXPECT_GE(r.status, 400) << r.body;
    }
  }
}

}  // namespace
}  // namespace corvantis::sim
