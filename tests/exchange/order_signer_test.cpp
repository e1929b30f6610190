/*
 * Checks how an order given as JSON is signed and turned into a request body. base_order supplies
 * one valid order, and with changes a field of a copy, so most cases differ from the reference in
 * a single respect. Signatures are compared with one another, while the body from
 * build_order_payload is compared with its exact text.
 */
#include <gtest/gtest.h>

#include "exchange/json_text.hpp"
#include "exchange/order_signer.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

const char* kKey = "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542";

// Amounts and counters appear partly as text and partly as numbers, so both forms reach the signer
// even without a change.
json base_order() {
  return json::parse(R"({"salt": "1765052535439", "maker": "0xca71aF068eE220F061632f497F6606eb8CC3B743",
    "signer": "0x55b023Afbd378a433336A18C5a53231a2d433d6a", "taker": "0x0000000000000000000000000000000000000000",
    "tokenId": "1062640955738551112152016940614464771438918831", "makerAmount": "10000000000000000000",
    "takerAmount": 0, "side": "BUY", "expiration": 0, "nonce": 0, "feeRateBps": 0, "signatureType": 2})");
}

// The order is taken by value, so the caller's stays as it was. An existing key keeps its place in
// the order.
json with(json order, const std::string& key, json value) {
  order[key] = std::move(value);
  return order;
}

TEST(OrderSigner, EquivalentInputsSignAlike) {
  // Comparing later results with this one works only because signing is deterministic: the same
  // key and order give the same text.
  const std::string reference = OrderSigner::sign_order(kKey, base_order());
  // "0x" and 65 bytes at two hex digits each make 132 characters. The last byte is the recovery
  // value, 27 or 28, written 1b or 1c.
  EXPECT_EQ(reference.size(), 132u);
  EXPECT_TRUE(reference.ends_with("1b") || reference.ends_with("1c"));
  struct Case { const char* name; json order; std::string key; };
  const Case cases[] = {
      {"same again", base_order(), kKey},
      {"key without 0x", base_order(), std::string(kKey).substr(2)},
      {"salt as number", with(base_order(), "salt", 1765052535439ULL), kKey},
      {"maker lower case", with(base_order(), "maker", "0xca71af068ee220f061632f497f6606eb8cc3b743"), kKey},
      {"maker without 0x", with(base_order(), "maker", "CA71AF068EE220F061632F497F6606EB8CC3B743"), kKey},
      {"side lower case", with(base_order(), "side", "buy"), kKey},
      {"amounts as text", with(base_order(), "takerAmount", "0"), kKey},
  };
  for (const auto& c : cases) EXPECT_EQ(OrderSigner::sign_order(c.key, c.order), reference) << c.name;
}

TEST(OrderSigner, SideTextRule) {
  const std::string sell = OrderSigner::sign_order(kKey, with(base_order(), "side", "SELL"));
  EXPECT_NE(sell, OrderSigner::sign_order(kKey, base_order()));
  // Text that is not recognised as a buy signs as a sell instead of being refused. That includes
  // the empty text and "BUY " with its trailing blank, so a misspelt side changes the order's
  // direction.
  for (const char* side : {"sell", "Sell", "anything", "", "BUY "})
    EXPECT_EQ(OrderSigner::sign_order(kKey, with(base_order(), "side", side)), sell) << side;
}

TEST(OrderSigner, RefusesBadInput) {
  // This is 2^256 - 1, the largest value a uint256 holds; the first case below is one more.
  const std::string max = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
  EXPECT_NO_THROW(OrderSigner::sign_order(kKey, with(base_order(), "tokenId", max)));
  struct Case { const char* name; json order; std::string key; };
  // Each entry breaks one rule. 256 is one above the largest uint8. The first 64 characters of the
  // key are "0x" and 62 digits, hence 31 bytes. A zero key is refused because private keys on this
  // curve start at 1. The missing field needs a lambda, since erase does not return the order.
  const Case cases[] = {
      {"token id 2^256", with(base_order(), "tokenId", "115792089237316195423570985008687907853269984665640564039457584007913129639936"), kKey},
      {"negative amount", with(base_order(), "makerAmount", "-1"), kKey},
      {"fractional amount", with(base_order(), "makerAmount", "1.5"), kKey},
      {"fractional number", with(base_order(), "nonce", 0.5), kKey},
      {"uint8 overflow", with(base_order(), "signatureType", 256), kKey},
      {"address with blank", with(base_order(), "maker", " 0xca71aF068eE220F061632f497F6606eb8CC3B743"), kKey},
      {"short address", with(base_order(), "signer", "0x1234"), kKey},
      {"non-hex address", with(base_order(), "taker", "0xg000000000000000000000000000000000000000"), kKey},
      {"missing field", [] { json o = base_order(); o.erase("nonce"); return o; }(), kKey},
      {"31-byte key", base_order(), std::string(kKey).substr(0, 64)},
      {"non-hex key", base_order(), "0x" + std::string(64, 'z')},
      {"zero key", base_order(), "0x" + std::string(64, '0')},
  };
  for (const auto& c : cases) EXPECT_THROW(OrderSigner::sign_order(c.key, c.order), std::invalid_argument) << c.name;
}

TEST(OrderSigner, PayloadKeyOrderAndTypes) {
  // A lower-case maker and a numeric salt show the conversion: the body carries the address in
  // checksum case and the salt as text.
  json order = with(with(base_order(), "maker", "0xca71af068ee220f061632f497f6606eb8cc3b743"), "salt", 17);
  json payload = build_order_payload(order, "0xsig");
  // The amounts and counters become text, while signatureType stays a number. The owner is the
  // signer's address, not the maker's, and the signature is inserted as given.
  EXPECT_EQ(json_compact(payload),
            R"({"deferExec":true,"order":{"salt":"17","maker":"0xca71aF068eE220F061632f497F6606eb8CC3B743",)"
            R"("signer":"0x55b023Afbd378a433336A18C5a53231a2d433d6a","taker":"0x0000000000000000000000000000000000000000",)"
            R"("tokenId":"1062640955738551112152016940614464771438918831","makerAmount":"10000000000000000000",)"
            R"("takerAmount":"0","side":"BUY","expiration":"0","nonce":"0","feeRateBps":"0","signatureType":2,)"
            R"("signature":"0xsig"},"owner":"0x55b023Afbd378a433336A18C5a53231a2d433d6a","orderType":"FAK"})");
  // The side is copied in the caller's spelling; it is not put into upper case for the body.
  EXPECT_EQ(build_order_payload(with(order, "side", "sell"), "0xsig")["order"]["side"], "sell");
}

}  // namespace
}  // namespace corvantis
