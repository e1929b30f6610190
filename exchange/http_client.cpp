#include "exchange/http_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace corvantis {
namespace {

constexpr std::size_t kPoolPerHost = 50;
constexpr int kMaxRedirects = 30;
constexpr std::size_t kPoolHosts = 50;
const char* kUserAgent = "Corvantis/3.0";

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensure_curl() { static CurlGlobal global; }

constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

// The trusted CAs, parsed once per process into one certificate store that every handle uses:
// the system bundle plus EXCHANGE_CA_BUNDLE when set. Parsed again only when the setting or
// either file changes; until then every caller gets the same store, so a changed pointer means
// changed CAs. Stores once made are kept for the life of the process (handles point at them).
X509_STORE* trusted_store() {
  const char* extra_env = std::getenv("EXCHANGE_CA_BUNDLE");
  const std::string extra = extra_env ? extra_env : "";
  static std::mutex mutex;
  static std::vector<std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>> made;
  static std::string made_for;
  static std::filesystem::file_time_type system_time, extra_time;
  std::error_code ec;
  const auto system_now = std::filesystem::last_write_time(kSystemCaFile, ec);
  const auto extra_now = extra.empty() ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(extra, ec);
  std::lock_guard lock(mutex);
  if (made.empty() || made_for != extra || system_time != system_now || extra_time != extra_now) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) throw HttpError("cannot create a certificate store", false);
    made.emplace_back(store, X509_STORE_free);
    X509_STORE_load_file(store, kSystemCaFile);
    if (!extra.empty()) X509_STORE_load_file(store, extra.c_str());
    ERR_clear_error();  // a missing or unreadable extra file leaves the system CAs alone
    made_for = extra;
    system_time = system_now;
    extra_time = extra_now;
  }
  return made.back().get();
}

// Gives each new TLS context the shared store instead of a parse of its own.
CURLcode use_trusted_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

bool has_control_character(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The longest one market-data request may take, however its answer drips.
constexpr long kMarketRequestSeconds = 60;

struct Transfer {
  std::string body;
  HeaderList headers;
  bool headers_done = false;
  std::size_t max_body = kMaxMarketAnswerBytes;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->body.size() + size * n > t->max_body) {
    t->too_large = true;
    return 0;  // ends the transfer: an answer without end must not exhaust memory
  }
  t->body.append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->headers.clear();  // a new response (after a redirect or 100 Continue)
    t->headers_done = false;
  } else if (line.empty()) {
    t->headers_done = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
    t->headers.emplace_back(std::move(name), std::string(value));
  }
  return size * n;
}

struct HeaderSlist {
  curl_slist* list = nullptr;
  ~HeaderSlist() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

void configure_common(CURL* curl, X509_STORE* cas) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // No CA file of the handle's own: the shared store is all it trusts.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, use_trusted_store);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, cas);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

// Returns true when a failed transfer provably sent nothing: it failed while resolving,
// connecting, talking to the proxy or shaking hands, before the request was about to go out.
bool never_sent(CURL* curl, CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      break;
    default:
      return false;
  }
  // The pre-transfer time is set once every negotiation is done and the request is about to go.
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  return pretransfer == 0;
}

// Performs one transfer; returns the response or raises HttpError.
HttpResponse perform(CURL* curl, const std::string& full_url, const HeaderList& headers, const std::string& method,
                     const std::optional<std::string>& body, long connect_timeout_s, long read_timeout_s,
                     long total_timeout_s, std::size_t max_body) {
  for (const auto& [name, value] : headers)
    if (has_control_character(name) || has_control_character(value))
      throw HttpError("Invalid header value for " + name + ": control characters are not allowed", false);
  Transfer t;
  t.max_body = max_body;
  HeaderSlist list;
  for (const auto& [name, value] : headers) list.add(value.empty() ? name + ";" : name + ": " + value);
  if (body) list.add("Expect:");  // libcurl adds it only to requests with a body
  curl_easy_setopt(curl, CURLOPT_URL, full_url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, read_timeout_s);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, total_timeout_s);
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (rc != CURLE_OK) {
    std::string what = error[0] ? error : curl_easy_strerror(rc);
    if (t.too_large) what = "answer larger than " + std::to_string(max_body) + " bytes";
    throw HttpError(what + " (" + full_url + ")", t.headers_done, never_sent(curl, rc));
  }
  HttpResponse r;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  if (r.status >= 300 && r.status < 400) {
    char* target = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) r.redirect_url = target;
  }
  r.body = std::move(t.body);
  r.headers = std::move(t.headers);
  return r;
}

// Returns true when both URLs are https with the same host and port.
bool same_https_origin(const std::string& a, const std::string& b) {
  auto origin = [](const std::string& url) -> std::optional<std::string> {
    CURLU* u = curl_url();
    std::optional<std::string> out;
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && std::string_view(scheme) == "https")
      out = lower(host) + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return out;
  };
  std::optional<std::string> from = origin(a), to = origin(b);
  return from && to && *from == *to;
}

std::string host_of(const std::string& url) {
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  return url.substr(0, url.find('/', start));
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

std::string form_encode(const HeaderList& params) {
  static constexpr char hex[] = "0123456789ABCDEF";
  auto encode = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') out += static_cast<char>(c);
      else if (c == ' ') out += '+';
      else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  std::string text;
  for (const auto& [name, value] : params) {
    if (!text.empty()) text += '&';
    text += encode(name) + "=" + encode(value);
  }
  return text;
}

void real_sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

namespace {

// One attempt of a signed request on `curl`: its own proxy route, never a redirect (it would
// carry the signed headers to wherever it points).
HttpResponse perform_single(CURL* curl, const HttpRequest& request) {
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  switch (request.proxy.mode) {
    case ProxyChoice::Mode::System: curl_easy_setopt(curl, CURLOPT_PROXY, nullptr); break;  // the proxy environment
    case ProxyChoice::Mode::Direct: curl_easy_setopt(curl, CURLOPT_PROXY, ""); break;
    case ProxyChoice::Mode::Url: curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.url.c_str()); break;
  }
  std::string full_url = request.query.empty() ? request.url : request.url + "?" + request.query;
  return perform(curl, full_url, request.headers, request.method, request.body, request.connect_timeout_s,
                 request.read_timeout_s, request.total_timeout_s, request.max_body_bytes);
}

}  // namespace

HttpResponse send_once(const HttpRequest& request) {
  ensure_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw HttpError("cannot create a transfer", false);
  configure_common(curl.get(), trusted_store());
  curl_easy_setopt(curl.get(), CURLOPT_FORBID_REUSE, 1L);
  return perform_single(curl.get(), request);
}

struct KeptConnection::Impl {
  std::mutex mutex;
  CURL* curl = nullptr;
  X509_STORE* ca = nullptr;  // the trusted CAs the handle was made with

  void drop() {
    if (curl) curl_easy_cleanup(curl);
    curl = nullptr;
  }
};

KeptConnection::KeptConnection() : impl_(std::make_unique<Impl>()) {}

KeptConnection::~KeptConnection() { impl_->drop(); }

HttpResponse KeptConnection::send(const HttpRequest& request) {
  ensure_curl();
  std::lock_guard lock(impl_->mutex);
  X509_STORE* ca = trusted_store();
  if (impl_->curl && ca != impl_->ca) impl_->drop();  // the same CAs are the same store
  if (!impl_->curl) {
    impl_->curl = curl_easy_init();
    if (!impl_->curl) throw HttpError("cannot create a transfer", false);
    configure_common(impl_->curl, ca);
    curl_easy_setopt(impl_->curl, CURLOPT_TCP_KEEPALIVE, 1L);
    impl_->ca = ca;
  }
  try {
    return perform_single(impl_->curl, request);
  } catch (const HttpError&) {
    impl_->drop();  // whatever state the connection is in, the next request starts afresh
    throw;
  }
}

std::optional<double> retry_after_seconds(const std::string& value, double now) {
  std::string v = value;
  v.erase(0, v.find_first_not_of(" \t"));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  if (v.empty()) return std::nullopt;
  if (std::all_of(v.begin(), v.end(), ::isdigit)) return std::stod(v);
  time_t when = curl_getdate(v.c_str(), nullptr);
  if (when < 0) return std::nullopt;
  return std::max(0.0, static_cast<double>(when) - now);
}

struct PooledHttpClient::Impl {
  Sleeper sleeper;
  CURLSH* share = nullptr;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  std::mutex pool_mutex;
  std::map<std::string, std::vector<CURL*>> idle;  // kept connections by host
  std::deque<std::string> host_order;              // least recently used first

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->share_locks[data].unlock(); }

  CURL* acquire(const std::string& host) {
    {
      std::lock_guard lock(pool_mutex);
      auto& handles = idle[host];
      touch(host);
      if (!handles.empty()) {
        CURL* c = handles.back();
        handles.pop_back();
        return c;
      }
    }
    CURL* c = curl_easy_init();
    configure_common(c, trusted_store());
    curl_easy_setopt(c, CURLOPT_SHARE, share);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed by hand, to the same origin only
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    return c;
  }

  void release(const std::string& host, CURL* c, bool reusable) {
    {
      std::lock_guard lock(pool_mutex);
      auto& handles = idle[host];
      if (reusable && handles.size() < kPoolPerHost) {
        handles.push_back(c);
        c = nullptr;
      }
    }
    if (c) curl_easy_cleanup(c);  // a short-lived connection: closed after its request
  }

  void touch(const std::string& host) {
    host_order.erase(std::remove(host_order.begin(), host_order.end(), host), host_order.end());
    host_order.push_back(host);
    while (host_order.size() > kPoolHosts) {
      for (CURL* c : idle[host_order.front()]) curl_easy_cleanup(c);
      idle.erase(host_order.front());
      host_order.pop_front();
    }
  }
};

PooledHttpClient::PooledHttpClient(Sleeper sleeper) : impl_(std::make_unique<Impl>()) {
  ensure_curl();
  impl_->sleeper = std::move(sleeper);
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, Impl::unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

PooledHttpClient::~PooledHttpClient() {
  for (auto& [host, handles] : impl_->idle)
    for (CURL* c : handles) curl_easy_cleanup(c);
  curl_share_cleanup(impl_->share);
}

HttpResponse PooledHttpClient::get(const std::string& url, const std::string& query, long timeout_s) {
  static const int kForceList[] = {500, 502, 503, 504};
  const std::string host = host_of(url);
  std::string full_url = query.empty() ? url : url + "?" + query;
  int consecutive_failures = 0, redirects = 0;
  for (int attempt = 0;; ++attempt) {
    const bool retry_left = attempt < 3;
    CURL* c = impl_->acquire(host);
    HttpResponse response;
    try {
      response = perform(c, full_url, {}, "GET", std::nullopt, timeout_s, timeout_s, kMarketRequestSeconds,
                         kMaxMarketAnswerBytes);
      impl_->release(host, c, true);
    } catch (const HttpError& e) {
      impl_->release(host, c, false);
      if (e.after_headers || !retry_left) throw;
      ++consecutive_failures;
      impl_->sleeper(consecutive_failures <= 1 ? 0.0 : 0.1 * (1 << (consecutive_failures - 1)));
      continue;
    }
    // A redirect is followed only within the same https origin; any other is the answer (and
    // fails as one that is not 200).
    if (!response.redirect_url.empty() && redirects < kMaxRedirects && same_https_origin(full_url, response.redirect_url)) {
      full_url = response.redirect_url;
      ++redirects;
      --attempt;
      continue;
    }
    const bool forced = std::find(std::begin(kForceList), std::end(kForceList), response.status) != std::end(kForceList);
    auto retry_after = response.header("retry-after");
    const bool retry_after_status = response.status == 413 || response.status == 429 || response.status == 503;
    if (!forced && !(retry_after_status && retry_after)) return response;
    if (!retry_left) {
      if (forced) throw HttpError("Max retries exceeded: too many " + std::to_string(response.status) + " error responses (" + full_url + ")", false);
      return response;
    }
    ++consecutive_failures;
    std::optional<double> delay = retry_after ? retry_after_seconds(*retry_after, now_seconds()) : std::nullopt;
    if (delay && *delay > 0) impl_->sleeper(*delay);
    else impl_->sleeper(consecutive_failures <= 1 ? 0.0 : 0.1 * (1 << (consecutive_failures - 1)));
  }
}

}  // namespace corvantis
