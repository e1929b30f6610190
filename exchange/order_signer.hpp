#pragma once
// Exchange orders: the EIP-712 `Order` type, its signature and the place-order body.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "exchange/secp256k1_signer.hpp"
#include "exchange/uint256.hpp"

namespace corvantis {

// The twelve values of one order after conversion.
struct OrderValues {
  Uint256 salt;
  Address maker{}, signer{}, taker{};
  Uint256 token_id, maker_amount, taker_amount, expiration, nonce, fee_rate_bps;
  std::uint8_t side = 0;
  std::uint8_t signature_type = 0;
};

// Returns the converted values of an order record (keys salt, maker, signer, taker, tokenId,
// makerAmount, takerAmount, expiration, nonce, feeRateBps, side, signatureType; integers as
// numbers or decimal text; addresses in any case; side "BUY" in any case gives 0, else 1).
// Raises std::invalid_argument for a missing key, a bad address or an integer out of range.
OrderValues order_values(const nlohmann::ordered_json& order);

// Returns the EIP-712 domain separator of the exchange contract on chain 56.
const Hash32& exchange_domain_separator();

// Returns the EIP-712 struct hash of the order.
Hash32 order_struct_hash(const OrderValues& v);

// Returns the order's key: the EIP-712 digest its signature covers (0x19 0x01 framing with the
// exchange's domain), as "0x" + 64 lower-case hex digits. On the exchange this is the order's
// hash, named by its fill events. Raises std::invalid_argument like `order_values`.
std::string order_digest(const nlohmann::ordered_json& order);

class OrderSigner {
 public:
  // Returns the signature text ("0x" + 130 hex digits) of the order record, signed with
  // `private_key` (64 hex digits, "0x" optional).
  // Raises std::invalid_argument for a bad key, address or number.
  static std::string sign_order(std::string_view private_key, const nlohmann::ordered_json& order);
};

// Returns the `OrderPayload` body for a signed order record, keys in the wire order:
// deferExec, order{salt, maker, signer, taker, tokenId, makerAmount, takerAmount, side,
// expiration, nonce, feeRateBps, signatureType, signature}, owner, orderType "FAK".
// Raises std::invalid_argument like `order_values`.
nlohmann::ordered_json build_order_payload(const nlohmann::ordered_json& order, const std::string& signature);

}  // namespace corvantis
