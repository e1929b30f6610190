#include "engine/order_answers.hpp"

#include "engine/fill_reading.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/exchange_constants.hpp"
#include "exchange/order_signer.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

using json = nlohmann::ordered_json;

bool present(const std::optional<json>& v) { return v && json_truthy(*v); }

bool accepted(const std::optional<json>& response) {
  if (!present(response)) return false;
  // nlohmann's find gives end() on a non-object, so without this a bare string or an array would
  // count as accepted.
  if (!response->is_object()) throw std::runtime_error("unexpected answer: " + response->dump());
  auto error = response->find("error");
  return error == response->end() || !json_truthy(*error);
}

bool has_order_id(const json& response) {
  auto id = response.find("orderId");
  return id != response.end() && json_truthy(*id);
}

std::string order_id_text(const json& response) {
  // Needs has_order_id to hold first: on a const object, operator[] with an absent key is
  // undefined behaviour.
  const json& id = response["orderId"];
  return id.is_string() ? id.get<std::string>() : id.dump();
}

bool says_not_held(const std::string& text) {
  const std::string t = lower(text);
  for (const char* word : {"not enough", "insufficient", "balance", "shares"})
    if (t.find(word) != std::string::npos) return true;
  return false;
}

// The sell loop tests this before says_not_held, so a text that matches both leaves the order
// unknown, not refused.
bool may_answer_a_duplicate(const std::string& text) {
  const std::string t = lower(text);
  for (const char* word : {"duplicate", "already", "exists", "replay", "same salt", "used salt"})
    if (t.find(word) != std::string::npos) return true;
  return false;
}

json signed_payload(const AccountConfig& cfg, const std::string& token_id, const BigInt& maker_amount, const char* side,
                    long long salt) {
  // `makerAmount` goes as text: 10 USDT is already 10^19 base units, beyond a signed 64-bit
  // number.
  json order = {{"salt", salt},
                {"maker", to_checksum_address(cfg.proxy_wallet_address.value_or(""))},
                {"signer", to_checksum_address(cfg.eoa_address.value_or(""))},
                {"taker", ZERO_ADDRESS},
                {"tokenId", token_id},
                {"makerAmount", maker_amount.str()},
                {"takerAmount", 0},
                {"side", side},
                {"expiration", 0},
                {"nonce", 0},
                {"feeRateBps", 0},
                {"signatureType", 2}};
  if (!cfg.private_key) throw std::runtime_error("账户没有可用的私钥，无法签名订单");
  return build_order_payload(order, OrderSigner::sign_order(*cfg.private_key, order));
}

// A buy of 5 USDT gives 5 × 10^18 × 1000, a limit of 5000 shares.
BigInt fill_limit(const std::string& side, const BigInt& maker_amount) {
  return side == "BUY" ? BigInt(maker_amount * 1000) : maker_amount;
}

FillReading read_checked_fill(const json& detail, const std::optional<BigInt>& limit, std::string& odd) {
  FillReading reading = read_fill(detail);
  // Replaces the whole reading, final state included, so that an impossible quantity cannot settle
  // the order.
  if (limit && reading.executed && *reading.executed > *limit) reading = FillReading{std::nullopt, false, true};
  if (reading.unreadable) odd = first_code_points(detail.dump(), 200);
  return reading;
}

FillPoll poll_fill(TradingApi& client, EngineClock& clock, const std::string& order_id, const std::string& token_id,
                   int retries, const std::optional<BigInt>& limit) {
  FillPoll result;
  for (int poll = 0; poll < retries; ++poll) {
    clock.sleep(1);
    std::optional<json> detail = client.get_order(CHAIN_ID, order_id, token_id);
    if (!present(detail)) continue;
    FillReading reading = read_checked_fill(*detail, limit, result.odd);
    // Once final stays final, even if a later poll gets no answer. A final state without a
    // quantity does not end the polling.
    result.final = result.final || reading.final;
    if (reading.executed) {
      result.executed = *reading.executed;
      return result;
    }
  }
  return result;
}

std::string payload_digest(const json& payload) {
  if (!payload.is_object() || !payload.contains("order")) throw std::invalid_argument("place-order body without an order");
  return order_digest(payload["order"]);
}

}  // namespace corvantis
