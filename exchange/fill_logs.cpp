// Reading the exchange contract's fill events: every field checked, nothing taken on trust.
#include "exchange/fill_logs.hpp"

#include <stdexcept>

#include "exchange/abi_calls.hpp"
#include "exchange/event_log.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

using json = nlohmann::ordered_json;

const std::string kOrderFilledTopic = event_topic("OrderFilled(bytes32,address,address,uint256,uint256,uint256,uint256,uint256)");

RpcCall fill_log_call(const std::string& exchange, const std::string& wallet, std::uint64_t from_block, std::uint64_t to_block) {
  if (from_block > to_block) throw std::invalid_argument("an empty block range");
  const std::string contract = address_topic(exchange);  // raises for what is not an address
  json filter = {{"fromBlock", block_quantity(from_block)},
                 {"toBlock", block_quantity(to_block)},
                 {"address", "0x" + contract.substr(26)},
                 {"topics", json::array({kOrderFilledTopic, nullptr, address_topic(wallet)})}};
  return RpcCall{"eth_getLogs", json::array({std::move(filter)})};
}

std::vector<FillEvent> read_fill_logs(const json& result, const std::string& exchange, std::uint64_t from_block,
                                      std::uint64_t to_block) {
  if (!result.is_array()) untrusted_log("the result is not a list");
  const std::string contract = lower(exchange);
  std::vector<FillEvent> out;
  for (const json& entry : result) {
    const EventLog log = read_event_log(entry, from_block, to_block);
    if (log.contract != contract || log.topics[0] != kOrderFilledTopic) continue;
    if (log.topics.size() != 4 || log.words.size() != 5) untrusted_log("an OrderFilled event is not of its form");
    FillEvent fill;
    fill.tx_hash = log.tx_hash;
    fill.log_index = log.log_index;
    fill.block = log.block;
    fill.order_hash = log.topics[1];
    fill.maker = address_in_word(log.topics[2]);
    fill.taker = address_in_word(log.topics[3]);
    const BigInt maker_asset = read_abi_word(log.words[0]), taker_asset = read_abi_word(log.words[1]);
    // One side of every fill is USDT (asset id 0), the other an outcome token.
    if ((maker_asset == 0) == (taker_asset == 0)) untrusted_log("an OrderFilled event is not a trade of USDT against a token");
    fill.maker_asset_id = decimal_text(maker_asset);
    fill.taker_asset_id = decimal_text(taker_asset);
    fill.maker_amount_filled = read_abi_word(log.words[2]);
    fill.taker_amount_filled = read_abi_word(log.words[3]);
    fill.fee = read_abi_word(log.words[4]);
    if (fill.fee > fill.taker_amount_filled) untrusted_log("an OrderFilled event's fee is more than the order received");
    out.push_back(std::move(fill));
  }
  return out;
}

}  // namespace corvantis
