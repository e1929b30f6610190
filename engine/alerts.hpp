#pragma once
// Alerts that leave the machine: the log lines a user away from it must hear of (an account
// paused by a limit or target, a holding set aside, requests failing again and again, a balance
// on the chain that differs from the journal, trading stopped by itself, a stop that left shares
// held) and the day's summary at midnight. At most one
// per cause and account each quiet time; sent from a thread of its own through a bounded queue,
// so that trading never waits for them; a destination that fails is logged once until it works.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_clock.hpp"
#include "engine/engine_records.hpp"
#include "exchange/alert_sender.hpp"

namespace corvantis {

// One account's figures in the daily summary.
struct SummaryRow {
  std::string note;
  double volume = 0, loss = 0;
  long long rounds = 0;
};

// Returns the alert a log line calls for (cause, account note, title, text), or nothing.
// Addresses in the text are shortened. Raises nothing.
std::optional<Alert> alert_for(const std::string& level, const std::string& message);

// Returns the daily summary of the day that began at `day_start` (local midnight). Raises nothing.
Alert summary_alert(const std::vector<SummaryRow>& rows, double day_start);

class Alerts {
 public:
  static constexpr std::size_t kQueueLimit = 64;
  // Delivers one request; returns "" when delivered, else why not (secrets masked).
  using Post = std::function<std::string(const HttpRequest&, const AlertSettings&)>;
  // The figures of each account over [from, to).
  using Summary = std::function<std::vector<SummaryRow>(double from, double to)>;

  // `post`: none sends with post_alert. Starts no thread until settings are given. Raises nothing.
  Alerts(LogSink log, std::shared_ptr<EngineClock> clock, Summary summary = {}, Post post = {});
  // Waits for the queue to empty (at most about 10 s), then ends the thread.
  ~Alerts();
  Alerts(const Alerts&) = delete;
  Alerts& operator=(const Alerts&) = delete;

  // Replaces the settings (nothing or empty: no alerts); starts the thread on first use. Raises
  // nothing.
  void configure(std::optional<AlertSettings> settings);
  // Queues the alert this log line calls for, unless the same cause and account had one within
  // the quiet time or the queue is full. Never blocks on the network. Raises nothing.
  void observe(const std::string& level, const std::string& message);
  // Queues `alert` under the same rule. Returns whether it was queued. Raises nothing.
  bool raise(const Alert& alert);
  // Sends the summary of the day just ended once the local date has changed since the last call
  // (the first call only notes the date). The thread calls it every second. Raises nothing.
  void check_midnight(double wall_now);
  // Sends what is queued (at most about 10 s) and ends the thread. Raises nothing.
  void close();

 private:
  void run();
  void deliver(const Alert& alert, const AlertSettings& settings);

  LogSink log_;
  std::shared_ptr<EngineClock> clock_;
  Summary summary_;
  Post post_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<AlertSettings> settings_;
  std::deque<Alert> queue_;
  std::map<std::string, double> sent_at_;     // cause|account → steady seconds
  std::map<std::string, bool> failing_;       // destination → its failure was logged
  bool overflow_logged_ = false;
  std::atomic<bool> closing_{false};
  std::function<bool()> abandoned_ = [this] { return closing_.load(); };  // a send in flight ends at close
  bool sending_ = false;
  double day_start_ = -1;
  std::thread thread_;
};

}  // namespace corvantis
