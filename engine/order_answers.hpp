#pragma once
// The orders a worker sends and how it reads the exchange's answers to them.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config/config_loader.hpp"
#include "engine/engine_clock.hpp"
#include "engine/fill_reading.hpp"
#include "exchange/trade_client.hpp"
#include "exchange/uint256.hpp"

namespace corvantis {

// Returns whether an answer is there and present (not null, false, 0, "" or empty).
bool present(const std::optional<nlohmann::ordered_json>& v);
// Returns whether an answer is present and has no present `error`. Raises std::runtime_error
// for a present answer that is not an object.
bool accepted(const std::optional<nlohmann::ordered_json>& response);
// Returns whether an answer object carries a present `orderId`.
bool has_order_id(const nlohmann::ordered_json& response);
// Returns the answer's `orderId` as text (JSON text when it is not a string).
std::string order_id_text(const nlohmann::ordered_json& response);
// Returns whether a refusal's text says the shares or the funds are not there.
bool says_not_held(const std::string& text);
// Returns whether a refusal's text could be the answer to a second copy of an order that the
// exchange already took ("duplicate", "already exists", ...): such an order is not known to be
// refused.
bool may_answer_a_duplicate(const std::string& text);

// Returns the signed place-order body of one FAK order of the account.
// Raises for an address or key that cannot sign.
nlohmann::ordered_json signed_payload(const AccountConfig& cfg, const std::string& token_id, const BigInt& maker_amount,
                                      const char* side, long long salt);

// What a fill check's polls showed.
struct FillPoll {
  BigInt executed = 0;  // the executed quantity (0 when no poll shows a fill)
  bool final = false;   // some poll showed a final state
  std::string odd;      // the last detail whose quantity could not be trusted ("" when none)
};
// Returns the most an order of `side` offering `maker_amount` base units can fill: a sell what
// it offered, a buy what its USDT buys at the lowest price the exchange quotes (0.001).
BigInt fill_limit(const std::string& side, const BigInt& maker_amount);
// Reads one order detail (read_fill); a quantity above `limit` counts as unreadable. Sets
// `odd` to the detail's text when unreadable. Raises nothing.
FillReading read_checked_fill(const nlohmann::ordered_json& detail, const std::optional<BigInt>& limit, std::string& odd);
// Polls an order up to `retries` times, sleeping one second before each; returns at the first
// poll that shows a fill. A detail that cannot be trusted (read_checked_fill) shows nothing
// and is not final. Raises nothing the client does not raise.
FillPoll poll_fill(TradingApi& client, EngineClock& clock, const std::string& order_id, const std::string& token_id,
                   int retries, const std::optional<BigInt>& limit = std::nullopt);

// Returns the key of the order a place-order body carries: the EIP-712 digest of its "order"
// ("0x" + 64 lower-case hex digits). Raises std::invalid_argument for a body without a whole order.
std::string payload_digest(const nlohmann::ordered_json& payload);

}  // namespace corvantis
