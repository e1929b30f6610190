#pragma once
// One log as eth_getLogs returns it, with the fields every event shares checked: the contract,
// the topics, the transaction, the block and the log's index, and its data as 32-byte words.
// The readers of each kind of event build on it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/uint256.hpp"

namespace corvantis {

struct EventLog {
  std::string contract;             // lower-case address
  std::vector<std::string> topics;  // 1 to 4, each "0x" + 64 lower-case hex digits
  std::string tx_hash;              // "0x" + 64 lower-case hex digits
  std::uint64_t block = 0;
  std::uint64_t log_index = 0;
  std::vector<std::string> words;   // the data, "0x" + 64 hex digits each
};

// Returns the first topic of an event: "0x" + the Keccak-256 of its signature in hex. Raises nothing.
std::string event_topic(std::string_view signature);
// Returns an address as a 32-byte topic. Raises std::invalid_argument when it is not an address.
std::string address_topic(const std::string& address);
// Returns a block number as a JSON-RPC quantity ("0x" + hex digits, no leading zero). Raises nothing.
std::string block_quantity(std::uint64_t block);

// Returns the shared fields of one log. Raises RpcAnswerError for anything that cannot be
// trusted: not an object, a field missing or not of its form, a removed (reorganised) log, a
// block outside `from_block`..`to_block`, data that is not a sequence of 32-byte words.
EventLog read_event_log(const nlohmann::ordered_json& log, std::uint64_t from_block, std::uint64_t to_block);

// Returns the lower-case address that a 32-byte topic or word holds. Raises RpcAnswerError when
// its first 12 bytes are not zero or it is not a word.
std::string address_in_word(const std::string& word);

// Returns the uint256[] whose offset (in bytes) the word at `offset_word` of `words` holds.
// Raises RpcAnswerError for an offset or length that does not fit the data.
std::vector<BigInt> uint_array_at(const std::vector<std::string>& words, std::size_t offset_word);

// Raises RpcAnswerError saying what of an eth_getLogs answer cannot be trusted.
[[noreturn]] void untrusted_log(const std::string& what);

}  // namespace corvantis
