#pragma once
// Desktop notifications for what needs the trader while the window is in the background: an
// account paused by a limit, a holding set aside, a request failing again and again, trading
// stopped by itself. Each cause is told at most once a minute, and after its first three at most
// once an hour: a proxy that stays dead does not call for the trader all day.
#include <map>
#include <optional>
#include <string>

namespace corvantis {

struct Notice {
  std::string cause;    // what the gate counts by (kind and account)
  std::string account;  // the account named (its note), "" when none
  std::string title, text;
};

// Returns the notice a log line calls for, or nothing for a line that needs no one.
std::optional<Notice> notice_for(const std::string& level, const std::string& message);

// Lets a notice of each cause through at most every `quiet_seconds`, and once `calm_after`
// have been let through, at most every `calm_seconds`.
class NoticeGate {
 public:
  explicit NoticeGate(double quiet_seconds = 60, int calm_after = 3, double calm_seconds = 3600)
      : quiet_(quiet_seconds), calm_after_(calm_after), calm_(calm_seconds) {}
  // Returns true when `cause` may be told at `now` (steady seconds), and counts it as told.
  bool allow(const std::string& cause, double now);

 private:
  struct Told {
    double at = 0;
    int times = 0;
  };
  double quiet_;
  int calm_after_;
  double calm_;
  std::map<std::string, Told> told_;
};

}  // namespace corvantis
