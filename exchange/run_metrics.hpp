#pragma once
// Figures a running program keeps for its operators: a latency histogram, and the counts of
// HTTP requests and of their failures by cause (every request of the process: exchange, market
// data and chain). Lock-free; read at any time from any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace corvantis {

// Durations sorted into fixed buckets, with their count and sum.
class LatencyHistogram {
 public:
  // The buckets' upper bounds in seconds (the last, +Inf, is implied).
  static constexpr std::array<double, 11> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                     0.05,   0.1,   0.25,   1,     5};
  struct Reading {
    std::array<std::uint64_t, kBounds.size() + 1> counts{};  // per bucket, not cumulative; last: above 5 s
    std::uint64_t count = 0;
    double sum_seconds = 0;
    double last_seconds = 0;
  };
  // Adds one duration (a negative one counts as 0).
  void add(double seconds);
  Reading read() const;

 private:
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> counts_{};
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> sum_nanos_{0};
  std::atomic<std::uint64_t> last_nanos_{0};
};

// The causes a request fails by, as counted.
enum class RequestFailure { NotSent, Timeout, Network, TooLarge, Abandoned, ClientError, RateLimited, ServerError };
inline constexpr std::size_t kRequestFailureKinds = 8;
// Returns the label of a cause ("not_sent", "timeout", "network", "too_large", "abandoned",
// "http_4xx", "http_429", "http_5xx").
const char* failure_label(RequestFailure cause);

struct RequestCounts {
  std::uint64_t requests = 0;
  std::array<std::uint64_t, kRequestFailureKinds> failures{};  // by RequestFailure
};

// Counts one request attempt.
void count_request();
// Counts one failed request attempt by its cause.
void count_request_failure(RequestFailure cause);
// Counts an answer's status: 429, other 4xx and 5xx as failures; others not.
void count_answer_status(long status);
// Returns the counts since the process started.
RequestCounts request_counts();

}  // namespace corvantis
