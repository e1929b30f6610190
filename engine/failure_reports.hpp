#pragma once
// Failed requests reported to the log at WARNING with the account's note, one line per account
// and cause every 30 seconds, with the count of those left out since.
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace corvantis {

class FailureReports {
 public:
  static constexpr double kQuietSeconds = 30;

  // Returns the line to log for this failure (without its level), or "" while the same account
  // and cause were reported less than 30 s before `now` (steady seconds). Raises nothing.
  std::string report(const std::string& note, const std::string& cause, const std::string& detail, double now);

 private:
  struct Seen {
    double logged_at = 0;
    long long left_out = 0;
  };
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Seen> seen_;
};

}  // namespace corvantis
