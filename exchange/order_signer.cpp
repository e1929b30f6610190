#include "exchange/order_signer.hpp"

#include <algorithm>
#include <stdexcept>

#include "exchange/eip712.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/exchange_constants.hpp"
#include "exchange/keccak.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

// The result points into `order`, which must outlive it and stay unchanged. A missing member
// throws with its name instead of being read as null.
const json& member(const json& order, const char* key) {
  auto it = order.find(key);
  if (it == order.end()) throw std::invalid_argument(std::string("order value missing: ") + key);
  return *it;
}

Address address_member(const json& order, const char* key) {
  const json& v = member(order, key);
  if (!v.is_string()) throw std::invalid_argument(std::string(key) + " is not address text");
  return parse_address(v.get_ref<const std::string&>());
}

// "BUY" in any letter case gives 0 and every other value gives 1. A value that is not text is
// compared by its dump() form.
std::uint8_t side_code(const json& side) {
  std::string text = side.is_string() ? side.get<std::string>() : side.dump();
  // Taking unsigned char matters: toupper is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text == "BUY" ? 0 : 1;
}

}  // namespace

OrderValues order_values(const json& order) {
  if (!order.is_object()) throw std::invalid_argument("order is not a record");
  OrderValues v;
  // The widths passed here and below follow the uint256 and uint8 fields of the type string in
  // order_struct_hash.
  v.salt = uint_from_json(member(order, "salt"), 256, "salt");
  v.maker = address_member(order, "maker");
  v.signer = address_member(order, "signer");
  v.taker = address_member(order, "taker");
  v.token_id = uint_from_json(member(order, "tokenId"), 256, "tokenId");
  v.maker_amount = uint_from_json(member(order, "makerAmount"), 256, "makerAmount");
  v.taker_amount = uint_from_json(member(order, "takerAmount"), 256, "takerAmount");
  v.expiration = uint_from_json(member(order, "expiration"), 256, "expiration");
  v.nonce = uint_from_json(member(order, "nonce"), 256, "nonce");
  v.fee_rate_bps = uint_from_json(member(order, "feeRateBps"), 256, "feeRateBps");
  v.side = side_code(member(order, "side"));
  v.signature_type = static_cast<std::uint8_t>(uint_from_json(member(order, "signatureType"), 8, "signatureType"));
  return v;
}

const Hash32& exchange_domain_separator() {
  // Built once, on first use. The calls must follow the field order of the type string, and a
  // change to the name, version, chain or contract changes every order digest.
  static const Hash32 separator =
      StructEncoder(keccak256("EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)"))
          .string("Probable CTF Exchange")
          .string("1")
          .uint(CHAIN_ID)
          .address(parse_address(CTF_EXCHANGE_ADDRESS))
          .hash();
  return separator;
}

Hash32 order_struct_hash(const OrderValues& v) {
  // Hashed byte for byte, so a space after a comma or a renamed field would give another hash and
  // signatures that no longer verify. The two literals join without a gap.
  static const Hash32 type_hash = keccak256(
      "Order(uint256 salt,address maker,address signer,address taker,uint256 tokenId,uint256 makerAmount,"
      "uint256 takerAmount,uint256 expiration,uint256 nonce,uint256 feeRateBps,uint8 side,uint8 signatureType)");
  // Same order as the fields in the type string. EIP-712 gives each of these a full 32-byte word,
  // the uint8 fields included, so swapping two calls changes the hash without an error.
  return StructEncoder(type_hash)
      .uint(v.salt)
      .address(v.maker)
      .address(v.signer)
      .address(v.taker)
      .uint(v.token_id)
      .uint(v.maker_amount)
      .uint(v.taker_amount)
      .uint(v.expiration)
      .uint(v.nonce)
      .uint(v.fee_rate_bps)
      .uint(v.side)
      .uint(v.signature_type)
      .hash();
}

std::string OrderSigner::sign_order(std::string_view private_key, const json& order) {
  // The key is parsed first, so a bad key raises before the order is looked at.
  PrivateKey key = parse_private_key(private_key);
  OrderValues v = order_values(order);
  // The separator ties the digest to one chain and contract; the same order under another
  // separator gets a different digest.
  Hash32 digest = eip712_digest(exchange_domain_separator(), order_struct_hash(v));
  return signature_text(sign_digest(digest, key));
}

json build_order_payload(const json& order, const std::string& signature) {
  // Converts the order again, so an incomplete one throws here too and no partial payload is
  // returned.
  OrderValues v = order_values(order);
  const json& token = member(order, "tokenId");
  const json& side = member(order, "side");
  json signed_order = json::object();
  // Amounts and other 256-bit values go out as decimal text, because JSON readers that use doubles
  // lose digits above 2^53.
  signed_order["salt"] = decimal_text(v.salt);
  signed_order["maker"] = checksum_address(v.maker);
  signed_order["signer"] = checksum_address(v.signer);
  signed_order["taker"] = checksum_address(v.taker);
  // Token text is passed on as given; a number is written in decimal.
  signed_order["tokenId"] = token.is_string() ? token.get<std::string>() : decimal_text(v.token_id);
  signed_order["makerAmount"] = decimal_text(v.maker_amount);
  signed_order["takerAmount"] = decimal_text(v.taker_amount);
  // Keeps the caller's spelling: "buy" stays "buy" here although it was hashed as 0.
  signed_order["side"] = side.is_string() ? side.get<std::string>() : side.dump();
  signed_order["expiration"] = decimal_text(v.expiration);
  signed_order["nonce"] = decimal_text(v.nonce);
  signed_order["feeRateBps"] = decimal_text(v.fee_rate_bps);
  // The one numeric order field written as a JSON number instead of text.
  signed_order["signatureType"] = static_cast<int>(v.signature_type);
  signed_order["signature"] = signature;
  // ordered_json keeps insertion order, so the order of these assignments is the member order in
  // the request text.
  json payload = json::object();
  payload["deferExec"] = true;
  payload["order"] = std::move(signed_order);
  // The owner is the signer's address, which may differ from the maker's.
  payload["owner"] = checksum_address(v.signer);
  payload["orderType"] = "FAK";
  return payload;
}

std::string order_digest(const nlohmann::ordered_json& order) {
  return to_hex_0x(eip712_digest(exchange_domain_separator(), order_struct_hash(order_values(order))));
}

}  // namespace corvantis
