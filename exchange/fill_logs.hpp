#pragma once
// The exchange contract's own record of each order it fills: the OrderFilled events whose
// maker is the account's proxy wallet, as eth_getLogs returns them.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exchange/chain_rpc.hpp"
#include "exchange/uint256.hpp"

namespace corvantis {

// keccak256("OrderFilled(bytes32,address,address,uint256,uint256,uint256,uint256,uint256)")
extern const std::string kOrderFilledTopic;

// One fill of one order, as the exchange contract's OrderFilled event recorded it.
struct FillEvent {
  std::string tx_hash;            // "0x" + 64 lower-case hex
  std::uint64_t log_index = 0;
  std::uint64_t block = 0;
  std::string order_hash;         // the order's EIP-712 digest, "0x" + 64 lower-case hex
  std::string maker, taker;       // lower-case addresses
  std::string maker_asset_id, taker_asset_id;  // decimal text; "0" is USDT
  BigInt maker_amount_filled = 0, taker_amount_filled = 0, fee = 0;  // base units
  bool operator==(const FillEvent&) const = default;
};

// Returns the eth_getLogs call for the OrderFilled events of `exchange` whose maker (topic 2) is
// `wallet`, blocks from..to. Raises std::invalid_argument when an address is not one or the
// range is empty.
RpcCall fill_log_call(const std::string& exchange, const std::string& wallet, std::uint64_t from_block, std::uint64_t to_block);

// Returns the fills in one eth_getLogs result; logs of other contracts or topics are left out.
// Raises RpcAnswerError for anything that cannot be trusted: a log that is not an object, a
// field missing or not of its form, a removed (reorganised) log, a block outside
// `from_block`..`to_block`, data that is not five words, both or neither asset id 0, a fee above what the order received.
std::vector<FillEvent> read_fill_logs(const nlohmann::ordered_json& result, const std::string& exchange, std::uint64_t from_block,
                                      std::uint64_t to_block);

}  // namespace corvantis
