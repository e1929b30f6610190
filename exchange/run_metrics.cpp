/*
 * Keeps request figures in relaxed atomics, so that threads can record without locks. A duration
 * goes into one histogram bucket and into running nanosecond totals, while requests and failures
 * go to process-wide counters that an answer's status also feeds. Readers copy the values one by
 * one, so a snapshot taken during updates may mix slightly different moments.
 */
#include "exchange/run_metrics.hpp"

#include <algorithm>

namespace corvantis {

void LatencyHistogram::add(double seconds) {
  // With 0.0 as the first argument, a NaN also becomes 0, because the comparison with it is false.
  seconds = std::max(0.0, seconds);
  // Finds the first bound not below the duration, so a bound belongs to its own bucket: 0.001 goes
  // to index 1, 0.003 to index 3, and 7 to the extra last index 11.
  const std::size_t bucket = std::lower_bound(kBounds.begin(), kBounds.end(), seconds) - kBounds.begin();
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  // The cap of 1e9 seconds keeps the product at 1e18 or less, which fits 64 bits.
  const auto nanos = static_cast<std::uint64_t>(std::min(seconds, 1e9) * 1e9);
  sum_nanos_.fetch_add(nanos, std::memory_order_relaxed);
  last_nanos_.store(nanos, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
}

LatencyHistogram::Reading LatencyHistogram::read() const {
  Reading r;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    r.counts[i] = counts_[i].load(std::memory_order_relaxed);
    r.count += r.counts[i];  // the count agrees with its buckets even mid-add
  }
  r.sum_seconds = static_cast<double>(sum_nanos_.load(std::memory_order_relaxed)) / 1e9;
  r.last_seconds = static_cast<double>(last_nanos_.load(std::memory_order_relaxed)) / 1e9;
  return r;
}

namespace {

std::atomic<std::uint64_t> g_requests{0};
// Indexed by the numeric value of RequestFailure, so `kRequestFailureKinds` must grow with the
// enum.
std::array<std::atomic<std::uint64_t>, kRequestFailureKinds> g_failures{};

}  // namespace

const char* failure_label(RequestFailure cause) {
  switch (cause) {
    case RequestFailure::NotSent: return "not_sent";
    case RequestFailure::Timeout: return "timeout";
    case RequestFailure::Network: return "network";
    case RequestFailure::TooLarge: return "too_large";
    case RequestFailure::Abandoned: return "abandoned";
    case RequestFailure::ClientError: return "http_4xx";
    case RequestFailure::RateLimited: return "http_429";
    case RequestFailure::ServerError: return "http_5xx";
  }
  return "other";
}

void count_request() { g_requests.fetch_add(1, std::memory_order_relaxed); }

void count_request_failure(RequestFailure cause) {
  g_failures[static_cast<std::size_t>(cause)].fetch_add(1, std::memory_order_relaxed);
}

void count_answer_status(long status) {
  // Tested before the 4xx range, which would otherwise take it.
  if (status == 429) count_request_failure(RequestFailure::RateLimited);
  else if (status >= 400 && status < 500) count_request_failure(RequestFailure::ClientError);
  else if (status >= 500) count_request_failure(RequestFailure::ServerError);
}

RequestCounts request_counts() {
  RequestCounts out;
  out.requests = g_requests.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < kRequestFailureKinds; ++i) out.failures[i] = g_failures[i].load(std::memory_order_relaxed);
  return out;
}

}  // namespace corvantis
