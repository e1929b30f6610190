#include "exchange/chain_rpc.hpp"

#include <algorithm>

#include "exchange/abi_calls.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

using json = nlohmann::ordered_json;

std::string batch_request_body(const std::vector<RpcCall>& calls) {
  json body = json::array();
  for (std::size_t i = 0; i < calls.size(); ++i)
    body.push_back({{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", calls[i].method}, {"params", calls[i].params}});
  return body.dump();
}

std::vector<std::string> read_batch_answer(std::string_view body, std::size_t calls) {
  json doc;
  try {
    doc = parse_json_bounded(body);
  } catch (const std::exception&) {
    throw RpcAnswerError("answer is not JSON");
  }
  // An error for the whole batch comes back as one object.
  if (doc.is_object() && doc.contains("error")) {
    const json& e = doc["error"];
    throw RpcAnswerError("RPC error: " + first_code_points(visible_text(e.is_object() ? e.value("message", e.dump()) : e.dump()), 120));
  }
  if (!doc.is_array() || doc.size() != calls) throw RpcAnswerError("answer is not a batch of " + std::to_string(calls));
  std::vector<std::optional<std::string>> results(calls);
  for (const json& item : doc) {
    if (!item.is_object() || item.value("jsonrpc", json()) != json("2.0")) throw RpcAnswerError("answer item is not JSON-RPC 2.0");
    const json id = item.value("id", json());
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() < 1 || id.get<std::uint64_t>() > calls)
      throw RpcAnswerError("answer item has no id of the batch");
    std::optional<std::string>& slot = results[id.get<std::uint64_t>() - 1];
    if (slot) throw RpcAnswerError("answer item repeats an id");
    if (item.contains("error")) {
      const json& e = item["error"];
      throw RpcAnswerError("RPC error: " +
                           first_code_points(visible_text(e.is_object() ? e.value("message", e.dump()) : e.dump()), 120));
    }
    const json result = item.value("result", json());
    if (!result.is_string()) throw RpcAnswerError("answer item has no result");
    const std::string text = result.get<std::string>();
    if (text.size() < 3 || !text.starts_with("0x") || text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
      throw RpcAnswerError("result is not hex text");
    slot = text;
  }
  std::vector<std::string> out;
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

ChainRpc::ChainRpc(ChainSettings settings, std::optional<ProxyMap> proxies, SecondsClock clock)
    : settings_(std::move(settings)), proxies_(std::move(proxies)), clock_(std::move(clock)) {}

void ChainRpc::set_failure_sink(FailureSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void ChainRpc::fail(const std::string& cause, const std::string& detail, std::optional<double> back_off) {
  back_off_ = std::clamp(back_off_ * 2, 5.0, 300.0);
  blocked_until_ = clock_() + back_off.value_or(back_off_);
  if (sink_) sink_(cause, first_code_points(mask_url_credentials(detail), 160));
}

std::optional<std::vector<std::string>> ChainRpc::batch(const std::vector<RpcCall>& calls) {
  std::lock_guard lock(mutex_);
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
    // A connection of its own for each read: a kept one would cost each account about 70 KB
    // of memory for a read every 30 s.
    response = send_once(request);
  } catch (const HttpError& e) {
    fail("链上读取网络错误", e.what(), std::nullopt);
    return std::nullopt;
  }
  if (response.status == 429 || response.status >= 300) {
    std::optional<double> wait;
    if (auto after = response.header("retry-after")) wait = retry_after_seconds(*after, clock_());
    if (wait) wait = std::clamp(*wait, 1.0, kLongestRetryAfterSeconds);
    fail("链上读取 HTTP " + std::to_string(response.status), visible_text(response.body), wait);
    return std::nullopt;
  }
  try {
    std::vector<std::string> results = read_batch_answer(response.body, calls.size());
    back_off_ = 0;
    return results;
  } catch (const RpcAnswerError& e) {
    fail("链上读取应答无效", e.what(), std::nullopt);
    return std::nullopt;
  }
}

std::optional<std::uint64_t> ChainRpc::chain_id() {
  auto r = batch({{"eth_chainId"}});
  if (!r) return std::nullopt;
  try {
    return read_quantity((*r)[0]);
  } catch (const std::invalid_argument&) {
    std::lock_guard lock(mutex_);
    fail("链上读取应答无效", "chain id is not a quantity", std::nullopt);
    return std::nullopt;
  }
}

std::optional<ChainBalances> ChainRpc::balances(const std::string& wallet, const std::vector<std::string>& tokens) {
  auto call = [](const std::string& to, const std::string& data) {
    return RpcCall{"eth_call", json::array({json{{"to", to}, {"data", data}}, "latest"})};
  };
  std::vector<RpcCall> calls = {{"eth_blockNumber"}, call(settings_.usdt_contract, erc20_balance_of(wallet))};
  const bool shares = !settings_.outcome_token_contract.empty();
  if (shares)
    for (const std::string& token : tokens) calls.push_back(call(settings_.outcome_token_contract, erc1155_balance_of(wallet, token)));
  auto r = batch(calls);
  if (!r) return std::nullopt;
  try {
    ChainBalances out;
    out.block = read_quantity((*r)[0]);
    out.usdt = read_abi_word((*r)[1]);
    if (shares)
      for (std::size_t i = 0; i < tokens.size(); ++i) out.shares[tokens[i]] = read_abi_word((*r)[2 + i]);
    return out;
  } catch (const std::invalid_argument& e) {
    std::lock_guard lock(mutex_);
    fail("链上读取应答无效", e.what(), std::nullopt);
    return std::nullopt;
  }
}

}  // namespace corvantis
