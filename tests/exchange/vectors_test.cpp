// Reproduces every value of the independently made test vectors.
#include <gtest/gtest.h>

#include "exchange/abi_calls.hpp"
#include "exchange/base64.hpp"
#include "exchange/clob_auth.hpp"
#include "exchange/eip712.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/fill_logs.hpp"
#include "exchange/keccak.hpp"
#include "exchange/l2_signer.hpp"
#include "exchange/order_signer.hpp"
#include "exchange/text_util.hpp"
#include "exchange/transfer_logs.hpp"
#include "support/test_data.hpp"

namespace corvantis {
namespace {

using test::read_vectors;

TEST(Vectors, Keccak256) {
  for (const auto& v : read_vectors("keccak256.json")) {
    Hash32 h = v.contains("input_hex") ? keccak256(from_hex(v["input_hex"].get<std::string>()))
                                       : keccak256(v["input_text"].get<std::string>());
    EXPECT_EQ(to_hex_0x(h), v["keccak256"]) << v.dump();
  }
}

TEST(Vectors, Eip55) {
  for (const auto& v : read_vectors("eip55.json")) {
    EXPECT_EQ(to_checksum_address(v["input"].get<std::string>()), v["checksum"]);
    std::string bare = v["input"].get<std::string>().substr(2);
    EXPECT_EQ(to_checksum_address(bare), v["checksum"]);
  }
}

TEST(Vectors, OrderHashesAndSignatures) {
  for (const auto& v : read_vectors("order_signatures.json")) {
    OrderValues values = order_values(v["order"]);
    Hash32 struct_hash = order_struct_hash(values);
    EXPECT_EQ(to_hex_0x(exchange_domain_separator()), v["domain_separator"]);
    EXPECT_EQ(to_hex_0x(struct_hash), v["struct_hash"]);
    std::string pk = v["private_key"];
    EXPECT_EQ(to_hex_0x(eip712_digest(exchange_domain_separator(), struct_hash)), v["digest"]);
    EXPECT_EQ(OrderSigner::sign_order(pk, v["order"]), v["signature"]);
    EXPECT_EQ(checksum_address(address_of(parse_private_key(pk))), v["signer_address"]);
  }
}

TEST(Vectors, ClobAuthSignatures) {
  for (const auto& v : read_vectors("clob_auth_signatures.json")) {
    PrivateKey key = parse_private_key(v["private_key"].get<std::string>());
    std::uint64_t chain = v["chain_id"];
    EXPECT_EQ(checksum_address(address_of(key)), v["address"]);
    EXPECT_EQ(to_hex_0x(clob_auth_domain_separator(chain)), v["domain_separator"]);
    std::string ts = v["timestamp"];
    EXPECT_EQ(to_hex_0x(clob_auth_digest(address_of(key), ts, v["nonce"], chain)), v["digest"]);
    EXPECT_EQ(sign_clob_auth(key, ts, v["nonce"], chain), v["signature"]);
  }
}

TEST(Vectors, RequestSignatures) {
  for (const auto& v : read_vectors("l2_signatures.json")) {
    EXPECT_EQ(L2Signer::sign_message(v["secret"].get<std::string>(), v["timestamp"].get<std::string>(),
                                     v["method"].get<std::string>(), v["path"].get<std::string>(),
                                     v["body_text"].get<std::string>()),
              v["signature"]);
  }
}

TEST(Vectors, LenientBase64) {
  for (const auto& v : read_vectors("lenient_base64.json")) {
    std::string secret = v["secret"];
    if (v.value("error", false)) {
      EXPECT_THROW(lenient_base64_decode(secret), Base64Error) << secret;
    } else {
      EXPECT_EQ(to_hex(lenient_base64_decode(secret)), v["key_hex"]) << secret;
    }
  }
}

// Each order's fill event as a node returns it: every decoded field, the order's own digest as
// its hash, and what the wallet received.
TEST(Vectors, OrderFilledEvents) {
  const auto doc = read_vectors("order_filled.json");
  const auto orders = read_vectors("order_signatures.json");
  EXPECT_EQ(kOrderFilledTopic, doc["order_filled_topic"]);
  EXPECT_EQ(lower(CTF_EXCHANGE_ADDRESS), doc["exchange"]);
  ASSERT_EQ(doc["fills"].size(), orders.size());
  for (const auto& v : doc["fills"]) {
    const auto& log = v["log"];
    const std::uint64_t block = read_quantity(log["blockNumber"].get<std::string>());
    const auto fills = read_fill_logs(nlohmann::ordered_json::array({log}), CTF_EXCHANGE_ADDRESS, block, block);
    ASSERT_EQ(fills.size(), 1u) << v["order_index"];
    const FillEvent& f = fills[0];
    const auto& d = v["decoded"];
    EXPECT_EQ(f.tx_hash, log["transactionHash"]);
    EXPECT_EQ(f.log_index, read_quantity(log["logIndex"].get<std::string>()));
    EXPECT_EQ(f.block, block);
    EXPECT_EQ(f.order_hash, d["orderHash"]);
    EXPECT_EQ(f.maker, d["maker"]);
    EXPECT_EQ(f.taker, d["taker"]);
    EXPECT_EQ(f.maker_asset_id, d["makerAssetId"]);
    EXPECT_EQ(f.taker_asset_id, d["takerAssetId"]);
    EXPECT_EQ(decimal_text(f.maker_amount_filled), d["makerAmountFilled"]);
    EXPECT_EQ(decimal_text(f.taker_amount_filled), d["takerAmountFilled"]);
    EXPECT_EQ(decimal_text(f.fee), d["fee"]);
    EXPECT_EQ(decimal_text(f.taker_amount_filled - f.fee), d["wallet_receives"]);
    // The event names the order by the digest that its signature covers.
    const auto& o = orders[v["order_index"].get<std::size_t>()];
    EXPECT_EQ(f.order_hash, v["digest"]);
    EXPECT_EQ(to_hex_0x(eip712_digest(exchange_domain_separator(), order_struct_hash(order_values(o["order"])))), f.order_hash);
    EXPECT_EQ(f.maker, lower(o["order"]["maker"].get<std::string>()));
    EXPECT_EQ(v["side"] == "BUY" ? f.taker_asset_id : f.maker_asset_id, o["order"]["tokenId"]);
    EXPECT_EQ(decimal_text(f.maker_amount_filled), o["order"]["makerAmount"])
        << "the order filled whole";
  }
}

// A TransferBatch of two legs: each leg a transfer of its own, told apart by its place.
TEST(Vectors, TransferBatchLegs) {
  const auto v = read_vectors("order_filled.json")["transfer_batch"];
  const auto& log = v["log"];
  const std::uint64_t block = read_quantity(log["blockNumber"].get<std::string>());
  const ChainSettings settings{"https://node.example", "0x55d398326f99059fF775485246999027B3197955", log["address"]};
  const auto events = read_transfer_logs(nlohmann::ordered_json::array({log}), settings, block, block);
  ASSERT_EQ(events.size(), v["decoded"]["legs"].size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& leg = v["decoded"]["legs"][i];
    EXPECT_EQ(events[i], (TransferEvent{log["transactionHash"], read_quantity(log["logIndex"].get<std::string>()), block,
                                        leg["id"], v["decoded"]["from"], v["decoded"]["to"], BigInt(leg["value"].get<std::string>()), i}));
  }
}

}  // namespace
}  // namespace corvantis
