// The simulated exchange's admin side: the report, the fault knobs, the books and credentials
// tests set, the clock tick, and snapshots for tests and benchmarks.
#include <algorithm>

#include "exchange/eth_address.hpp"
#include "sim/sim_exchange.hpp"

namespace corvantis::sim {

using json = nlohmann::ordered_json;

// Builds the whole report under one lock, so the counters and wallets in it belong to the same
// moment.
json SimExchange::report() {
  std::lock_guard lock(mutex_);
  json r = json::object();
  r["requests"] = json(requests_);
  r["connections"] = connections_;
  r["resumed_tls_sessions"] = resumed_sessions_;
  r["clients"] = json(clients_);
  r["orders"] = orders_placed_;
  r["fills"] = fills_;
  r["rejections"] = json(rejections_);
  json wallets = json::object();
  long open_positions = 0;  // positions above the 1000 base units a closed round may leave
  for (const auto& [address, w] : wallets_) {
    // The comparison adds 0 or 1. A position of exactly 1000 base units is not counted, one of
    // 1001 is.
    for (const auto& [token, shares] : w.positions) open_positions += shares > 1000;
    json positions = json::object();
    // Lists each non-zero position, a lower bar than the count above: 500 base units appear as
    // "0.0000000000000005" but do not count as open.
    for (const auto& [token, shares] : w.positions)
      if (shares != 0) positions[token] = units_text(shares);
    // usdt changes with a trade, chain_usdt when the move settles, so the two may differ while
    // moves are waiting.
    wallets[address] = {{"usdt", units_text(w.usdt)}, {"chain_usdt", units_text(w.chain_usdt)}, {"positions", positions},
                        {"bought", units_text(w.bought)},
                        {"sold", units_text(w.sold)}};
  }
  r["wallets"] = wallets;
  r["open_positions"] = open_positions;
  return r;
}

// Returns a copy taken under the lock. Changing it has no effect on the exchange; set_faults does
// that.
FaultKnobs SimExchange::faults() {
  std::lock_guard lock(mutex_);
  return faults_;
}

void SimExchange::set_faults(const json& knobs) {
  std::lock_guard lock(mutex_);
  faults_.latency_ms = knobs.value("latency_ms", faults_.latency_ms);
  faults_.error_rate = knobs.value("error_rate", faults_.error_rate);
  faults_.drop_rate = knobs.value("drop_rate", faults_.drop_rate);
  faults_.malformed_rate = knobs.value("malformed_rate", faults_.malformed_rate);
  faults_.lost_answer_rate = knobs.value("lost_answer_rate", faults_.lost_answer_rate);
  faults_.lost_answer_silent = knobs.value("lost_answer_silent", faults_.lost_answer_silent);
  faults_.fill_delay_queries = knobs.value("fill_delay_queries", faults_.fill_delay_queries);
  faults_.filled_with_zero_executed = knobs.value("filled_with_zero_executed", faults_.filled_with_zero_executed);
  if (knobs.contains("fault_paths")) faults_.fault_paths = knobs["fault_paths"].get<std::vector<std::string>>();
  faults_.sell_fill_ratio = knobs.value("sell_fill_ratio", faults_.sell_fill_ratio);
  faults_.partial_sell_rate = knobs.value("partial_sell_rate", faults_.partial_sell_rate);
  faults_.chain_lag_blocks = knobs.value("chain_lag_blocks", faults_.chain_lag_blocks);
  faults_.settle_after_s = knobs.value("settle_after_s", faults_.settle_after_s);
  faults_.rpc_error_rate = knobs.value("rpc_error_rate", faults_.rpc_error_rate);
  faults_.rpc_chain_id = knobs.value("rpc_chain_id", faults_.rpc_chain_id);
  faults_.finalized_depth = knobs.value("finalized_depth", faults_.finalized_depth);
  faults_.log_range_limit = knobs.value("log_range_limit", faults_.log_range_limit);
  faults_.log_result_limit = knobs.value("log_result_limit", faults_.log_result_limit);
  faults_.rpc_429_rate = knobs.value("rpc_429_rate", faults_.rpc_429_rate);
  faults_.fill_events = knobs.value("fill_events", faults_.fill_events);
  faults_.late_settle_rate = knobs.value("late_settle_rate", faults_.late_settle_rate);
  faults_.late_settle_s = knobs.value("late_settle_s", faults_.late_settle_s);
  faults_.transfer_batch = knobs.value("transfer_batch", faults_.transfer_batch);
  faults_.split_fill_rate = knobs.value("split_fill_rate", faults_.split_fill_rate);
  if (knobs.contains("refuse_tokens")) faults_.refuse_tokens = knobs["refuse_tokens"].get<std::map<std::string, std::string>>();
  if (knobs.contains("usdt_allowance")) faults_.usdt_allowance = knobs["usdt_allowance"].get<std::map<std::string, std::string>>();
  if (knobs.contains("share_approval")) faults_.share_approval = knobs["share_approval"].get<std::map<std::string, bool>>();
  faults_.clock_offset_s = knobs.value("clock_offset_s", faults_.clock_offset_s);
  options_.fee_bps = knobs.value("fee_bps", options_.fee_bps);
  if (knobs.contains("script")) {
    for (const json& s : knobs["script"])
      faults_.script.push_back({s.value("path_prefix", std::string()), s.value("status", 200), s.value("body", std::string()),
                                s.value("retry_after", std::string()), s.value("count", 1),
                                s.value("location", std::string())});
  }
}

void SimExchange::set_market_records(const json& records) {
  std::lock_guard lock(mutex_);
  markets_.records = records;
}

// Creates the token if it is unknown, after which token_ids lists it. The market records are left
// as they are.
void SimExchange::set_book(const std::string& token_id, const Book& book) {
  std::lock_guard lock(mutex_);
  markets_.tokens[token_id].book = book;
}

// Stores the address in checksum form, whatever its letter case on arrival. An api_key that exists
// already gets the new credential.
void SimExchange::add_credential(const std::string& api_key, const std::string& address, const std::string& secret,
                                 const std::string& passphrase) {
  std::lock_guard lock(mutex_);
  credentials_[api_key] = Credential{to_checksum_address(address), secret, passphrase};
}

// The inner scope releases the mutex before new_block, which locks it again itself. Between the
// two steps another thread can see the moved books with the old block number.
void SimExchange::tick() {
  {
    std::lock_guard lock(mutex_);
    random_walk(markets_, rng_);
  }
  new_block();
}

// Dates the current block anew by the new clock. Without that, new_block would hold later blocks
// at the old clock's time whenever the new one runs behind it.
void SimExchange::set_chain_clock(SecondsClock clock) {
  std::lock_guard lock(mutex_);
  chain_clock_ = std::move(clock);
  block_times_[block_] = chain_clock_();
}

void SimExchange::new_block() {
  std::lock_guard lock(mutex_);
  ++block_;
  // Block times never run backwards: after a block at 1000, a clock reading 990 gives 1000 again.
  // The right side is evaluated before the new entry is inserted, so rbegin() is still the
  // previous block.
  block_times_[block_] = std::max(chain_clock_(), block_times_.rbegin()->second);
  while (block_times_.size() > kLogsKept) block_times_.erase(block_times_.begin());
  // Runs after the block number has grown, so moves due at this block settle in it.
  settle_chain_locked();
}

std::uint64_t SimExchange::block_number() {
  std::lock_guard lock(mutex_);
  return block_;
}

void SimExchange::count_connection() {
  std::lock_guard lock(mutex_);
  ++connections_;
}

void SimExchange::count_resumed_session() {
  std::lock_guard lock(mutex_);
  ++resumed_sessions_;
}

SimRequest SimExchange::last_request() {
  std::lock_guard lock(mutex_);
  return last_request_;
}

json SimExchange::market_records() {
  std::lock_guard lock(mutex_);
  return markets_.records;
}

// Uses find, not the index operator, so asking for an unknown token returns an empty book without
// creating the token.
Book SimExchange::book(const std::string& token_id) {
  std::lock_guard lock(mutex_);
  auto it = markets_.tokens.find(token_id);
  return it == markets_.tokens.end() ? Book{} : it->second.book;
}

Wallet SimExchange::wallet(const std::string& address) {
  std::lock_guard lock(mutex_);
  return wallet_locked(address);
}

std::vector<std::string> SimExchange::token_ids() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, t] : markets_.tokens) ids.push_back(id);
  return ids;
}

}  // namespace corvantis::sim
