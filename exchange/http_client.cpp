#include "exchange/http_client.hpp"
#include "exchange/run_metrics.hpp"
#include "exchange/curl_transfer.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace corvantis {
namespace curl_detail {
namespace {

const char* kUserAgent = "Corvantis/3.0";

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

void ensure_curl() { static CurlGlobal global; }

namespace {

constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

// The trusted CAs, parsed once per process into one certificate store that every handle uses:
// the system bundle plus EXCHANGE_CA_BUNDLE when set. Parsed again only when the setting or
// either file changes; until then every caller gets the same store, so a changed pointer means
// changed CAs. Stores once made are kept for the life of the process (handles point at them).
}  // namespace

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

// Gives each new TLS context the shared store instead of a parse of its own, and lets its
// connections give back their record buffers (about 34 KB) while they wait between requests:
// with a thousand accounts, most connections are idle most of the time.
namespace {

CURLcode use_trusted_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  SSL_CTX_set_mode(static_cast<SSL_CTX*>(ssl_ctx), SSL_MODE_RELEASE_BUFFERS);
  return CURLE_OK;
}

// libcurl asks about once a second, and on every block of data: a non-zero answer ends the transfer.
int on_progress(void* abandoned, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(abandoned))() ? 1 : 0;
}

bool has_control_character(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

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

// A request body handed to libcurl piece by piece. libcurl resends a request by itself when a
// kept connection turns out dead before the first answer byte; for an order that may be a second
// order, since the exchange may have taken the first before the connection died. A resend of a
// body that has left needs it rewound, and the rewind is refused: the transfer fails instead.
struct Upload {
  const std::string* body = nullptr;
  std::size_t offset = 0;
  bool resend_refused = false;
};

size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  const std::size_t left = u->body->size() - u->offset;
  const std::size_t take = std::min(left, size * n);
  std::memcpy(buffer, u->body->data() + u->offset, take);
  u->offset += take;
  return take;
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* u = static_cast<Upload*>(user);
  if (offset == 0 && origin == SEEK_SET && u->offset == 0) return CURL_SEEKFUNC_OK;  // nothing has left yet
  u->resend_refused = true;
  return CURL_SEEKFUNC_FAIL;
}

struct HeaderSlist {
  curl_slist* list = nullptr;
  ~HeaderSlist() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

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

namespace {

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

}  // namespace

HttpResponse perform(CURL* curl, const std::string& full_url, const HeaderList& headers, const std::string& method,
                     const std::optional<std::string>& body, long connect_timeout_s, long read_timeout_s,
                     long total_timeout_s, std::size_t max_body, const std::function<bool()>* abandoned) {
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
  Upload upload{body ? &*body : nullptr, 0, false};
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_seek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &upload);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  if (abandoned) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abandoned);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  count_request();
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (abandoned) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      count_request_failure(RequestFailure::Abandoned);
      throw RequestAbandoned(full_url, t.headers_done, never_sent(curl, rc));
    }
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr);
  }
  if (rc != CURLE_OK) {
    std::string what = error[0] ? error : curl_easy_strerror(rc);
    if (t.too_large) what = "answer larger than " + std::to_string(max_body) + " bytes";
    // The connection died after the request had left: it may have been taken, and is not sent again.
    if (upload.resend_refused) what = "connection closed before any answer; the request is not sent again";
    const bool not_sent = never_sent(curl, rc);
    count_request_failure(t.too_large                        ? RequestFailure::TooLarge
                          : not_sent                         ? RequestFailure::NotSent
                          : rc == CURLE_OPERATION_TIMEDOUT   ? RequestFailure::Timeout
                                                             : RequestFailure::Network);
    throw HttpError(what + " (" + full_url + ")", t.headers_done, not_sent);
  }
  HttpResponse r;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  count_answer_status(r.status);
  if (r.status >= 300 && r.status < 400) {
    char* target = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) r.redirect_url = target;
  }
  r.body = std::move(t.body);
  r.headers = std::move(t.headers);
  return r;
}

}  // namespace curl_detail

using namespace curl_detail;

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
  // An account's own proxy carries every request: no_proxy of the environment never sends one
  // around it. The system's route keeps the environment's exceptions.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, request.proxy.mode == ProxyChoice::Mode::System ? nullptr : "");
  const bool login = request.proxy.mode == ProxyChoice::Mode::Url && !request.proxy.user.empty();
  curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, login ? request.proxy.user.c_str() : nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, login ? request.proxy.password.c_str() : nullptr);
  std::string full_url = request.query.empty() ? request.url : request.url + "?" + request.query;
  return perform(curl, full_url, request.headers, request.method, request.body, request.connect_timeout_s,
                 request.read_timeout_s, request.total_timeout_s, request.max_body_bytes, request.abandoned);
}

}  // namespace

ProxyChoice proxy_route(const std::string& url) {
  ProxyChoice route{ProxyChoice::Mode::Url, url, "", ""};
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t at = url.rfind('@');
  if (at == std::string::npos || at < start) return route;
  const std::string info = url.substr(start, at - start);
  auto decoded = [](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  const std::size_t colon = info.find(':');
  route.user = decoded(info.substr(0, colon));
  route.password = colon == std::string::npos ? "" : decoded(info.substr(colon + 1));
  route.url = url.substr(0, start) + url.substr(at + 1);
  return route;
}

HttpResponse send_once(const HttpRequest& request, TlsSessions* sessions) {
  ensure_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw HttpError("cannot create a transfer", false);
  X509_STORE* ca = trusted_store();
  configure_common(curl.get(), ca);
  resume_sessions(curl.get(), sessions, ca);
  curl_easy_setopt(curl.get(), CURLOPT_FORBID_REUSE, 1L);
  return perform_single(curl.get(), request);
}

struct KeptConnection::Impl {
  std::mutex mutex;
  CURL* curl = nullptr;
  X509_STORE* ca = nullptr;  // the trusted CAs the handle was made with
  TlsSessions* sessions = nullptr;

  void drop() {
    if (curl) curl_easy_cleanup(curl);
    curl = nullptr;
  }
};

KeptConnection::KeptConnection(TlsSessions* sessions) : impl_(std::make_unique<Impl>()) { impl_->sessions = sessions; }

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
    resume_sessions(impl_->curl, impl_->sessions, ca);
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

}  // namespace corvantis
