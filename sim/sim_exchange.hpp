#pragma once
// The simulated exchange's state and its answers to requests, independent of the transport:
// market list, order books, API credentials (ClobAuth), signed trading requests (prob_* HMAC),
// EIP-712 order verification, fill-and-kill matching, balances, positions, fault knobs, report.
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "exchange/l2_signer.hpp"
#include "sim/sim_book.hpp"
#include "sim/sim_markets.hpp"

namespace corvantis::sim {

struct SimRequest {
  std::string method;
  std::string target;  // path and query exactly as on the request line
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string remote_addr;  // the peer's address, as the server saw it
};

struct SimResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop = false;  // close the connection in the middle of the body
  bool silent = false;  // close the connection before any byte of the answer
};

// One scripted answer: the next requests whose path begins with `path_prefix` get it.
struct ScriptedAnswer {
  std::string path_prefix;
  int status = 200;
  std::string body;
  std::string retry_after;  // sent as Retry-After when not empty
  int count = 1;
  std::string location;     // sent as Location when not empty
};

struct FaultKnobs {
  int latency_ms = 0;
  double error_rate = 0;      // 5xx answers
  double drop_rate = 0;       // connections dropped in the middle of the body
  double malformed_rate = 0;  // 200 answers whose body is not JSON
  double lost_answer_rate = 0;  // orders executed, then the connection dropped before the answer
  bool lost_answer_silent = false;  // ... before any byte of it (the headers included), as a dead connection
  int fill_delay_queries = 0; // an order query shows the fill only from query k+1 on
  bool filled_with_zero_executed = false;  // FILLED orders report executedQty "0" (origQty holds it)
  int chain_lag_blocks = 0;    // a fill shows on the chain this many blocks after it happened
  double settle_after_s = 0;   // ... and no sooner than this many seconds after it happened
  int log_range_limit = 0;     // eth_getLogs refuses a range of more blocks than this (0: any)
  int log_result_limit = 0;    // ... and an answer of more logs than this (0: any)
  double rpc_error_rate = 0;   // JSON-RPC answers that are an error object
  std::uint64_t rpc_chain_id = 56;   // what eth_chainId says (a node of another chain)
  std::uint64_t finalized_depth = 2; // "finalized" is the newest block less this (more: a node that goes back)
  double rpc_429_rate = 0;     // JSON-RPC requests refused with 429 and Retry-After: 1
  double sell_fill_ratio = 1;  // a sell executes at most this share of what it offers; the rest is killed
  double partial_sell_rate = 1;  // ... a sell of this share of sells (1: every sell)
  bool fill_events = true;     // false: eth_getLogs serves no OrderFilled events (a node or contract without them)
  double late_settle_rate = 0; // a share of fills that settle on the chain late_settle_s after they happened
  double late_settle_s = 0;    // ... (when longer than settle_after_s)
  bool transfer_batch = false; // a fill's outcome-token transfer is a TransferBatch (in two legs when it can be)
  double split_fill_rate = 0;  // a share of fills settled in two transactions, a block apart, each with its own event
  std::map<std::string, std::string> refuse_tokens;  // token id -> the message every order on it is refused with (400)
  // What the chain says the exchange contract may move of a wallet (key: lower-case address):
  // its USDT allowance in base units (absent: unlimited), and whether it may move its outcome
  // shares (absent: yes).
  std::map<std::string, std::string> usdt_allowance;
  std::map<std::string, bool> share_approval;
  double clock_offset_s = 0;   // the exchange's Date header and the blocks' times run this far ahead
  std::vector<std::string> fault_paths;    // path prefixes the rates apply to (empty: all)
  std::deque<ScriptedAnswer> script;
};

struct SimOptions {
  std::uint64_t seed = 7;
  int markets = 120;
  double start_balance_usdt = 1000.0;
  int timestamp_window_s = 30;
  // When set: balances, positions and the newest orders are kept in this file and read back
  // by the next exchange on it, so a restart finds what was held.
  std::string ledger_file;
  // The fee of every fill, in hundredths of a percent of what the order receives, taken from it:
  // a buy gets its shares less the fee, a sell its USDT less the fee.
  double fee_bps = 0;
  // The chain the exchange settles on, served as JSON-RPC at /rpc.
  std::string usdt_contract = "0x55d398326f99059fF775485246999027B3197955";
  std::string outcome_token_contract = "0x5F3c6A1a7F2E7bF6f2D9aE1B1e0C4a2D5b8E7c91";
  // The exchange contract: the other side of every fill, and where its OrderFilled events come from.
  std::string exchange_contract = "0xF99F5367ce708c66F0860B77B4331301A5597c86";
};

class SimExchange {
 public:
  explicit SimExchange(SimOptions options = {}, SecondsClock clock = system_seconds);

  // Returns the answer to one request, dated by the exchange's clock. Raises nothing.
  SimResponse handle(const SimRequest& request);

  // Admin: the request counters, orders, fills, rejections, balances and positions.
  nlohmann::ordered_json report();
  // Admin: reads and changes the fault knobs ({"latency_ms":..,"script":[..]}).
  FaultKnobs faults();
  void set_faults(const nlohmann::ordered_json& knobs);
  // Admin: replaces the market list records, or one token's book.
  void set_market_records(const nlohmann::ordered_json& records);
  void set_book(const std::string& token_id, const Book& book);
  // Registers credentials as if issued to `address` (tests replay recorded requests).
  void add_credential(const std::string& api_key, const std::string& address, const std::string& secret,
                      const std::string& passphrase);
  // Moves every book one random step; the chain gains a block.
  void tick();
  // The chain gains a block; the books stay.
  void new_block();
  // Dates the chain's blocks and times its settlements by `clock` from now on (default: the
  // exchange's own clock).
  void set_chain_clock(SecondsClock clock);
  // Returns the chain's block number.
  std::uint64_t block_number();
  const std::string& options_usdt() const { return options_.usdt_contract; }
  const std::string& options_outcome() const { return options_.outcome_token_contract; }
  const std::string& options_exchange() const { return options_.exchange_contract; }
  // Admin: sets what the chain shows of a wallet (a deposit, a settlement the exchange never
  // answered), as tests need it.
  void set_chain_usdt(const std::string& wallet, const BigInt& usdt);
  void set_chain_shares(const std::string& wallet, const std::string& token_id, const BigInt& shares);
  // Admin: moves a wallet's USDT and shares of `token_id` (signed base units; "" moves no
  // shares) in one transaction with an outside address, on the exchange's books and on the chain
  // at the next block: a deposit, a withdrawal, a trade made elsewhere.
  void chain_transfer(const std::string& wallet, const BigInt& usdt, const std::string& token_id = {}, const BigInt& shares = 0);
  // Admin: a trade of the wallet made elsewhere (the exchange's web page, another program): it
  // buys `shares` of `token_id` for `usdt`, or sells them, on the exchange's books and on the
  // chain at once, with the exchange contract's OrderFilled event of an order the program never
  // made. Returns that order's hash. Raises std::invalid_argument when the wallet lacks the
  // USDT or the shares, or an amount is not positive.
  std::string trade_elsewhere(const std::string& wallet, const std::string& token_id, bool buy, const BigInt& shares,
                              const BigInt& usdt);
  // Counts one accepted connection; one whose TLS handshake resumed an earlier session.
  void count_connection();
  void count_resumed_session();

  // Snapshots for tests and benchmarks.
  SimRequest last_request();
  nlohmann::ordered_json market_records();
  Book book(const std::string& token_id);
  Wallet wallet(const std::string& address);
  std::vector<std::string> token_ids();

 private:
  struct Credential {
    std::string address;  // EIP-55
    std::string secret;
    std::string passphrase;
  };
  struct OrderRecord {
    std::string id, token_id, side, owner;
    BigInt requested = 0, executed = 0;
    bool complete = false;
    int queries = 0;
    std::uint64_t seq = 0;  // the order's place in time
  };
  static constexpr std::size_t kKeptOrders = 1000;  // the newest orders the ledger file keeps

  SimResponse answer(const SimRequest& request);
  // Returns the result of an eth_call of allowance or isApprovedForAll on the chain's contracts,
  // or nothing for another call.
  std::optional<std::string> approval_call_locked(const std::string& to, const std::string& data);
  SimResponse route(const SimRequest& request, const std::string& path, const std::string& endpoint);
  SimResponse create_api_key(const SimRequest& request, const std::string& chain);
  SimResponse place_order(const SimRequest& request, const Credential& cred);
  SimResponse get_order(const std::string& id, const std::string& token_id, const Credential& cred, bool cancel);
  std::optional<SimResponse> authenticate(const SimRequest& request, const Credential** cred);
  SimResponse reject(int status, const std::string& reason, const std::string& message);
  Wallet& wallet_locked(const std::string& address);
  // Answers a JSON-RPC request at /rpc (one call or a batch).
  SimResponse rpc_locked(const SimRequest& request);
  nlohmann::ordered_json rpc_call_locked(const nlohmann::ordered_json& call);
  // What one transaction moves for one wallet (signed: what the wallet gains), and, for a fill,
  // the OrderFilled event of the order it fills, the exchange contract its other side.
  struct ChainMove {
    std::uint64_t due_block = 0;
    double due_time = 0;
    std::string wallet_key, token_id;
    BigInt shares = 0, usdt = 0;
    std::string counterparty;
    std::string order_hash;  // "" for a move that is no fill
    bool buy = false;
    BigInt usdt_filled = 0, shares_filled = 0, fee = 0;  // the fill's amounts; the fee the exchange keeps
  };
  // Settles a fill of order `order_hash` on the chain, after the lag: in one transaction, or in
  // two a block apart (split_fill_rate), late by late_settle_rate.
  void chain_fill_locked(const std::string& wallet_key, const std::string& token_id, const std::string& order_hash, bool buy,
                         const BigInt& usdt_filled, const BigInt& shares_filled, const BigInt& fee);
  // Moves a wallet's USDT and shares with an outside address on the chain, due now.
  void chain_outside_locked(const std::string& wallet_key, const std::string& token_id, const BigInt& shares, const BigInt& usdt);
  void settle_chain_locked();
  // Writes one due move into the newest block as one transaction's logs.
  void write_move_locked(const ChainMove& m);
  std::deque<ChainMove> chain_moves_;
  std::uint64_t block_ = 1000;
  // When each block was made (clock seconds), the newest kLogsKept of them.
  std::map<std::uint64_t, double> block_times_;
  SecondsClock chain_clock_;
  double block_time_locked(std::uint64_t block) const;
  std::uint64_t finalized_locked() const { return block_ > faults_.finalized_depth ? block_ - faults_.finalized_depth : 0; }
  // The transfer events of the settled moves, as a node keeps them (kept as logs are returned):
  // the newest kLogsKept, so that a demo left running all day stays small.
  static constexpr std::size_t kLogsKept = 50000;
  std::deque<nlohmann::ordered_json> chain_logs_;
  // What the kept logs moved for each wallet (its balance at an older block is its balance now
  // less what moved since), oldest first.
  struct ChainDelta {
    std::uint64_t block;
    std::string wallet, token_id;  // token "" for USDT
    BigInt amount;                 // signed: what the wallet gained
  };
  std::deque<ChainDelta> chain_deltas_;
  std::uint64_t next_tx_ = 1, next_log_ = 0, next_elsewhere_ = 1;
  // Returns the logs of blocks `from`..`to` that match an eth_getLogs filter's address and topics.
  nlohmann::ordered_json logs_matching_locked(const nlohmann::ordered_json& filter, std::uint64_t from, std::uint64_t to) const;
  // Reads the ledger file when there is one. Raises std::runtime_error when it cannot be read.
  void load_ledger();
  // Writes the ledger file (replaced whole) when one is set. Raises nothing.
  void save_ledger_locked();

  SimOptions options_;
  SecondsClock clock_;
  std::mutex mutex_;
  std::mt19937_64 rng_;
  MarketSet markets_;
  FaultKnobs faults_;
  std::map<std::string, Credential> credentials_;  // by api key
  std::map<std::string, OrderRecord> orders_;  // by id: the order's EIP-712 digest
  std::map<std::string, Wallet> wallets_;  // by lower-case address
  std::map<std::string, long> requests_, rejections_, clients_;
  SimRequest last_request_;
  long connections_ = 0, resumed_sessions_ = 0, orders_placed_ = 0, fills_ = 0;
  std::uint64_t next_id_ = 1;
};

}  // namespace corvantis::sim
