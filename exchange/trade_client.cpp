#include "exchange/trade_client.hpp"
#include "exchange/trace_bodies.hpp"

#include "exchange/json_reading.hpp"

#include <atomic>
#include <iostream>
#include <mutex>

#include "exchange/eth_address.hpp"
#include "exchange/exchange_settings.hpp"
#include "exchange/json_text.hpp"

namespace corvantis {
namespace {

// Atomic because a setter may run while clients on other threads are sending. Each is read afresh
// at every use, so a change applies from the next trace or failure line.
std::atomic<bool> g_request_trace{true};
std::atomic<bool> g_trace_bodies{false};
std::atomic<bool> g_failure_context{false};

using json = nlohmann::ordered_json;

std::mutex& stdout_mutex() {
  static std::mutex m;
  return m;
}

// Writes the whole text under one lock, so a multi-line trace is not interleaved with another
// client's output. It masks nothing: callers pass text whose URLs are already cut.
void write_stdout_as_is(const std::string& text) {
  std::lock_guard lock(stdout_mutex());
  std::cout << text << std::flush;
}

// Failure lines go through the mask because exception texts and answers can carry full URLs. The
// mask also drops URL paths, which is why the request trace bypasses it to keep its endpoint.
void write_stdout(const std::string& text) { write_stdout_as_is(mask_url_credentials(text)); }

std::string python_repr(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

TradeClient::TradeClient(std::shared_ptr<AccountSettings> config, std::optional<std::string> api_host, SecondsClock clock)
    : host_(api_host ? *api_host : exchange_origins().trading),
      config_(std::move(config)),
      proxies_(config_->get_requests_proxies()),
      signer(config_->api_key, config_->secret, config_->passphrase, std::move(clock)) {
  while (!host_.empty() && host_.back() == '/') host_.pop_back();
}

std::string request_trace(const std::string& method, const std::string& url, const HeaderList* params,
                          const HeaderList& headers, const json* body) {
  std::string out = "\n🚀 [DEBUG] HTTP 请求开始 (" + method + ")\nURL: " + url + "\n";
  if (params != nullptr && !params->empty()) {
    out += "Params: {";
    for (std::size_t i = 0; i < params->size(); ++i)
      out += (i ? ", " : "") + python_repr((*params)[i].first) + ": " + python_repr((*params)[i].second);
    out += "}\n";
  }
  json shown = json::object();
  for (const auto& [name, value] : headers) {
    // Names are compared exactly, so another header carrying a secret has to be added here to be
    // starred out.
    bool secret = name == "prob_api_key" || name == "prob_passphrase" || name == "prob_signature";
    shown[name] = secret ? "***" : value;
  }
  out += "Headers:\n" + json_indented_ascii(shown) + "\n";
  if (body != nullptr) out += "Body:\n" + json_indented_ascii(*body) + "\n";
  out += "==================================\n\n";
  return out;
}

std::string TradeClient::line_start() const {
  return g_failure_context ? failure_line_start(config_->note, std::time(nullptr)) : "";
}

// Runs the sink on the requesting thread, before the outcome is returned. URLs are masked before
// the text is shortened, so a cut cannot split one before it is recognised, and line breaks become
// spaces to keep the detail on one line.
void TradeClient::tell_failure(const std::string& cause, const std::string& detail) {
  if (!failure_sink_) return;
  constexpr std::size_t kShown = 160;
  std::string shown = mask_url_credentials(detail);
  for (char& c : shown)
    if (c == '\n' || c == '\r') c = ' ';
  if (shown.size() > kShown) shown = first_code_points(shown, kShown) + "…";
  failure_sink_(cause, shown);
}

void set_request_trace(bool on) { g_request_trace = on; }
void set_request_trace_bodies(bool on) { g_trace_bodies = on; }
bool request_trace_bodies() { return g_trace_bodies; }
void set_failure_line_context(bool on) { g_failure_context = on; }

std::string failure_line_start(const std::string& note, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return "[" + std::string(stamp) + "] [" + note + "] ";
}

// Keeps only the JSON: a refusal, a missing answer and an unsent request all come back as nothing.
// Callers that must tell them apart need the PlaceResult.
std::optional<json> TradeClient::_send_request(const std::string& method, const std::string& endpoint,
                                               const HeaderList* params, const json* body) {
  return send(method, endpoint, params, body).answer;
}

PlaceResult TradeClient::send(const std::string& method, const std::string& endpoint, const HeaderList* params,
                              const json* body) {
  const std::string query = params ? form_encode(*params) : "";
  // The query is part of what is signed: tokenId=5 gives "endpoint?tokenId=5". The same encoded
  // string is then handed to transmit(), so both steps use one encoding.
  const HeaderList headers = sign(method, query.empty() ? endpoint : endpoint + "?" + query, body);
  return transmit(method, endpoint, query, headers, params, body);
}

HeaderList TradeClient::sign(const std::string& method, const std::string& signed_path, const json* body) {
  HeaderList headers = signer.get_auth_headers(method, signed_path, body);  // raises before anything is sent
  if (config_->eoa_address && !config_->eoa_address->empty()) {
    const std::string& eoa = *config_->eoa_address;
    // Added after the signer has returned its headers. Text that is not an address is sent
    // unchanged.
    headers.emplace_back("prob_address", is_address_text(eoa) ? to_checksum_address(eoa) : eoa);
  }
  return headers;
}

PlaceResult TradeClient::transmit(const std::string& method, const std::string& endpoint, const std::string& query,
                                  const HeaderList& headers, const HeaderList* params, const json* body) {
  const std::string url = host_ + endpoint;
  // The trace shows the endpoint's path (the API's own, nothing secret); the origin as its
  // scheme and host only.
  if (g_request_trace)
    write_stdout_as_is(request_trace(method, url_shown(host_) + endpoint, params, headers, g_trace_bodies ? body : nullptr));
  try {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.query = query;
    request.headers = headers;
    if (body != nullptr) request.body = json_spaced(*body);
    request.connect_timeout_s = 10;
    request.read_timeout_s = 10;
    request.proxy = route_of(proxies_);
    HttpResponse response = connection_->send(request);
    if (response.status >= 300) {
      // What is kept or printed of an answer is a few KB, its controls shown as what they are.
      const std::string body = visible_text(first_code_points(response.body, kAnswerTextKept));
      if (g_request_trace || !failure_sink_) write_stdout(line_start() + "❌ 请求失败 [" + std::to_string(response.status) + "]: " + body + "\n");
      tell_failure("HTTP " + std::to_string(response.status), body);
      // A client error is the exchange's refusal; a server error may come after the order was taken.
      if (response.status < 500) return {PlaceResult::Kind::Refused, std::nullopt, std::to_string(response.status) + " " + body};
      return {};
    }
    return {PlaceResult::Kind::Answered, parse_json_bounded(response.body), {}};
  } catch (const HttpError& e) {
    if (g_request_trace || !failure_sink_) write_stdout(line_start() + "❌ 网络请求异常: " + e.what() + "\n");
    tell_failure(e.not_sent ? "请求未发出" : "网络错误", e.what());
    if (e.not_sent) return {PlaceResult::Kind::NotSent, std::nullopt, e.what()};
    return {};
  } catch (const std::exception& e) {
    if (g_request_trace || !failure_sink_) write_stdout(line_start() + "❌ 网络请求异常: " + e.what() + "\n");
    tell_failure("网络错误", e.what());
    return {};
  }
}

std::optional<json> TradeClient::place_order(std::uint64_t chain_id, const json& payload) {
  return place_order_result(chain_id, payload).answer;
}

// Overridden together with place_order, which calls it. The base version calls place_order
// instead, so without this override the two would call each other endlessly.
PlaceResult TradeClient::place_order_result(std::uint64_t chain_id, const json& payload) {
  return send("POST", order_endpoint(chain_id), nullptr, &payload);
}

PreparedOrder TradeClient::prepare_order(std::uint64_t chain_id, json payload) {
  // The headers are discarded; this call only proves that signing works. send_prepared() signs
  // again.
  sign("POST", order_endpoint(chain_id), &payload);  // raises now rather than after the journal write
  return {chain_id, std::move(payload)};
}

PlaceResult TradeClient::send_prepared(const PreparedOrder& order) {
  const std::string endpoint = order_endpoint(order.chain_id);
  HeaderList headers;
  try {
    headers = sign("POST", endpoint, &order.payload);  // the timestamp is the send's own
  } catch (const std::exception& e) {
    if (g_request_trace || !failure_sink_) write_stdout(line_start() + "❌ 请求无法签名: " + e.what() + "\n");
    tell_failure("请求未发出", e.what());
    return {PlaceResult::Kind::NotSent, std::nullopt, e.what()};
  }
  return transmit("POST", endpoint, "", headers, nullptr, &order.payload);
}

// Reads from the plural "orders" path, whereas placing and cancelling use "order". The order id
// enters the path as given; only the token id is form-encoded.
std::optional<json> TradeClient::get_order(std::uint64_t chain_id, const std::string& order_id, const std::string& token_id) {
  HeaderList params = {{"tokenId", token_id}};
  return _send_request("GET", "/public/api/v1/orders/" + std::to_string(chain_id) + "/" + order_id, &params, nullptr);
}

std::pair<TradingApi::Lookup, std::optional<json>> TradeClient::lookup_order(std::uint64_t chain_id, const std::string& order_id,
                                                                            const std::string& token_id) {
  HeaderList params = {{"tokenId", token_id}};
  PlaceResult r = send("GET", "/public/api/v1/orders/" + std::to_string(chain_id) + "/" + order_id, &params, nullptr);
  if (r.kind == PlaceResult::Kind::Answered) return {Lookup::Found, std::move(r.answer)};
  if (r.kind == PlaceResult::Kind::Refused && r.text.starts_with("404")) return {Lookup::NotKnown, std::nullopt};
  return {Lookup::NoAnswer, std::nullopt};
}

std::optional<json> TradeClient::cancel_order(std::uint64_t chain_id, const std::string& order_id, const std::string& token_id) {
  HeaderList params = {{"tokenId", token_id}};
  return _send_request("DELETE", "/public/api/v1/order/" + std::to_string(chain_id) + "/" + order_id, &params, nullptr);
}

}  // namespace corvantis
