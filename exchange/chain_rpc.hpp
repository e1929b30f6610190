#pragma once
// JSON-RPC 2.0 reads of BNB Smart Chain for one account: each read goes through the account's
// own proxy on a connection of its own (never shared with another account), and a batch only
// ever names that account's wallet.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/chain_settings.hpp"
#include "exchange/http_client.hpp"
#include "exchange/l2_signer.hpp"
#include "exchange/uint256.hpp"

namespace corvantis {

struct RpcCall {
  std::string method;
  nlohmann::ordered_json params = nlohmann::ordered_json::array();
};

// The largest RPC answer read, and the longest a read may take.
inline constexpr std::size_t kMaxRpcAnswerBytes = 256u << 10;
inline constexpr long kRpcTimeoutSeconds = 10;

// Raised for an RPC answer that cannot be trusted.
struct RpcAnswerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Returns the request body of `calls` as one batch, ids 1..n.
std::string batch_request_body(const std::vector<RpcCall>& calls);

// Returns the results of a batch answer to `calls` calls, in the order of their ids (1..n), each
// checked to be hex text ("0x..."). Raises RpcAnswerError for anything else: not a JSON array of
// n objects with jsonrpc "2.0", an id missing, repeated or out of range, an error object (its
// message, cut short, in the text), a result missing or not hex text.
std::vector<std::string> read_batch_answer(std::string_view body, std::size_t calls);
// As read_batch_answer, with each result as the JSON value it is (a list of logs, a block).
std::vector<nlohmann::ordered_json> read_batch_results(std::string_view body, std::size_t calls);

// A block as the chain dates it.
struct BlockStamp {
  std::uint64_t number = 0;
  std::uint64_t time = 0;  // Unix seconds
};

// Returns the number and time of a block object as eth_getBlockByNumber gives it. Raises
// std::invalid_argument for anything else (not an object, a field missing or not a quantity).
BlockStamp read_block_stamp(const nlohmann::ordered_json& block);

// A wallet as the chain holds it at one moment.
struct ChainBalances {
  std::uint64_t block = 0;
  BigInt usdt = 0;                       // base units (18 decimals)
  std::map<std::string, BigInt> shares;  // token id -> share base units (the tokens asked for)
};

struct TransferEvent;
struct FillEvent;
class LogRangePlanner;

// What one catch-up of a wallet's transfers read: its events and the exchange contract's fill
// events of its orders, each in block order, and the last block it read through.
struct TransferRead {
  std::vector<TransferEvent> events;
  std::vector<FillEvent> fills;
  std::uint64_t read_to = 0;
  std::optional<ChainBalances> balances;  // at the last block, when asked for and read through it
};

class ChainRpc {
 public:
  using FailureSink = std::function<void(const std::string& cause, const std::string& detail)>;
  // Reads nothing yet. Raises nothing.
  ChainRpc(ChainSettings settings, std::optional<ProxyMap> proxies, SecondsClock clock = system_seconds);

  // Returns the results of `calls` sent as one batch; nothing after a failure (told to the sink:
  // the network, an HTTP status, a refusal of the RPC, an answer that cannot be trusted) and,
  // after a 429 or an error of the RPC, nothing without sending until the back-off ends
  // (Retry-After honoured; else 5 s doubling to 300 s). Raises nothing.
  std::optional<std::vector<std::string>> batch(const std::vector<RpcCall>& calls);
  // Returns the chain id, or nothing as batch(). Raises nothing.
  std::optional<std::uint64_t> chain_id();
  // Returns the wallet's USDT and its shares of each of `tokens` (only when the outcome-token
  // contract is set), read in one batch at `block` (none: the latest); nothing as batch().
  // Raises std::invalid_argument for a wallet or token id that is not valid.
  std::optional<ChainBalances> balances(const std::string& wallet, const std::vector<std::string>& tokens,
                                        std::optional<std::uint64_t> block = std::nullopt);
  // Returns the time (Unix seconds) of each of `blocks`, asked for in batches of 50; nothing
  // as batch(), or when a block is missing or not the one asked for. Raises nothing.
  std::optional<std::map<std::uint64_t, std::uint64_t>> block_times(const std::vector<std::uint64_t>& blocks);
  // Returns the newest finalized block: the node's "finalized" tag, or, where the node has no
  // such tag, the latest block less `confirmations`; nothing as batch(). Raises nothing.
  std::optional<BlockStamp> finalized_block(std::uint64_t confirmations);
  // Returns the newest block's number and time; nothing as batch(). Raises nothing.
  std::optional<BlockStamp> latest_block();
  // Returns the transfers naming `wallet` in blocks `from`..`to`, and the fill events of the
  // settings' exchange contract whose maker is `wallet` (none asked without that contract),
  // asked for together in the ranges `plan` gives (halved where the node says a range is too
  // large), at most `most_batches` requests; what was read through the last range answered;
  // nothing when nothing was read (as batch()); a range whose transfers or fills cannot be
  // trusted ends the read, nothing of it kept.
  // With `balance_tokens`, the balances at `to` (as balances()) are asked in the request of the
  // range that ends there, and come with the read when it got that far. Raises
  // std::invalid_argument when the wallet or the exchange contract is not an address, or a
  // token id is not a number.
  std::optional<TransferRead> transfer_events(const std::string& wallet, std::uint64_t from, std::uint64_t to,
                                              LogRangePlanner& plan, int most_batches = 16,
                                              const std::vector<std::string>* balance_tokens = nullptr);
  void set_failure_sink(FailureSink sink);
  const ChainSettings& settings() const { return settings_; }
  // Keeps one connection of this reader's own open for the reads that follow, until
  // release_connection(): the reads of one pass share a handshake, and no connection waits
  // idle between passes. Raises nothing.
  void hold_connection();
  void release_connection();

 private:
  void fail(const std::string& cause, const std::string& detail, std::optional<double> back_off);
  // Returns a block's number and time; nothing (told) for anything else.
  std::optional<BlockStamp> stamp_of_locked(const nlohmann::ordered_json& block);
  // Sends `calls` as one batch and returns the answer's body; nothing after a failure (told).
  std::optional<std::string> exchange_locked(const std::vector<RpcCall>& calls);
  // Returns each call's result; nothing after a failure (told), or after an RPC error that
  // `expected` recognises (`refused` set, not told).
  std::optional<std::vector<nlohmann::ordered_json>> batch_results_locked(const std::vector<RpcCall>& calls,
                                                                          const std::function<bool(const std::string&)>& expected,
                                                                          bool* refused);
  ChainSettings settings_;
  std::optional<ProxyMap> proxies_;
  SecondsClock clock_;
  std::mutex mutex_;
  FailureSink sink_;
  double blocked_until_ = 0;
  double back_off_ = 0;
  TlsSessions sessions_;                   // this account's own; outlives held_
  std::unique_ptr<KeptConnection> held_;  // while a pass holds it
};

// Holds a reader's connection for the reads of one scope.
class HeldConnection {
 public:
  explicit HeldConnection(ChainRpc& reader) : reader_(reader) { reader_.hold_connection(); }
  ~HeldConnection() { reader_.release_connection(); }
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

 private:
  ChainRpc& reader_;
};

}  // namespace corvantis
