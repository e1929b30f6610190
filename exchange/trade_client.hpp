#pragma once
// An account's authenticated trading requests: place, query and cancel orders, signed with its
// API credentials, sent through its own proxy, traced on standard output.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange/account_settings.hpp"
#include "exchange/http_client.hpp"
#include "exchange/l2_signer.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {


// What became of one place-order request.
struct PlaceResult {
  enum class Kind {
    Answered,  // the exchange answered with JSON (which may still refuse the order)
    Refused,   // the exchange answered with an HTTP error status: the order was not taken
    NoAnswer,  // no usable answer: the order may or may not have been taken
    NotSent,   // the request provably never reached the exchange: no order was placed
  };
  Kind kind = Kind::NoAnswer;
  std::optional<nlohmann::ordered_json> answer;  // Answered
  std::string text;                              // Refused: the status and the answer's body; NotSent: why
};

// A place-order request whose order is signed and whose API authentication was shown to work;
// its headers are stamped when it is sent, so that a slow journal write never makes them stale.
struct PreparedOrder {
  std::uint64_t chain_id = 0;
  nlohmann::ordered_json payload;
};

// What the trade worker needs from a trading client (tests substitute their own).
class TradingApi {
 public:
  virtual ~TradingApi() = default;
  // Returns the request ready to send, its authentication tried once, so that a signing
  // failure comes before the order is written down. Sends nothing. Raises SigningError when it
  // cannot be signed.
  virtual PreparedOrder prepare_order(std::uint64_t chain_id, nlohmann::ordered_json payload) {
    return {chain_id, std::move(payload)};
  }
  // Sends a prepared request; returns what became of it. Raises what place_order_result raises.
  virtual PlaceResult send_prepared(const PreparedOrder& order) { return place_order_result(order.chain_id, order.payload); }
  virtual std::optional<nlohmann::ordered_json> place_order(std::uint64_t chain_id, const nlohmann::ordered_json& payload) = 0;
  // Returns what became of the request; the default knows only answered or not.
  // Raises what place_order raises.
  virtual PlaceResult place_order_result(std::uint64_t chain_id, const nlohmann::ordered_json& payload) {
    auto answer = place_order(chain_id, payload);
    if (!answer) return {};
    return {PlaceResult::Kind::Answered, std::move(answer), {}};
  }
  virtual std::optional<nlohmann::ordered_json> get_order(std::uint64_t chain_id, const std::string& order_id,
                                                          const std::string& token_id) = 0;
  // What the exchange said of an order asked about by its id.
  enum class Lookup {
    Found,     // its record (which may still be odd: read it as get_order's answer)
    NotKnown,  // the exchange answered that it has no such order (HTTP 404)
    NoAnswer,  // no usable answer: nothing was said of the order
  };
  // Asks about an order as get_order does; returns what was said, with the record when found.
  // The default knows only found or not answered. Raises nothing but what get_order raises.
  virtual std::pair<Lookup, std::optional<nlohmann::ordered_json>> lookup_order(std::uint64_t chain_id, const std::string& order_id,
                                                                               const std::string& token_id) {
    auto answer = get_order(chain_id, order_id, token_id);
    const Lookup said = answer ? Lookup::Found : Lookup::NoAnswer;
    return {said, std::move(answer)};
  }
  // Receives the cause ("HTTP 503", "网络错误") and a short detail of each failed request.
  using FailureSink = std::function<void(const std::string& cause, const std::string& detail)>;
  // Sets where failures go besides standard output; the default client has nowhere else.
  virtual void set_failure_sink(FailureSink) {}
};

class TradeClient : public TradingApi {
 public:
  // Builds the client for the account; `api_host` defaults to the trading API origin setting.
  // Sends nothing. Raises std::invalid_argument when the account's proxy mapping fails. Its
  // requests share one kept connection of the account's own, through the account's proxy.
  explicit TradeClient(std::shared_ptr<AccountSettings> config, std::optional<std::string> api_host = std::nullopt,
                       SecondsClock clock = system_seconds);

  // Each returns the parsed JSON answer, or nothing after a failure line on standard output.
  // Raise SigningError when the request cannot be signed (nothing is sent then).
  std::optional<nlohmann::ordered_json> place_order(std::uint64_t chain_id, const nlohmann::ordered_json& payload) override;
  PlaceResult place_order_result(std::uint64_t chain_id, const nlohmann::ordered_json& payload) override;
  PreparedOrder prepare_order(std::uint64_t chain_id, nlohmann::ordered_json payload) override;
  // Stamps the request's authentication headers now and sends it once; never raises (a request
  // that cannot be signed now is not sent).
  PlaceResult send_prepared(const PreparedOrder& order) override;
  std::optional<nlohmann::ordered_json> get_order(std::uint64_t chain_id, const std::string& order_id,
                                                  const std::string& token_id) override;
  std::pair<Lookup, std::optional<nlohmann::ordered_json>> lookup_order(std::uint64_t chain_id, const std::string& order_id,
                                                                       const std::string& token_id) override;
  std::optional<nlohmann::ordered_json> cancel_order(std::uint64_t chain_id, const std::string& order_id,
                                                     const std::string& token_id);
  std::optional<nlohmann::ordered_json> _send_request(const std::string& method, const std::string& endpoint,
                                                      const HeaderList* params, const nlohmann::ordered_json* body);

  const std::shared_ptr<AccountSettings>& config() const { return config_; }
  void set_failure_sink(FailureSink sink) override { failure_sink_ = std::move(sink); }

 private:
  // Sends one request; returns the outcome with the answer's JSON, or no JSON after a failure
  // line on standard output. Raises SigningError before anything is sent.
  PlaceResult send(const std::string& method, const std::string& endpoint, const HeaderList* params,
                   const nlohmann::ordered_json* body);
  // Returns the authentication headers of a request (the path with its query). Raises SigningError.
  HeaderList sign(const std::string& method, const std::string& signed_path, const nlohmann::ordered_json* body);
  // Sends a signed request; returns the outcome. Raises nothing.
  PlaceResult transmit(const std::string& method, const std::string& endpoint, const std::string& query,
                       const HeaderList& headers, const HeaderList* params, const nlohmann::ordered_json* body);
  static std::string order_endpoint(std::uint64_t chain_id) { return "/public/api/v1/order/" + std::to_string(chain_id); }
  // Returns what starts a failure line on standard output: "" or the time and the note.
  std::string line_start() const;
  // Passes a failure to the sink (the detail cut short, passwords in URLs masked).
  void tell_failure(const std::string& cause, const std::string& detail);
  std::string host_;
  std::shared_ptr<AccountSettings> config_;
  std::optional<ProxyMap> proxies_;
  L2Signer signer;
  std::unique_ptr<KeptConnection> connection_ = std::make_unique<KeptConnection>();  // this account's own
  FailureSink failure_sink_;
};

// Turns the HTTP request trace on standard output on (the default) or off, for every client.
// While it is off, a client with a failure sink tells its failures only there (the log).
void set_request_trace(bool on);

// When on (a server's log, read later), every client's failure lines on standard output start
// with the local date and time and the account's note; off by default.
void set_failure_line_context(bool on);

// Returns "[YYYY-MM-DD HH:MM:SS] [note] " for `now` in local time. Raises nothing.
std::string failure_line_start(const std::string& note, std::time_t now);

// Returns the debug trace lines written before a request (secrets shown as "***").
std::string request_trace(const std::string& method, const std::string& url, const HeaderList* params,
                          const HeaderList& headers, const nlohmann::ordered_json* body);

}  // namespace corvantis
