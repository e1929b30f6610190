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
  std::map<std::string, std::string> refuse_tokens;  // token id -> the message every order on it is refused with (400)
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
  double fee_bps = 0;  // charged in USDT on every fill, in hundredths of a percent of its value
  // The chain the exchange settles on, served as JSON-RPC at /rpc.
  std::string usdt_contract = "0x55d398326f99059fF775485246999027B3197955";
  std::string outcome_token_contract = "0x5F3c6A1a7F2E7bF6f2D9aE1B1e0C4a2D5b8E7c91";
};

class SimExchange {
 public:
  explicit SimExchange(SimOptions options = {}, SecondsClock clock = system_seconds);

  // Returns the answer to one request. Raises nothing.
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
  // Admin: sets what the chain shows of a wallet (a deposit, a settlement the exchange never
  // answered), as tests need it.
  void set_chain_usdt(const std::string& wallet, const BigInt& usdt);
  void set_chain_shares(const std::string& wallet, const std::string& token_id, const BigInt& shares);
  // Admin: moves a wallet's USDT and shares of `token_id` (signed base units; "" moves no
  // shares) in one transaction with an outside address, on the exchange's books and on the chain
  // at the next block: a deposit, a withdrawal, a trade made elsewhere.
  void chain_transfer(const std::string& wallet, const BigInt& usdt, const std::string& token_id = {}, const BigInt& shares = 0);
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
  // Moves a wallet's USDT and shares on the chain, now or after the lag.
  // `fee` goes to the fee address in the same transaction; `counterparty` is the other side.
  void chain_move_locked(const std::string& wallet_key, const std::string& token_id, const BigInt& shares, const BigInt& usdt,
                         const BigInt& fee = 0, const std::string& counterparty = {});
  void settle_chain_locked();
  struct ChainMove {
    std::uint64_t due_block;
    double due_time;
    std::string wallet_key, token_id;
    BigInt shares, usdt, fee;
    std::string counterparty;
  };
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
  std::uint64_t next_tx_ = 1, next_log_ = 0;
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
  std::map<std::string, OrderRecord> orders_;
  std::set<std::string> signatures_;  // of every order placed
  std::map<std::string, Wallet> wallets_;  // by lower-case address
  std::map<std::string, long> requests_, rejections_, clients_;
  SimRequest last_request_;
  long connections_ = 0, resumed_sessions_ = 0, orders_placed_ = 0, fills_ = 0;
  std::uint64_t next_id_ = 1;
};

}  // namespace corvantis::sim
