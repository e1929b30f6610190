// The shared pooled client of the market-data requests: kept connections per host, retries of
// network failures and server errors, redirects within the same https origin.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "exchange/curl_transfer.hpp"
#include "exchange/http_client.hpp"

namespace corvantis {
namespace {

using namespace curl_detail;

// Caps the idle handles kept for one host, not the requests running at once: beyond 50, `release`
// closes the handle instead of keeping it.
constexpr std::size_t kPoolPerHost = 50;
// Counted over one whole `get` call, retries included. The redirect after the thirtieth is
// returned to the caller as the answer.
constexpr int kMaxRedirects = 30;
constexpr std::size_t kPoolHosts = 50;
// The longest one market-data request may take, however its answer drips.
constexpr long kMarketRequestSeconds = 60;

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
    // The parts are libcurl's allocations and are freed here on every path. Those not reached are
    // still null, which curl_free accepts.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return out;
  };
  std::optional<std::string> from = origin(a), to = origin(b);
  // Two URLs that both fail to parse do not count as the same origin.
  return from && to && *from == *to;
}

std::string host_of(const std::string& url) {
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  return url.substr(0, url.find('/', start));
}

// Wall-clock time since the Unix epoch, because `retry_after_seconds` subtracts it from a calendar
// date.
double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Reads both forms of the header, seconds or an HTTP date. "120" gives 120; a date 30 seconds
// after `now` gives 30 and one already past gives 0. Blank or unreadable text gives nothing, and
// `get` then uses its own backoff.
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
  // Each `get` remembers the value it began with and counts as abandoned once this differs.
  // Requests begun after the change carry the new value and run normally.
  std::atomic<std::uint64_t> epoch{0};  // moved on by abandon_in_flight()
  std::mutex rest_mutex;
  std::condition_variable rest_wake;

  // Waits `seconds` between retries of a request started in `started`; raises HttpError when
  // it was abandoned meanwhile.
  void rest(double seconds, std::uint64_t started, const std::string& url) {
    if (sleeper) {
      sleeper(seconds);
    } else if (seconds > 0) {
      std::unique_lock lock(rest_mutex);
      // The predicate ends the wait early when the epoch moves, and also covers a move made before
      // the wait began.
      rest_wake.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return epoch != started; });
    }
    // Checked after either kind of wait, so an abandoned request never goes on to another attempt.
    if (epoch != started) throw RequestAbandoned(url);
  }
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by libcurl's own enum, so cookie and DNS
  // accesses do not block each other.
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  std::mutex pool_mutex;
  std::map<std::string, std::vector<CURL*>> idle;  // kept connections by host
  // Guarded by `pool_mutex` together with `idle`.
  std::deque<std::string> host_order;              // least recently used first

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->share_locks[data].unlock(); }

  // Hands out an idle handle or makes a new one. The handle leaves the pool while in use, since a
  // libcurl easy handle must not be used by two threads at once. Each call needs a matching
  // `release` with the same host.
  CURL* acquire(const std::string& host) {
    {
      std::lock_guard lock(pool_mutex);
      auto& handles = idle[host];
      // `handles` stays valid here: `touch` moves this host to the back before evicting from the
      // front, and erasing other map entries leaves references intact.
      touch(host);
      if (!handles.empty()) {
        CURL* c = handles.back();
        handles.pop_back();
        return c;
      }
    }
    // Made outside the lock, so that setting up a handle does not hold up other threads using the
    // pool.
    CURL* c = curl_easy_init();
    configure_common(c, trusted_store());
    curl_easy_setopt(c, CURLOPT_SHARE, share);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed by hand, to the same origin only
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    return c;
  }

  // Takes the handle back. Pass `reusable` as false after a failed transfer, so that its
  // connection is closed and not reused.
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

  // Marks `host` as the most recently used and evicts the oldest beyond the limit: a 51st host
  // closes the idle handles of the one at the front. The caller must hold `pool_mutex`.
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
  // The callbacks receive this pointer, so the Impl must keep its address for as long as the share
  // lives.
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  // Only cookies and DNS results are shared between handles. Open connections stay with their own
  // handle, which is why whole handles are pooled.
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

// Easy handles go first, because libcurl refuses to free a share still in use. Only idle handles
// are reached here, so no `get` may be running.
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
  const std::uint64_t started = impl_->epoch;
  const std::function<bool()> abandoned = [this, started] { return impl_->epoch != started; };
  for (int attempt = 0;; ++attempt) {
    const bool retry_left = attempt < 3;
    CURL* c = impl_->acquire(host);
    HttpResponse response;
    try {
      response = perform(c, full_url, {}, "GET", std::nullopt, timeout_s, timeout_s, kMarketRequestSeconds,
                         kMaxMarketAnswerBytes, &abandoned);
      impl_->release(host, c, true);
    } catch (const HttpError& e) {
      impl_->release(host, c, false);
      // An error raised after the headers arrived is passed on at once, as is one caused by
      // abandonment.
      if (e.after_headers || !retry_left || abandoned()) throw;
      ++consecutive_failures;
      impl_->rest(consecutive_failures <= 1 ? 0.0 : 0.1 * (1 << (consecutive_failures - 1)), started, full_url);
      continue;
    }
    // A redirect is followed only within the same https origin; any other is the answer (and
    // fails as one that is not 200).
    if (!response.redirect_url.empty() && redirects < kMaxRedirects && same_https_origin(full_url, response.redirect_url)) {
      full_url = response.redirect_url;
      ++redirects;
      // Cancels the loop's increment, so following a redirect does not use up an attempt.
      --attempt;
      continue;
    }
    const bool forced = std::find(std::begin(kForceList), std::end(kForceList), response.status) != std::end(kForceList);
    auto retry_after = response.header("retry-after");
    const bool retry_after_status = response.status == 413 || response.status == 429 || response.status == 503;
    // 413 and 429 are retried only when the answer carries a Retry-After header; the statuses in
    // the list are retried with or without it.
    if (!forced && !(retry_after_status && retry_after)) return response;
    if (!retry_left) {
      if (forced) throw HttpError("Max retries exceeded: too many " + std::to_string(response.status) + " error responses (" + full_url + ")", false);
      return response;
    }
    ++consecutive_failures;
    std::optional<double> delay = retry_after ? retry_after_seconds(*retry_after, now_seconds()) : std::nullopt;
    // However long the server asks for, a wait is at most a minute: a stop must not wait on it.
    if (delay && *delay > 0) impl_->rest(std::min(*delay, kLongestRetryAfterSeconds), started, full_url);
    else impl_->rest(consecutive_failures <= 1 ? 0.0 : 0.1 * (1 << (consecutive_failures - 1)), started, full_url);
  }
}

void PooledHttpClient::abandon_in_flight() {
  {
    // The epoch moves under the mutex the waiters hold while testing it. Otherwise a waiter could
    // test the old value, miss the notification and sleep out its full time.
    std::lock_guard lock(impl_->rest_mutex);
    ++impl_->epoch;
  }
  impl_->rest_wake.notify_all();
}

}  // namespace corvantis
