// Reading transfer events: every field checked, nothing taken on trust.
#include "exchange/transfer_logs.hpp"

#include <stdexcept>

#include "exchange/abi_calls.hpp"
#include "exchange/bytes.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/event_log.hpp"
#include "exchange/keccak.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

using json = nlohmann::ordered_json;

const std::string kErc20TransferTopic = event_topic("Transfer(address,address,uint256)");
const std::string kErc1155TransferSingleTopic = event_topic("TransferSingle(address,address,address,uint256,uint256)");
const std::string kErc1155TransferBatchTopic = event_topic("TransferBatch(address,address,address,uint256[],uint256[])");

std::vector<RpcCall> transfer_log_calls(const ChainSettings& settings, const std::string& wallet, std::uint64_t from_block,
                                        std::uint64_t to_block) {
  if (from_block > to_block) throw std::invalid_argument("an empty block range");
  const std::string me = address_topic(wallet);
  auto call = [&](const std::string& contract, json topics) {
    json filter = {{"fromBlock", block_quantity(from_block)}, {"toBlock", block_quantity(to_block)},
                   {"address", lower(contract)}, {"topics", std::move(topics)}};
    return RpcCall{"eth_getLogs", json::array({std::move(filter)})};
  };
  std::vector<RpcCall> calls = {call(settings.usdt_contract, json::array({kErc20TransferTopic, me})),
                                call(settings.usdt_contract, json::array({kErc20TransferTopic, nullptr, me}))};
  if (!settings.outcome_token_contract.empty()) {
    const json kinds = json::array({kErc1155TransferSingleTopic, kErc1155TransferBatchTopic});
    calls.push_back(call(settings.outcome_token_contract, json::array({kinds, nullptr, me})));
    calls.push_back(call(settings.outcome_token_contract, json::array({kinds, nullptr, nullptr, me})));
  }
  return calls;
}

std::vector<TransferEvent> read_transfer_logs(const json& result, const ChainSettings& settings, std::uint64_t from_block,
                                              std::uint64_t to_block) {
  if (!result.is_array()) untrusted_log("the result is not a list");
  const std::string usdt = lower(settings.usdt_contract), outcome = lower(settings.outcome_token_contract);
  std::vector<TransferEvent> out;
  for (const json& entry : result) {
    const EventLog log = read_event_log(entry, from_block, to_block);
    const std::vector<std::string>& topics = log.topics;
    const std::vector<std::string>& words = log.words;
    TransferEvent base;
    base.tx_hash = log.tx_hash;
    base.block = log.block;
    base.log_index = log.log_index;
    if (log.contract == usdt && topics[0] == kErc20TransferTopic) {
      if (topics.size() != 3 || words.size() != 1) untrusted_log("a Transfer event is not of its form");
      base.from = address_in_word(topics[1]);
      base.to = address_in_word(topics[2]);
      base.amount = read_abi_word(words[0]);
      out.push_back(std::move(base));
    } else if (!outcome.empty() && log.contract == outcome && topics[0] == kErc1155TransferSingleTopic) {
      if (topics.size() != 4 || words.size() != 2) untrusted_log("a TransferSingle event is not of its form");
      base.from = address_in_word(topics[2]);
      base.to = address_in_word(topics[3]);
      base.token_id = decimal_text(read_abi_word(words[0]));
      base.amount = read_abi_word(words[1]);
      out.push_back(std::move(base));
    } else if (!outcome.empty() && log.contract == outcome && topics[0] == kErc1155TransferBatchTopic) {
      if (topics.size() != 4 || words.size() < 2) untrusted_log("a TransferBatch event is not of its form");
      const std::vector<BigInt> ids = uint_array_at(words, 0);
      const std::vector<BigInt> values = uint_array_at(words, 1);
      if (ids.size() != values.size()) untrusted_log("a TransferBatch has not as many ids as values");
      base.from = address_in_word(topics[2]);
      base.to = address_in_word(topics[3]);
      // Every leg is a transfer of its own, told apart by its place in the batch.
      for (std::size_t i = 0; i < ids.size(); ++i) {
        TransferEvent e = base;
        e.token_id = decimal_text(ids[i]);
        e.amount = values[i];
        e.batch_position = i;
        out.push_back(std::move(e));
      }
    }
  }
  return out;
}

// Matches any of the phrases anywhere in the text, ignoring case: "Block range exceeds 2000"
// counts through "block range". The match is broad because nodes word this error differently.
bool says_range_too_large(const std::string& error_text) {
  const std::string t = lower(error_text);
  for (const char* words : {"range too large", "too large", "too many results", "limit exceeded", "query returned more than",
                            "block range", "exceed maximum block range"})
    if (t.find(words) != std::string::npos) return true;
  return false;
}

}  // namespace corvantis
