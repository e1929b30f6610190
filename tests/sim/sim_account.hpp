#pragma once
// A signed client of the simulated exchange for one account, and the amounts and books the
// simulator's tests use.
#include <algorithm>
#include <string>

#include "exchange/bytes.hpp"
#include "exchange/eip712.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/json_text.hpp"
#include "exchange/order_signer.hpp"
#include "exchange/secp256k1_signer.hpp"
#include "config/account_document.hpp"
#include "sim/sim_exchange.hpp"

namespace corvantis::sim::sim_test {

inline BigInt units(const char* text) {  // "12.5" -> base units
  std::string s = text;
  std::size_t dot = s.find('.');
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  frac.resize(18, '0');
  std::string digits = s.substr(0, dot) + frac;  // read as decimal: a leading zero would make it octal
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  return BigInt(digits);
}

// 100 shares asked at 0.50 and 100 bid at 0.49.
inline Book even_book() {
  Book book;
  book.asks = {{500, units("100")}};
  book.bids = {{490, units("100")}};
  return book;
}

class Account {
 public:
  using json = nlohmann::ordered_json;
  static constexpr const char* kWallet = "0x1111111111111111111111111111111111111111";
  Account(SimExchange& ex, const std::string& key, int first_salt = 1) : ex_(ex), key_(key), salt_(first_salt) {
    address_ = checksum_address(address_of(parse_private_key(key)));
    ex_.add_credential("key-" + address_, address_, "c2VjcmV0", "pass");
  }
  // Places a signed order and returns the answer; `digest` is that order's EIP-712 digest.
  json place(const std::string& token, const std::string& side, const BigInt& amount) {
    json order = {{"salt", std::to_string(salt_++)}, {"maker", kWallet}, {"signer", address_}, {"taker", "0x0000000000000000000000000000000000000000"},
                  {"tokenId", token}, {"makerAmount", amount.str()}, {"takerAmount", "0"}, {"side", side},
                  {"expiration", "0"}, {"nonce", "0"}, {"feeRateBps", "0"}, {"signatureType", 2}};
    digest = to_hex_0x(eip712_digest(exchange_domain_separator(), order_struct_hash(order_values(order))));
    payload = build_order_payload(order, OrderSigner::sign_order(key_, order));
    return send("POST", "/public/api/v1/order/56", &payload);
  }
  // Sends the last order again, as a client that resends it.
  json resend() { return send("POST", "/public/api/v1/order/56", &payload); }
  json query(const std::string& id, const std::string& token) {
    return send("GET", "/public/api/v1/orders/56/" + id + "?tokenId=" + token, nullptr);
  }
  SimResponse last;
  std::string digest;
  json payload;

 private:
  json send(const std::string& method, const std::string& target, const json* body) {
    L2Signer signer("key-" + address_, std::string("c2VjcmV0"), std::string("pass"), system_seconds);
    SimRequest r{method, target, {}, body ? json_spaced(*body) : "", ""};
    for (auto& [name, value] : signer.get_auth_headers(method, target, body)) r.headers[name == "Content-Type" ? "content-type" : name] = value;
    last = ex_.handle(r);
    return json::parse(last.body);
  }
  SimExchange& ex_;
  std::string key_, address_;
  int salt_;
};

}  // namespace corvantis::sim::sim_test
