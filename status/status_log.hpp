#pragma once
// The newest log lines, kept for the status page, each with its number in the run.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace corvantis {

struct StatusLogLine {
  std::uint64_t seq = 0;  // 1, 2, … in the order the lines were added
  double at = 0;          // wall seconds
  std::string level, message;
};

class StatusLog {
 public:
  explicit StatusLog(std::size_t capacity = 1000) : capacity_(capacity) {}
  // Keeps one line; the oldest goes when `capacity` are kept. Raises nothing but std::bad_alloc.
  void add(const std::string& level, const std::string& message, double at);
  // Returns the newest `limit` lines numbered above `after`, oldest first.
  std::vector<StatusLogLine> after(std::uint64_t after, std::size_t limit) const;
  // Returns the number of the newest line (0: none yet).
  std::uint64_t last_seq() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<StatusLogLine> lines_;
  std::uint64_t next_ = 1;
};

}  // namespace corvantis
