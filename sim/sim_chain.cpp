// The chain the simulated exchange settles on, as JSON-RPC at /rpc: the chain id, a block
// number that grows with every tick (each block dated by the clock when it was made; finalized
// two blocks later), balanceOf of the USDT and outcome-token contracts from the wallets as the
// chain shows them (fills settle some blocks late when asked to), and the logs of every
// settlement (eth_getLogs): its transfers and the exchange contract's OrderFilled event.
#include <algorithm>
#include <set>
#include <cstdio>
#include <cstring>

#include "exchange/bytes.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/keccak.hpp"
#include "exchange/text_util.hpp"
#include "sim/abi_word.hpp"
#include "sim/sim_exchange.hpp"

namespace corvantis::sim {

using json = nlohmann::ordered_json;

namespace {

std::string lower(const std::string& s) { return corvantis::lower(s); }
std::string word(const BigInt& value) { return abi_word(value); }

// Writes the short hex form JSON-RPC uses for numbers, without leading zeros: 26 is "0x1a" and 0
// is "0x0".
std::string quantity(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// Reads hex digits in either case. Callers cut the "0x" off first, since the 'x' would throw.
BigInt hex_value(const std::string& hex) {
  BigInt v = 0;
  for (char c : hex) {
    const char* digits = "0123456789abcdef";
    const char* at = std::strchr(digits, std::tolower(static_cast<unsigned char>(c)));
    // strchr also finds the terminating zero of the digit list, so a zero character needs its own
    // test.
    if (!at || !c) throw std::invalid_argument("not hex");
    v = v * 16 + static_cast<int>(at - digits);
  }
  return v;
}

// The address the exchange's fees go to; the other side of a deposit or a withdrawal.
const std::string kFeeAddress = "0x00000000000000000000000000000000000fee00";
const std::string kOutside = "0x0000000000000000000000000000000000c0ffee";

// The events' first topics: keccak-256 of their signatures.
const std::string kTransfer = "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef";
const std::string kTransferSingle = "0xc3d58168c5ae7397731d063d5bbf3d657854427343f4c083240f7aacaa2d0f62";
const std::string kTransferBatch = "0x4a39dc06d4c0dbc64b70af90fd698a233a518aa5d07e595d983b8c0526c8f7fb";
const std::string kOrderFilled = "0xd0a08e8c493f9c94f29311604c9de1b4e8c8d4c06bd0c789af57f2d65bfec0f6";

// Pads a 20-byte address to a 32-byte topic: 24 zeros and 40 digits. Lower case throughout, so
// topics can be compared as plain text.
std::string topic_of_address(const std::string& address) { return "0x" + std::string(24, '0') + lower(address).substr(2); }


// A successful answer with a null result, which tells the client that a block does not exist yet,
// as opposed to a failed call.
json result_null(const json& id) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", nullptr}}; }

json rpc_error(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

}  // namespace

void SimExchange::chain_fill_locked(const std::string& wallet_key, const std::string& token_id, const std::string& order_hash,
                                    bool buy, const BigInt& usdt_filled, const BigInt& shares_filled, const BigInt& fee) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double lag_s = std::max(0.0, faults_.settle_after_s);
  if (faults_.late_settle_rate > 0 && unit(rng_) < faults_.late_settle_rate) lag_s = std::max(lag_s, faults_.late_settle_s);
  const std::uint64_t due_block = block_ + static_cast<std::uint64_t>(std::max(0, faults_.chain_lag_blocks));
  // A fill matched against two resting orders may settle in two transactions: each moves its
  // part and holds its own event of the order.
  const bool split = faults_.split_fill_rate > 0 && shares_filled > 1 && unit(rng_) < faults_.split_fill_rate;
  const BigInt usdt_parts[2] = {split ? BigInt(usdt_filled / 2) : usdt_filled, split ? BigInt(usdt_filled - usdt_filled / 2) : BigInt(0)};
  const BigInt share_parts[2] = {split ? BigInt(shares_filled / 2) : shares_filled,
                                 split ? BigInt(shares_filled - shares_filled / 2) : BigInt(0)};
  const BigInt fee_parts[2] = {split ? BigInt(fee / 2) : fee, split ? BigInt(fee - fee / 2) : BigInt(0)};
  for (int part = 0; part < (split ? 2 : 1); ++part) {
    ChainMove m;
    m.due_block = due_block + static_cast<std::uint64_t>(part);
    m.due_time = chain_clock_() + lag_s;
    m.wallet_key = lower(wallet_key);
    m.token_id = token_id;
    m.counterparty = lower(options_.exchange_contract);
    m.order_hash = order_hash;
    m.buy = buy;
    m.usdt_filled = usdt_parts[part];
    m.shares_filled = share_parts[part];
    m.fee = fee_parts[part];
    // The fee is taken from what the order receives.
    m.shares = buy ? BigInt(m.shares_filled - m.fee) : BigInt(-m.shares_filled);
    m.usdt = buy ? BigInt(-m.usdt_filled) : BigInt(m.usdt_filled - m.fee);
    chain_moves_.push_back(std::move(m));
  }
  settle_chain_locked();
}

void SimExchange::chain_outside_locked(const std::string& wallet_key, const std::string& token_id, const BigInt& shares,
                                       const BigInt& usdt) {
  ChainMove m;
  m.due_block = block_;
  m.due_time = chain_clock_();
  m.wallet_key = lower(wallet_key);
  m.token_id = token_id;
  m.shares = token_id.empty() ? BigInt(0) : shares;
  m.usdt = usdt;
  m.counterparty = kOutside;
  // Due now: it goes into the chain with this block whatever the lag of the exchange's fills.
  chain_moves_.push_front(std::move(m));
  settle_chain_locked();
}

double SimExchange::block_time_locked(std::uint64_t block) const {
  auto at = block_times_.find(block);
  if (at != block_times_.end()) return at->second;
  // Older than the blocks kept: three seconds a block before the oldest.
  const auto& [oldest, time] = *block_times_.begin();
  // An estimate for dropped blocks: if the oldest kept is block 100 at time 5000, block 90 gets
  // 4970. The comparison keeps the unsigned subtraction from wrapping.
  return time - 3.0 * static_cast<double>(oldest > block ? oldest - block : 0);
}

void SimExchange::settle_chain_locked() {
  const double now = chain_clock_();
  // A wallet's moves of one token settle in the order they were made: one that is not due (a
  // late settlement) holds back those after it, as shares cannot be sold before they arrive;
  // other wallets' and other tokens' moves go on.
  std::set<std::pair<std::string, std::string>> held_back;
  for (auto it = chain_moves_.begin(); it != chain_moves_.end();) {
    const auto key = std::pair(it->wallet_key, it->token_id);
    if (held_back.contains(key) || it->due_block > block_ || it->due_time > now) {
      held_back.insert(key);
      ++it;
      continue;
    }
    write_move_locked(*it);
    it = chain_moves_.erase(it);
  }
}

void SimExchange::write_move_locked(const ChainMove& m) {
  Wallet& w = wallets_[m.wallet_key];
  w.chain_usdt += m.usdt;
  if (!m.token_id.empty()) w.chain_positions[m.token_id] += m.shares;
  // One transaction per move, in the newest block: its USDT transfer, the exchange's fee, its
  // outcome-token transfer and, for a fill, the order's OrderFilled event.
  char hash[67];
  std::snprintf(hash, sizeof hash, "0x%064llx", static_cast<unsigned long long>(next_tx_++));
  const std::uint64_t block = block_;
  const std::string wallet = topic_of_address(m.wallet_key), other = topic_of_address(m.counterparty);
  auto log = [&](const std::string& address, json topics, const std::string& data) {
    chain_logs_.push_back({{"address", lower(address)}, {"topics", std::move(topics)}, {"data", data},
                           {"blockNumber", quantity(block)}, {"transactionHash", hash},
                           {"logIndex", quantity(next_log_++)}, {"removed", false}});
    if (chain_logs_.size() > kLogsKept) chain_logs_.pop_front();
  };
  auto moved = [&](const std::string& token, const BigInt& amount) {
    if (amount == 0) return;
    chain_deltas_.push_back({block, m.wallet_key, token, amount});
    if (chain_deltas_.size() > kLogsKept) chain_deltas_.pop_front();
  };
  auto magnitude = [](const BigInt& v) { return v < 0 ? BigInt(-v) : v; };
  const bool batch = faults_.transfer_batch;
  // The outcome-token transfer from `from` to `to`: a TransferSingle, or a TransferBatch of the
  // amount in two legs of the token (as two resting orders may give it) when it can be split.
  auto token_transfer = [&](const std::string& from, const std::string& to, const BigInt& amount) {
    if (options_.outcome_token_contract.empty() || amount == 0) return;
    const BigInt id(m.token_id);
    if (!batch) {
      log(options_.outcome_token_contract, json::array({kTransferSingle, other, from, to}), word(id) + word(amount).substr(2));
      return;
    }
    std::vector<BigInt> legs = amount > 1 ? std::vector<BigInt>{amount / 2, amount - amount / 2} : std::vector<BigInt>{amount};
    std::string data = word(64) + word(64 + 32 * (1 + legs.size())).substr(2) + word(legs.size()).substr(2);
    for (std::size_t i = 0; i < legs.size(); ++i) data += word(id).substr(2);
    data += word(legs.size()).substr(2);
    for (const BigInt& leg : legs) data += word(leg).substr(2);
    log(options_.outcome_token_contract, json::array({kTransferBatch, other, from, to}), data);
  };
  const std::string fee_to = topic_of_address(kFeeAddress);
  if (m.usdt != 0)
    log(options_.usdt_contract, json::array({kTransfer, m.usdt < 0 ? wallet : other, m.usdt < 0 ? other : wallet}), word(magnitude(m.usdt)));
  if (!m.order_hash.empty() && !m.buy && m.fee != 0) log(options_.usdt_contract, json::array({kTransfer, other, fee_to}), word(m.fee));
  token_transfer(m.shares < 0 ? wallet : other, m.shares < 0 ? other : wallet, magnitude(m.shares));
  if (!m.order_hash.empty() && m.buy && m.fee != 0) token_transfer(other, fee_to, m.fee);
  moved("", m.usdt);
  if (!m.token_id.empty()) moved(m.token_id, m.shares);
  if (m.order_hash.empty()) return;
  // The taker order's own record: its maker (the wallet), the exchange contract as its taker,
  // what it gave and what it got, and the fee taken from what it got.
  const BigInt token(m.token_id);
  const std::string data = word(m.buy ? BigInt(0) : token) + word(m.buy ? token : BigInt(0)).substr(2) +
                           word(m.buy ? m.usdt_filled : m.shares_filled).substr(2) +
                           word(m.buy ? m.shares_filled : m.usdt_filled).substr(2) + word(m.fee).substr(2);
  log(options_.exchange_contract, json::array({kOrderFilled, m.order_hash, wallet, other}), data);
}

void SimExchange::chain_transfer(const std::string& wallet, const BigInt& usdt, const std::string& token_id, const BigInt& shares) {
  std::lock_guard lock(mutex_);
  Wallet& w = wallet_locked(wallet);
  w.usdt += usdt;
  if (!token_id.empty()) w.positions[token_id] += shares;
  chain_outside_locked(wallet, token_id, shares, usdt);
}

std::string SimExchange::trade_elsewhere(const std::string& wallet, const std::string& token_id, bool buy, const BigInt& shares,
                                         const BigInt& usdt) {
  std::lock_guard lock(mutex_);
  if (shares <= 0 || usdt <= 0) throw std::invalid_argument("a trade needs a positive amount of shares and of USDT");
  if (token_id.empty() || token_id.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("a trade needs a token id in decimal");
  Wallet& w = wallet_locked(wallet);
  if (buy && w.usdt < usdt) throw std::invalid_argument("the wallet does not hold the USDT");
  if (!buy && w.positions[token_id] < shares) throw std::invalid_argument("the wallet does not hold the shares");
  w.usdt += buy ? BigInt(-usdt) : usdt;
  w.positions[token_id] += buy ? shares : BigInt(-shares);
  // An order this exchange never saw placed: its hash is no digest of any order of the program.
  const std::string order_hash =
      to_hex_0x(keccak256("elsewhere:" + std::to_string(options_.seed) + ":" + std::to_string(next_elsewhere_++)));
  ChainMove m;
  m.due_block = block_;
  m.due_time = chain_clock_();
  m.wallet_key = lower(wallet);
  m.token_id = token_id;
  m.counterparty = lower(options_.exchange_contract);
  m.order_hash = order_hash;
  m.buy = buy;
  m.usdt_filled = usdt;
  m.shares_filled = shares;
  m.shares = buy ? shares : BigInt(-shares);
  m.usdt = buy ? BigInt(-usdt) : usdt;
  chain_moves_.push_front(std::move(m));
  settle_chain_locked();
  save_ledger_locked();
  return order_hash;
}

json SimExchange::rpc_call_locked(const json& call) {
  const json id = call.is_object() ? call.value("id", json()) : json();
  if (!call.is_object() || call.value("jsonrpc", json()) != json("2.0") || !call.contains("method") || !call["method"].is_string())
    return rpc_error(id, -32600, "invalid request");
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  if (faults_.rpc_error_rate > 0 && unit(rng_) < faults_.rpc_error_rate) {
    ++rejections_["injected_rpc_error"];
    return rpc_error(id, -32005, "limit exceeded");
  }
  const std::string method = call["method"].get<std::string>();
  const json params = call.value("params", json::array());
  auto result = [&](const std::string& value) { return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", value}}; };
  if (method == "eth_chainId") return result(quantity(faults_.rpc_chain_id));
  if (method == "eth_blockNumber") return result(quantity(block_));
  if (method == "eth_getBlockByNumber") {
    if (!params.is_array() || params.empty() || !params[0].is_string()) return rpc_error(id, -32602, "invalid params");
    const std::string tag = params[0].get<std::string>();
    std::uint64_t n = block_;
    if (tag == "finalized") n = finalized_locked();
    else if (tag != "latest") {
      try {
        n = static_cast<std::uint64_t>(hex_value(tag.substr(2)));
      } catch (const std::exception&) {
        return rpc_error(id, -32602, "invalid block number");
      }
      if (n > block_) return result_null(id);
    }
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"number", quantity(n)}, {"timestamp", quantity(static_cast<std::uint64_t>(block_time_locked(n) + faults_.clock_offset_s))}}}};
  }
  if (method == "eth_getLogs") {
    if (!params.is_array() || params.empty() || !params[0].is_object()) return rpc_error(id, -32602, "invalid params");
    const json& filter = params[0];
    std::uint64_t from = 0, to = 0;
    try {
      from = static_cast<std::uint64_t>(hex_value(filter.value("fromBlock", std::string("0x0")).substr(2)));
      to = static_cast<std::uint64_t>(hex_value(filter.value("toBlock", std::string("0x0")).substr(2)));
    } catch (const std::exception&) {
      return rpc_error(id, -32602, "invalid block range");
    }
    if (faults_.log_range_limit > 0 && to >= from && to - from + 1 > static_cast<std::uint64_t>(faults_.log_range_limit))
      return rpc_error(id, -32005, "block range too large: at most " + std::to_string(faults_.log_range_limit));
    json logs = logs_matching_locked(filter, from, to);
    if (faults_.log_result_limit > 0 && logs.size() > static_cast<std::size_t>(faults_.log_result_limit))
      return rpc_error(id, -32005, "query returned more than " + std::to_string(faults_.log_result_limit) + " results");
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", logs}};
  }
  if (method != "eth_call") return rpc_error(id, -32601, "the method " + method + " does not exist");
  if (!params.is_array() || params.empty() || !params[0].is_object() || !params[0].contains("to") || !params[0].contains("data"))
    return rpc_error(id, -32602, "invalid params");
  const std::string to = lower(params[0]["to"].is_string() ? params[0]["to"].get<std::string>() : "");
  const std::string data = lower(params[0]["data"].is_string() ? params[0]["data"].get<std::string>() : "");
  // The block read at: the newest, "finalized", or a number; a balance then is the balance now
  // less what the transfers of later blocks moved.
  std::uint64_t at = block_;
  if (params.size() > 1 && params[1].is_string() && params[1] != "latest") {
    if (params[1] == "finalized") at = finalized_locked();
    else {
      try {
        at = static_cast<std::uint64_t>(hex_value(params[1].get<std::string>().substr(2)));
      } catch (const std::exception&) {
        return rpc_error(id, -32602, "invalid block number");
      }
      if (at > block_) return rpc_error(id, -32000, "header not found");
    }
  }
  auto moved_since = [&](const std::string& holder, const std::string& token) {
    BigInt moved = 0;
    for (auto d = chain_deltas_.rbegin(); d != chain_deltas_.rend() && d->block > at; ++d)
      if (d->wallet == holder && d->token_id == token) moved += d->amount;
    return moved;
  };
  try {
    if (to == lower(options_.usdt_contract) && data.size() == 2 + 8 + 64 && data.starts_with("0x70a08231")) {
      const std::string holder = "0x" + data.substr(10 + 24, 40);
      auto w = wallets_.find(holder);
      const BigInt start = BigInt(std::llround(options_.start_balance_usdt * 1e6)) * BigInt("1000000000000");
      return result(word((w == wallets_.end() ? start : w->second.chain_usdt) - moved_since(holder, "")));
    }
    if (to == lower(options_.outcome_token_contract) && data.size() == 2 + 8 + 128 && data.starts_with("0x00fdd58e")) {
      const std::string holder = "0x" + data.substr(10 + 24, 40);
      const std::string token = hex_value(data.substr(10 + 64)).str();
      auto w = wallets_.find(holder);
      if (w == wallets_.end()) return result(word(0));
      auto held = w->second.chain_positions.find(token);
      const BigInt now = held == w->second.chain_positions.end() ? BigInt(0) : held->second;
      return result(word(now - moved_since(holder, token)));
    }
    if (auto approval = approval_call_locked(to, data)) return result(*approval);
  } catch (const std::exception&) {
    // falls through to the revert below
  }
  return rpc_error(id, 3, "execution reverted");
}

json SimExchange::logs_matching_locked(const json& filter, std::uint64_t from, std::uint64_t to) const {
  json out = json::array();
  const std::string address = lower(filter.value("address", std::string()));
  const json topics = filter.value("topics", json::array());
  for (const json& log : chain_logs_) {
    const std::uint64_t block = static_cast<std::uint64_t>(hex_value(log["blockNumber"].get<std::string>().substr(2)));
    if (block < from || block > to || (!address.empty() && log["address"] != address)) continue;
    if (!faults_.fill_events && log["topics"][0] == kOrderFilled) continue;  // a node that serves none
    bool match = topics.is_array();
    for (std::size_t i = 0; match && i < topics.size(); ++i) {
      const json& want = topics[i];
      if (want.is_null()) continue;
      if (i >= log["topics"].size()) match = false;
      else if (want.is_string()) match = lower(want.get<std::string>()) == log["topics"][i];
      else if (want.is_array()) match = std::any_of(want.begin(), want.end(), [&](const json& w) {
        return w.is_string() && lower(w.get<std::string>()) == log["topics"][i];
      });
    }
    if (match) out.push_back(log);
  }
  return out;
}

// Sets the chain side alone and writes no log, so the exchange's balance stays different. Reads at
// earlier blocks are worked out from the new value as well.
void SimExchange::set_chain_usdt(const std::string& wallet, const BigInt& usdt) {
  std::lock_guard lock(mutex_);
  wallet_locked(wallet).chain_usdt = usdt;
}

void SimExchange::set_chain_shares(const std::string& wallet, const std::string& token_id, const BigInt& shares) {
  std::lock_guard lock(mutex_);
  wallet_locked(wallet).chain_positions[token_id] = shares;
}

// Answers one HTTP request holding a single call or a batch. The caller holds the mutex.
SimResponse SimExchange::rpc_locked(const SimRequest& request) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Rejects the whole HTTP request, batch included, whereas rpc_error_rate is drawn for each call
  // separately.
  if (faults_.rpc_429_rate > 0 && unit(rng_) < faults_.rpc_429_rate) {
    ++rejections_["injected_rpc_429"];
    return {429, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32005,"message":"too many requests"}})", {{"Retry-After", "1"}}, false};
  }
  // Moves can fall due by time alone, between two blocks, so the chain is brought up to date
  // before it is read.
  settle_chain_locked();
  json body;
  try {
    body = json::parse(request.body);
  } catch (const std::exception&) {
    // Errors in the JSON-RPC layer travel with HTTP status 200; the error object in the body
    // carries them.
    return {200, rpc_error(nullptr, -32700, "parse error").dump(), {}, false};
  }
  if (!body.is_array()) return {200, rpc_call_locked(body).dump(), {}, false};
  // An empty batch or one of more than 1000 calls gets a single error object, not an array.
  if (body.empty() || body.size() > 1000) return {200, rpc_error(nullptr, -32600, "invalid batch").dump(), {}, false};
  json answers = json::array();
  // Answers keep the order of the calls, and one failing call does not stop those after it.
  for (const json& call : body) answers.push_back(rpc_call_locked(call));
  return {200, answers.dump(), {}, false};
}

}  // namespace corvantis::sim
