/*
 * Checks how requests are signed and how JSON is written as text. signer_at builds an L2Signer
 * with a fixed clock, so equal arguments give equal signatures. The tests then look at the form of
 * the signature, the part the body plays in it, the secrets that decode and the order of the
 * headers. The last test covers the compact, spaced and indented forms of JSON text.
 */
#include <gtest/gtest.h>

#include "exchange/json_text.hpp"
#include "exchange/l2_signer.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

L2Signer signer_at(double now, std::optional<std::string> secret = "C73ltBfH+sKEYscLaf12w1JnOClapdx/p0BjfTYqD/J=") {
  return L2Signer("key-1", std::move(secret), "pass-1", [now] { return now; });
}

TEST(L2Signer, SignatureShapeAndTimestamp) {
  auto [sig, ts] = signer_at(1765918445.97).generate_signature("GET", "/public/api/v1/orders/56/1?tokenId=2", nullptr);
  // The fraction of a second is cut, not rounded: 1765918445.97 does not become 1765918446.
  EXPECT_EQ(ts, "1765918445");
  // 32 bytes in Base64 take 44 characters, the last of them padding. The URL-safe alphabet writes
  // "-" and "_" in place of "+" and "/".
  EXPECT_EQ(sig.size(), 44u);
  EXPECT_EQ(sig.back(), '=');
  EXPECT_EQ(sig.find_first_of("+/"), std::string::npos);
}

TEST(L2Signer, EmptyObjectBodySignsLikeNoBody) {
  json empty = json::object();
  EXPECT_EQ(signer_at(100).generate_signature("POST", "/p", &empty), signer_at(100).generate_signature("POST", "/p", nullptr));
}

TEST(L2Signer, SignsTheCompactBodyInInsertionOrder) {
  // ordered_json keeps the keys as written. The sorting json type would put orderType before
  // owner, and the signed text would differ.
  json body = json::parse(R"({"deferExec":true,"order":{"salt":"1765890000123","side":"BUY","signatureType":2},)"
                          R"("owner":"0x0000000000000000000000000000000000000001","orderType":"FAK"})");
  // The same request as the second request-signature vector.
  auto [sig, ts] = signer_at(1765918445).generate_signature("POST", "/public/api/v1/order/56", &body);
  EXPECT_EQ(sig, "erzKaSW_ET3R4bJRvuJLwfatMqsYVVko7f-Dy1Awsao=");
}

TEST(L2Signer, SecretPaddingRule) {
  struct Case { const char* secret; bool ok; };
  // The remainder is that of the whole length modulo 4, skipped characters included. "ab-c_d+/"
  // has 8 characters, so no "=" is appended; without "-" and "_" six remain, which lack their
  // padding.
  const Case cases[] = {
      {"c2VjcmV0MQ", true},     // remainder 2: two "=" appended
      {"c2VjcmV0MTI", true},    // remainder 3: one "="
      {"c2VjcmV0M", false},     // remainder 1
      {"a-b_c", true},          // URL-safe characters skipped
      {"ab-c_d+/", false},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(signer_at(1).generate_signature("GET", "/", nullptr)) << c.secret;
      EXPECT_NO_THROW(signer_at(1, c.secret).generate_signature("GET", "/", nullptr)) << c.secret;
    } else {
      try {
        signer_at(1, c.secret).generate_signature("GET", "/", nullptr);
        // Unlike FAIL, ADD_FAILURE does not return, so the remaining cases still run.
        ADD_FAILURE() << c.secret;
      } catch (const SigningError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Secret 格式错误，无法Base64解码: ")) << e.what();
      }
    }
  }
  EXPECT_THROW(signer_at(1, std::nullopt).generate_signature("GET", "/", nullptr), SigningError);
}

TEST(L2Signer, AuthHeadersInOrder) {
  Headers h = signer_at(1765918445).get_auth_headers("DELETE", "/public/api/v1/order/56/42?tokenId=7", nullptr);
  // Fatal, because the lines below index up to h[4].
  ASSERT_EQ(h.size(), 5u);
  EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"prob_api_key", "key-1"}));
  EXPECT_EQ(h[1], (std::pair<std::string, std::string>{"prob_timestamp", "1765918445"}));
  EXPECT_EQ(h[2], (std::pair<std::string, std::string>{"prob_passphrase", "pass-1"}));
  EXPECT_EQ(h[3].first, "prob_signature");
  EXPECT_EQ(h[4], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
}

TEST(JsonText, ThreeFormsKeepOrderAndEscaping) {
  json v = json::object();
  v["z"] = "a\"b\\c\n\t\x01\x7f";
  v["é"] = "中文😀";
  v["list"] = json::array({1, true, nullptr, json::object(), json::array()});
  v["n"] = -3;
  EXPECT_EQ(json_compact(v),
            R"({"z":"a\"b\\c\n\t\u0001\u007f","\u00e9":"\u4e2d\u6587\ud83d\ude00","list":[1,true,null,{},[]],"n":-3})");
  EXPECT_EQ(json_spaced(v),
            R"({"z": "a\"b\\c\n\t\u0001\u007f", "\u00e9": "\u4e2d\u6587\ud83d\ude00", "list": [1, true, null, {}, []], "n": -3})");
  EXPECT_EQ(json_indented_ascii(json::parse(R"({"a":{"b":[1,2]},"c":"é"})")),
            "{\n  \"a\": {\n    \"b\": [\n      1,\n      2\n    ]\n  },\n  \"c\": \"\\u00e9\"\n}");
  EXPECT_EQ(json_indented_utf8(json::parse(R"({"note":"主账户\u007f","e":[]})")),
            "{\n  \"note\": \"主账户\x7f\",\n  \"e\": []\n}");
  EXPECT_EQ(json_indented_utf8(json::parse(R"({"a":1,"b":2})"), "\r\n"), "{\r\n  \"a\": 1,\r\n  \"b\": 2\r\n}");
  // The byte 0xff cannot occur in UTF-8, so the text is refused rather than written with a
  // substitute.
  EXPECT_THROW(json_compact(json(std::string("\xff"))), std::invalid_argument);
}

}  // namespace
}  // namespace corvantis
