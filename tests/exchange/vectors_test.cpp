// Reproduces every value of the independently made test vectors.
#include <gtest/gtest.h>

#include "exchange/base64.hpp"
#include "exchange/clob_auth.hpp"
#include "exchange/eip712.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/keccak.hpp"
#include "exchange/l2_signer.hpp"
#include "exchange/order_signer.hpp"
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

}  // namespace
}  // namespace corvantis
