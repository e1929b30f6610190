#pragma once
// HTTPS on libcurl: single requests on a connection of their own (trading, credentials) and a
// pooled client with retries (market data). Certificates are always verified; extra trusted
// CAs come from the PEM file named by EXCHANGE_CA_BUNDLE.
#include "exchange/account_settings.hpp"
#include "exchange/text_util.hpp"
#include "exchange/tls_sessions.hpp"
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvantis {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The route of a request: the system's proxy settings, a direct connection that ignores them,
// or one proxy URL (http://, socks5:// resolving names locally, socks5h://, socks4://, with
// optional user:password@).
struct ProxyChoice {
  enum class Mode { System, Direct, Url } mode = Mode::System;
  std::string url;  // without user or password
  // Given to libcurl apart from the URL, so that no message of libcurl's can hold them.
  std::string user, password;
};

// Returns the route through one proxy URL, its user and password (percent-decoded) taken out.
ProxyChoice proxy_route(const std::string& url);

// Returns the route of an account's requests: the system's (no mapping), direct (an empty
// URL), or through the proxy URL.
inline ProxyChoice route_of(const std::optional<ProxyMap>& proxies) {
  if (!proxies) return {};
  if (proxies->https.empty()) return {ProxyChoice::Mode::Direct, "", "", ""};
  return proxy_route(proxies->https);
}

// The largest answer body read: market lists and books, and answers to trading requests.
inline constexpr std::size_t kMaxMarketAnswerBytes = 8u << 20;
inline constexpr std::size_t kMaxTradingAnswerBytes = 1u << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;          // scheme, host and path, without query
  std::string query;        // form-encoded query text, appended after "?" when not empty
  HeaderList headers;       // sent in this order
  std::optional<std::string> body;
  long connect_timeout_s = 10;
  long read_timeout_s = 10; // the longest wait for response data
  long total_timeout_s = 30; // the longest a whole request may take, however its answer drips
  std::size_t max_body_bytes = kMaxTradingAnswerBytes;  // a longer answer fails the request
  ProxyChoice proxy;
  // When set, asked while the request runs: true ends it at once with RequestAbandoned.
  const std::function<bool()>* abandoned = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  HeaderList headers;  // names lower-cased
  std::string redirect_url;  // the absolute target of a redirect answer, else ""
  // Returns the first header of that (lower-case) name, or nothing.
  std::optional<std::string> header(const std::string& name) const;
};

// Raised for a request that produced no complete response. `after_headers` tells whether the
// status line and headers had arrived before the failure; `not_sent` that the request provably
// never left (no connection, proxy or TLS handshake was completed, so no byte of it was sent).
struct HttpError : std::runtime_error {
  // The message never shows a URL's password.
  HttpError(const std::string& what, bool after_headers, bool not_sent = false)
      : std::runtime_error(mask_url_credentials(what)), after_headers(after_headers), not_sent(not_sent) {}
  bool after_headers;
  bool not_sent;
};

// Raised for a request given up on purpose (trading stopped): no failure to report.
struct RequestAbandoned : HttpError {
  explicit RequestAbandoned(const std::string& url, bool after_headers = false, bool not_sent = false)
      : HttpError("abandoned: trading stopped (" + url + ")", after_headers, not_sent) {}
};

// Returns the form encoding of the pairs ("a=b&c=d"; letters, digits and _.-~ kept, blank as
// "+", every other byte as %XX).
std::string form_encode(const HeaderList& params);

// Sends `request` once on a connection of its own and returns the response (any status).
// Raises HttpError for a network, proxy, TLS or timeout failure, and for a header value holding
// CR, LF or another control character (nothing is sent then).
// (Trading and credential requests: a redirect is never followed; its 3xx comes back as is.)
// With `sessions`, the connection resumes a TLS session kept there and keeps its own.
HttpResponse send_once(const HttpRequest& request, TlsSessions* sessions = nullptr);

// One connection kept open across requests (keep-alive), for the requests of one account: it
// is never shared with another account, it is rebuilt after a failure (and when the trusted
// CAs change), each request is one attempt, and redirects are never followed. Thread-safe:
// requests on one connection take turns.
class KeptConnection {
 public:
  // With `sessions` (which must outlive it), each new connection resumes a TLS session kept
  // there. Raises nothing.
  explicit KeptConnection(TlsSessions* sessions = nullptr);
  ~KeptConnection();
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;
  // As send_once, on the kept connection. Raises as send_once; the connection is dropped then.
  HttpResponse send(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using Sleeper = std::function<void(double seconds)>;
void real_sleep(double seconds);

// The shared market-data client: connections kept per host (at most 50 per host, 50 hosts; a
// request finding all busy opens a short-lived one), a cookie store, redirects up to 30, and
// GET retries: network failures before the headers and statuses 500/502/503/504 (and 413/429/503
// with Retry-After) retried up to 3 times, pausing 0, 0.2 and 0.4 s or as Retry-After says.
class PooledHttpClient {
 public:
  // `sleeper` waits between retries; none: a real wait that abandon_in_flight() ends.
  explicit PooledHttpClient(Sleeper sleeper = {});
  ~PooledHttpClient();
  PooledHttpClient(const PooledHttpClient&) = delete;
  PooledHttpClient& operator=(const PooledHttpClient&) = delete;

  // Returns the response of a GET with retries; `timeout_s` bounds connecting and each wait for
  // data, per attempt. Raises HttpError when retries run out on network failures or 5xx
  // statuses ("too many error responses"), or when the body fails after the headers.
  HttpResponse get(const std::string& url, const std::string& query, long timeout_s);
  // Makes every request in flight, and every wait between its retries, end now with HttpError;
  // requests started later are not affected. Raises nothing.
  void abandon_in_flight();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The longest wait a Retry-After of the exchange or the chain is honoured for.
inline constexpr double kLongestRetryAfterSeconds = 60;

// Returns the Retry-After delay in seconds (a number or an HTTP date), or nothing.
std::optional<double> retry_after_seconds(const std::string& value, double now_seconds);

}  // namespace corvantis
