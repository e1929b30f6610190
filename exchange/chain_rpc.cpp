#include "exchange/chain_rpc.hpp"
#include "exchange/fill_logs.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "exchange/abi_calls.hpp"
#include "exchange/fill_logs.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/text_util.hpp"
#include "exchange/transfer_logs.hpp"

namespace corvantis {

using json = nlohmann::ordered_json;

std::string batch_request_body(const std::vector<RpcCall>& calls) {
  json body = json::array();
  // Ids start at 1, so read_batch_results() can put answer id n in slot n - 1 whatever order the
  // server answers in.
  for (std::size_t i = 0; i < calls.size(); ++i)
    body.push_back({{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", calls[i].method}, {"params", calls[i].params}});
  return body.dump();
}

std::vector<json> read_batch_results(std::string_view body, std::size_t calls) {
  json doc;
  try {
    doc = parse_json_bounded(body);
  } catch (const std::exception&) {
    throw RpcAnswerError("answer is not JSON");
  }
  auto error_text = [](const json& e) {
    return "RPC error: " + first_code_points(visible_text(e.is_object() ? e.value("message", e.dump()) : e.dump()), 120);
  };
  // An error for the whole batch comes back as one object.
  if (doc.is_object() && doc.contains("error")) throw RpcAnswerError(error_text(doc["error"]));
  if (!doc.is_array() || doc.size() != calls) throw RpcAnswerError("answer is not a batch of " + std::to_string(calls));
  std::vector<std::optional<json>> results(calls);
  for (json& item : doc) {
    if (!item.is_object() || item.value("jsonrpc", json()) != json("2.0")) throw RpcAnswerError("answer item is not JSON-RPC 2.0");
    const json id = item.value("id", json());
    // The range is checked before the subtraction below, where id 0 would wrap to a huge index.
    // The parser stores non-negative integers as unsigned, so "1" as text, 1.5 or -1 is refused
    // too.
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() < 1 || id.get<std::uint64_t>() > calls)
      throw RpcAnswerError("answer item has no id of the batch");
    std::optional<json>& slot = results[id.get<std::uint64_t>() - 1];
    if (slot) throw RpcAnswerError("answer item repeats an id");
    if (item.contains("error")) throw RpcAnswerError(error_text(item["error"]));
    auto result = item.find("result");
    if (result == item.end()) throw RpcAnswerError("answer item has no result");
    slot = std::move(*result);
  }
  std::vector<json> out;
  // Each slot is filled by now: the array has exactly `calls` items and their ids are distinct and
  // within 1..calls. Dropping one of those checks could leave an empty optional to dereference.
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

std::vector<std::string> read_batch_answer(std::string_view body, std::size_t calls) {
  std::vector<std::string> out;
  for (const json& result : read_batch_results(body, calls)) {
    if (!result.is_string()) throw RpcAnswerError("answer item has no result");
    const std::string& text = result.get_ref<const std::string&>();
    // A bare "0x", which eth_call gives for an address without code, is refused by the length
    // test. Odd lengths pass, because quantities such as "0x1f4" have no leading zero.
    if (text.size() < 3 || !text.starts_with("0x") || text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
      throw RpcAnswerError("result is not hex text");
    out.push_back(text);
  }
  return out;
}

ChainRpc::ChainRpc(ChainSettings settings, std::optional<ProxyMap> proxies, SecondsClock clock)
    : settings_(std::move(settings)), proxies_(std::move(proxies)), clock_(std::move(clock)) {}

void ChainRpc::set_failure_sink(FailureSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

// Starts or lengthens the pause before the next request. From 0 the clamp gives 5 s, then 10, 20,
// 40 and so on up to 300. A `back_off` from the server replaces the wait this time, but the
// doubling still advances, so the next failure without one waits longer. The sink runs with mutex_
// held and must not call back into methods that lock it.
void ChainRpc::fail(const std::string& cause, const std::string& detail, std::optional<double> back_off) {
  back_off_ = std::clamp(back_off_ * 2, 5.0, 300.0);
  blocked_until_ = clock_() + back_off.value_or(back_off_);
  if (sink_) sink_(cause, first_code_points(mask_url_credentials(detail), 160));
}

std::optional<std::vector<std::string>> ChainRpc::batch(const std::vector<RpcCall>& calls) {
  std::lock_guard lock(mutex_);
  std::optional<std::string> body = exchange_locked(calls);
  if (!body) return std::nullopt;
  try {
    std::vector<std::string> results = read_batch_answer(*body, calls.size());
    back_off_ = 0;
    return results;
  } catch (const RpcAnswerError& e) {
    fail("链上读取应答无效", e.what(), std::nullopt);
    return std::nullopt;
  }
}

std::optional<std::vector<json>> ChainRpc::batch_results_locked(const std::vector<RpcCall>& calls,
                                                               const std::function<bool(const std::string&)>& expected,
                                                               bool* refused) {
  std::optional<std::string> body = exchange_locked(calls);
  if (!body) return std::nullopt;
  try {
    std::vector<json> results = read_batch_results(*body, calls.size());
    back_off_ = 0;
    return results;
  } catch (const RpcAnswerError& e) {
    // A refusal the caller knows what to do with (a range too large, a tag the node lacks) is
    // no failure.
    if (expected && refused && expected(e.what())) {
      *refused = true;
      // No fail() here means no back-off, so finalized_block() and transfer_events() can send
      // their next request at once.
      return std::nullopt;
    }
    fail("链上读取应答无效", e.what(), std::nullopt);
    return std::nullopt;
  }
}

std::optional<std::string> ChainRpc::exchange_locked(const std::vector<RpcCall>& calls) {
  // Neither an empty list nor a running back-off is told to the sink, so an empty result need not
  // mean a new failure.
  if (calls.empty() || clock_() < blocked_until_) return std::nullopt;
  HttpRequest request;
  request.method = "POST";
  request.url = settings_.rpc_url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = batch_request_body(calls);
  request.connect_timeout_s = kRpcTimeoutSeconds;
  request.read_timeout_s = kRpcTimeoutSeconds;
  request.total_timeout_s = kRpcTimeoutSeconds;
  request.max_body_bytes = kMaxRpcAnswerBytes;
  request.proxy = route_of(proxies_);
  HttpResponse response;
  try {
    // A connection of its own for each read, or the one a pass holds: one kept between passes
    // would cost each account about 70 KB of memory for a read every 30 s. Its TLS session is
    // kept instead (a few KB), so the next connection skips most of the handshake.
    response = held_ ? held_->send(request) : send_once(request, &sessions_);
  } catch (const HttpError& e) {
    fail("链上读取网络错误", e.what(), std::nullopt);
    return std::nullopt;
  }
  if (response.status == 429 || response.status >= 300) {
    std::optional<double> wait;
    if (auto after = response.header("retry-after")) wait = retry_after_seconds(*after, clock_());
    // A Retry-After of 0 becomes 1 s, and a very long one is cut to the limit. Without the header
    // `wait` stays empty and fail() uses its own doubling pause.
    if (wait) wait = std::clamp(*wait, 1.0, kLongestRetryAfterSeconds);
    fail("链上读取 HTTP " + std::to_string(response.status), visible_text(response.body), wait);
    return std::nullopt;
  }
  return std::move(response.body);
}

std::optional<std::uint64_t> ChainRpc::chain_id() {
  auto r = batch({{"eth_chainId"}});
  if (!r) return std::nullopt;
  try {
    return read_quantity((*r)[0]);
  } catch (const std::invalid_argument&) {
    // batch() has released mutex_ by now; fail() changes the back-off state, so the lock is taken
    // again.
    std::lock_guard lock(mutex_);
    fail("链上读取应答无效", "chain id is not a quantity", std::nullopt);
    return std::nullopt;
  }
}

namespace {

// Returns `v` as an RPC quantity, hexadecimal without leading zeros: 255 gives "0xff" and 0 gives
// "0x0".
std::string quantity_text(std::uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

void ChainRpc::hold_connection() {
  std::lock_guard lock(mutex_);
  // Holds are not counted: a second call keeps the connection already held, and one release drops
  // it, so nested scopes would lose it early.
  if (!held_) held_ = std::make_unique<KeptConnection>(&sessions_);
}

void ChainRpc::release_connection() {
  std::lock_guard lock(mutex_);
  held_.reset();
}

namespace {

// The calls that read `wallet`'s USDT and (with the outcome-token contract set) its shares of
// each of `tokens` at block `at`. Raises std::invalid_argument for a wallet or token id that is
// not valid.
std::vector<RpcCall> balance_calls(const ChainSettings& settings, const std::string& wallet,
                                   const std::vector<std::string>& tokens, const std::string& at) {
  auto call = [&](const std::string& to, const std::string& data) {
    return RpcCall{"eth_call", json::array({json{{"to", to}, {"data", data}}, at})};
  };
  // USDT comes first and the shares follow in the order of `tokens`; balances_of() finds each
  // result by that position, so both must change together.
  std::vector<RpcCall> calls = {call(settings.usdt_contract, erc20_balance_of(wallet))};
  if (!settings.outcome_token_contract.empty())
    for (const std::string& token : tokens) calls.push_back(call(settings.outcome_token_contract, erc1155_balance_of(wallet, token)));
  return calls;
}

// Returns the balances that the results of balance_calls (from `first` on) say. Raises
// std::invalid_argument for a result that is not a 32-byte word.
ChainBalances balances_of(const ChainSettings& settings, const std::vector<std::string>& tokens,
                          const std::vector<std::string>& results, std::size_t first, std::uint64_t block) {
  ChainBalances out;
  out.block = block;
  out.usdt = read_abi_word(results.at(first));
  if (!settings.outcome_token_contract.empty())
    for (std::size_t i = 0; i < tokens.size(); ++i) out.shares[tokens[i]] = read_abi_word(results.at(first + 1 + i));
  return out;
}

}  // namespace

std::optional<ChainBalances> ChainRpc::balances(const std::string& wallet, const std::vector<std::string>& tokens,
                                                std::optional<std::uint64_t> block) {
  std::vector<RpcCall> calls = {{"eth_blockNumber"}};
  for (RpcCall& call : balance_calls(settings_, wallet, tokens, block ? quantity_text(*block) : std::string("latest")))
    calls.push_back(std::move(call));
  auto r = batch(calls);
  if (!r) return std::nullopt;
  try {
    // Result 0 is the block number, so balances start at 1: for two tokens, 1 is USDT and 2 and 3
    // are the shares. With `block` given, result 0 is not read and the given number is reported.
    return balances_of(settings_, tokens, *r, 1, block ? *block : read_quantity((*r)[0]));
  } catch (const std::invalid_argument& e) {
    std::lock_guard lock(mutex_);
    fail("链上读取应答无效", e.what(), std::nullopt);
    return std::nullopt;
  }
}

BlockStamp read_block_stamp(const json& block) {
  // The string checks come before get<std::string>(), whose type error is not the
  // std::invalid_argument that stamp_of_locked() catches. A null block, which nodes give for one
  // they do not know, fails the first test.
  if (!block.is_object() || !block.contains("number") || !block.contains("timestamp") || !block["number"].is_string() ||
      !block["timestamp"].is_string())
    throw std::invalid_argument("a block without its number and time");
  return BlockStamp{read_quantity(block["number"].get<std::string>()), read_quantity(block["timestamp"].get<std::string>())};
}

std::optional<BlockStamp> ChainRpc::stamp_of_locked(const json& block) {
  try {
    return read_block_stamp(block);
  } catch (const std::invalid_argument& e) {
    fail("链上读取应答无效", e.what(), std::nullopt);
    return std::nullopt;
  }
}

std::optional<std::map<std::uint64_t, std::uint64_t>> ChainRpc::block_times(const std::vector<std::uint64_t>& blocks) {
  std::lock_guard lock(mutex_);
  std::map<std::uint64_t, std::uint64_t> out;
  constexpr std::size_t kPerBatch = 50;
  // 120 blocks go out as 50, 50 and 20. A failure in a later batch drops the times already read,
  // and an empty list gives an empty map without a request.
  for (std::size_t begin = 0; begin < blocks.size(); begin += kPerBatch) {
    std::vector<RpcCall> calls;
    for (std::size_t i = begin; i < blocks.size() && i < begin + kPerBatch; ++i)
      calls.push_back({"eth_getBlockByNumber", json::array({quantity_text(blocks[i]), false})});
    auto r = batch_results_locked(calls, {}, nullptr);
    if (!r) return std::nullopt;
    for (std::size_t i = 0; i < r->size(); ++i) {
      const std::optional<BlockStamp> stamp = stamp_of_locked((*r)[i]);
      if (!stamp) return std::nullopt;
      if (stamp->number != blocks[begin + i]) {
        fail("链上读取应答无效", "a block other than the one asked for", std::nullopt);
        return std::nullopt;
      }
      out[stamp->number] = stamp->time;
    }
  }
  return out;
}

std::optional<BlockStamp> ChainRpc::finalized_block(std::uint64_t confirmations) {
  std::lock_guard lock(mutex_);
  auto stamp_of = [&](const json& block) { return stamp_of_locked(block); };
  // Of the errors, only those with one of these phrases lead to the fallback below; another goes
  // through fail() and ends the read. The text is lowered first so that the node's capitals do not
  // matter.
  auto lacks_tag = [](const std::string& text) {
    const std::string t = lower(text);
    return t.find("finalized") != std::string::npos || t.find("block tag") != std::string::npos ||
           t.find("unknown block") != std::string::npos;
  };
  bool refused = false;
  auto r = batch_results_locked({{"eth_getBlockByNumber", json::array({"finalized", false})}}, lacks_tag, &refused);
  if (r && !(*r)[0].is_null()) return stamp_of((*r)[0]);
  if (!r && !refused) return std::nullopt;
  // A node without the "finalized" tag: the latest block less the confirmations.
  auto latest = batch_results_locked({{"eth_getBlockByNumber", json::array({"latest", false})}}, {}, nullptr);
  if (!latest) return std::nullopt;
  const std::optional<BlockStamp> head = stamp_of((*latest)[0]);
  if (!head) return std::nullopt;
  // Keeps the unsigned subtraction below from wrapping on a chain shorter than the confirmations.
  // With head 1000 and 15 confirmations, block 985 is fetched for its time.
  if (head->number < confirmations) return BlockStamp{0, 0};
  auto settled = batch_results_locked({{"eth_getBlockByNumber", json::array({quantity_text(head->number - confirmations), false})}},
                                      {}, nullptr);
  if (!settled) return std::nullopt;
  return stamp_of((*settled)[0]);
}

std::optional<BlockStamp> ChainRpc::latest_block() {
  std::lock_guard lock(mutex_);
  auto latest = batch_results_locked({{"eth_getBlockByNumber", json::array({"latest", false})}}, {}, nullptr);
  if (!latest) return std::nullopt;
  return stamp_of_locked((*latest)[0]);
}

std::optional<TransferRead> ChainRpc::transfer_events(const std::string& wallet, std::uint64_t from, std::uint64_t to,
                                                      LogRangePlanner& plan, int most_batches,
                                                      const std::vector<std::string>* balance_tokens) {
  std::lock_guard lock(mutex_);
  TransferRead read;
  bool answered = false;
  // A transfer to itself is found by both filters; each leg of a batch is a transfer of its own.
  std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>> seen;
  std::set<std::pair<std::string, std::uint64_t>> seen_fills;
  const bool with_fills = !settings_.exchange_contract.empty();
  for (std::uint64_t at = from; at <= to && most_batches > 0; --most_batches) {
    const std::uint64_t end = plan.range_end(at, to);
    bool too_large = false;
    std::vector<RpcCall> calls = transfer_log_calls(settings_, wallet, at, end);
    const std::size_t transfer_calls = calls.size();
    if (with_fills) calls.push_back(fill_log_call(settings_.exchange_contract, wallet, at, end));
    const std::size_t log_calls = calls.size();
    // The balances at the last block ride with the range that ends there.
    const bool with_balances = balance_tokens && end == to;
    if (with_balances)
      for (RpcCall& call : balance_calls(settings_, wallet, *balance_tokens, quantity_text(to))) calls.push_back(std::move(call));
    auto results = batch_results_locked(calls, says_range_too_large, &too_large);
    if (!results && too_large && plan.span() > 1) {
      plan.too_large();
      continue;
    }
    if (!results) {
      if (too_large) fail("链上读取应答无效", "the node refuses the transfers of a single block", std::nullopt);
      break;  // what was read so far stands
    }
    std::vector<TransferEvent> range;
    std::vector<FillEvent> range_fills;
    try {
      for (std::size_t i = 0; i < transfer_calls; ++i)
        for (TransferEvent& e : read_transfer_logs((*results)[i], settings_, at, end)) range.push_back(std::move(e));
      if (with_fills) range_fills = read_fill_logs((*results)[transfer_calls], settings_.exchange_contract, at, end);
      if (with_balances) {
        std::vector<std::string> words;
        for (std::size_t i = log_calls; i < results->size(); ++i)
          words.push_back((*results)[i].is_string() ? (*results)[i].get<std::string>() : std::string());
        read.balances = balances_of(settings_, *balance_tokens, words, 0, to);
      }
    } catch (const std::exception& e) {  // RpcAnswerError, or a balance that is not a word
      fail("链上读取应答无效", e.what(), std::nullopt);
      break;  // nothing of an answer that cannot be trusted is kept
    }
    for (TransferEvent& e : range)
      if (seen.emplace(e.tx_hash, e.log_index, e.batch_position).second) read.events.push_back(std::move(e));
    for (FillEvent& f : range_fills)
      if (seen_fills.emplace(f.tx_hash, f.log_index).second) read.fills.push_back(std::move(f));
    plan.answered();
    answered = true;
    read.read_to = end;
    if (end == to) break;
    at = end + 1;
  }
  if (!answered) return std::nullopt;
  std::sort(read.events.begin(), read.events.end(), [](const TransferEvent& a, const TransferEvent& b) {
    return std::tie(a.block, a.log_index, a.batch_position) < std::tie(b.block, b.log_index, b.batch_position);
  });
  std::sort(read.fills.begin(), read.fills.end(), [](const FillEvent& a, const FillEvent& b) {
    return std::tie(a.block, a.log_index) < std::tie(b.block, b.log_index);
  });
  return read;
}

}  // namespace corvantis
