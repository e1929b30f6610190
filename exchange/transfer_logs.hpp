#pragma once
// The wallet's own record on the chain: the USDT (ERC-20 Transfer) and outcome-token (ERC-1155
// TransferSingle and TransferBatch) transfer events that name it, as eth_getLogs returns them,
// and the block ranges they are asked for in.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exchange/chain_rpc.hpp"
#include "exchange/fill_logs.hpp"  // a read of transfers holds the fills of the same blocks
#include "exchange/uint256.hpp"

namespace corvantis {

// The first topic of each event read: keccak-256 of its signature, "0x" + 64 hex digits.
extern const std::string kErc20TransferTopic;
extern const std::string kErc1155TransferSingleTopic;
extern const std::string kErc1155TransferBatchTopic;

// One movement of value to or from a wallet, as one event recorded it.
struct TransferEvent {
  std::string tx_hash;      // "0x" + 64 lower-case hex digits
  std::uint64_t log_index = 0;
  std::uint64_t block = 0;
  std::string token_id;     // "" for USDT; the outcome token's id in decimal otherwise
  std::string from, to;     // lower-case addresses
  BigInt amount = 0;        // base units
  // The leg's place in a TransferBatch (0 for a single transfer): a transfer's key is
  // (tx_hash, log_index, batch_position), since every leg of a batch shares its log index.
  std::uint64_t batch_position = 0;
  bool operator==(const TransferEvent&) const = default;
};

// Returns the eth_getLogs calls that find every transfer naming `wallet` in blocks
// `from_block`..`to_block`: USDT sent and received, and (when the outcome-token contract is set)
// outcome tokens sent and received. Raises std::invalid_argument when the wallet is not an
// address or the range is empty.
std::vector<RpcCall> transfer_log_calls(const ChainSettings& settings, const std::string& wallet, std::uint64_t from_block,
                                        std::uint64_t to_block);

// Returns the transfers in one eth_getLogs result (an array of log objects) from the USDT and
// outcome-token contracts of `settings`, a TransferBatch giving one per leg (each with its
// place in the batch, legs of one token id included); events of other
// contracts or kinds are left out. Raises RpcAnswerError for anything that cannot be trusted: a
// log that is not an object, a field missing or not of its form, a removed (reorganised) log,
// a block outside `from_block`..`to_block`, data that does not hold what its event says.
std::vector<TransferEvent> read_transfer_logs(const nlohmann::ordered_json& result, const ChainSettings& settings,
                                              std::uint64_t from_block, std::uint64_t to_block);

// Returns whether an RPC error text says that a range of blocks, or its answer, was too large
// for the node ("range too large", "too many results", "limit exceeded", "query returned more
// than"). Raises nothing.
bool says_range_too_large(const std::string& error_text);

// The block ranges of a catch-up: spans of `start_span` blocks, halved after an answer that
// was too large (never below one block); after answers, doubled back, but never to a span the
// node has refused.
class LogRangePlanner {
 public:
  explicit LogRangePlanner(std::uint64_t start_span = 2000) : span_(start_span ? start_span : 1), ceiling_(span_) {}
  // Returns the last block of the range that begins at `from` and ends no later than `head`.
  std::uint64_t range_end(std::uint64_t from, std::uint64_t head) const {
    return head - from < span_ ? head : from + span_ - 1;
  }
  // The node refused the last range as too large: the next one is half as long, and no range
  // as long as the refused one is asked for again.
  void too_large() { ceiling_ = span_ = span_ > 1 ? span_ / 2 : 1; }
  // The node answered the last range: the next one may be longer, up to the ceiling.
  void answered() { span_ = span_ * 2 > ceiling_ ? ceiling_ : span_ * 2; }
  std::uint64_t span() const { return span_; }

 private:
  std::uint64_t span_, ceiling_;
};

}  // namespace corvantis
