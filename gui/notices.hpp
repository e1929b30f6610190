#pragma once
// Desktop notifications for what needs the trader while the window is in the background: an
// account paused by a limit, a holding set aside, a request failing again and again, trading
// stopped by itself. Each cause is told at most once a minute.
#include <map>
#include <optional>
#include <string>

namespace corvantis {

struct Notice {
  std::string cause;  // what the once-a-minute rule counts by (kind and account)
  std::string title, text;
};

// Returns the notice a log line calls for, or nothing for a line that needs no one.
std::optional<Notice> notice_for(const std::string& level, const std::string& message);

// Lets one notice per cause through every `quiet_seconds`.
class NoticeGate {
 public:
  explicit NoticeGate(double quiet_seconds = 60) : quiet_(quiet_seconds) {}
  // Returns true when `cause` was not let through in the `quiet_seconds` before `now`
  // (steady seconds), and counts it as let through.
  bool allow(const std::string& cause, double now);

 private:
  double quiet_;
  std::map<std::string, double> told_at_;
};

}  // namespace corvantis
