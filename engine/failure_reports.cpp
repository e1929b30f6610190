/*
 * Lets one failure line per note and cause through in each quiet window and counts the rest in a
 * map guarded by a mutex.
 */
#include "engine/failure_reports.hpp"

namespace corvantis {

std::string FailureReports::report(const std::string& note, const std::string& cause, const std::string& detail,
                                   double now) {
  std::lock_guard lock(mutex_);
  auto [it, first] = seen_.try_emplace({note, cause});
  Seen& seen = it->second;
  if (!first && now - seen.logged_at < kQuietSeconds) {
    ++seen.left_out;
    return "";
  }
  std::string line = "[" + note + "] ⚠️ 请求失败 (" + cause + ")";
  if (!detail.empty()) line += ": " + detail;
  if (seen.left_out > 0) line += "（此前 30 秒内另有 " + std::to_string(seen.left_out) + " 次）";
  // Only a returned line restarts the window, so steady failures cannot postpone the next one.
  seen.logged_at = now;
  seen.left_out = 0;
  return line;
}

}  // namespace corvantis
