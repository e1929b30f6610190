#include "status/status_log.hpp"

#include <algorithm>

namespace corvantis {

void StatusLog::add(const std::string& level, const std::string& message, double at) {
  std::lock_guard lock(mutex_);
  lines_.push_back({next_++, at, level, message});
  while (lines_.size() > capacity_) lines_.pop_front();
}

std::vector<StatusLogLine> StatusLog::after(std::uint64_t after, std::size_t limit) const {
  std::lock_guard lock(mutex_);
  // Numbers rise by one along the deque: the first line above `after` is found by arithmetic.
  std::size_t first = 0;
  if (!lines_.empty() && after >= lines_.front().seq) first = std::min<std::uint64_t>(after - lines_.front().seq + 1, lines_.size());
  first = std::max(first, lines_.size() - std::min(limit, lines_.size()));
  return {lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end()};
}

std::uint64_t StatusLog::last_seq() const {
  std::lock_guard lock(mutex_);
  return next_ - 1;
}

}  // namespace corvantis
