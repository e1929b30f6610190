#include "journal/check_schedule.hpp"

#include <array>

namespace corvantis {

std::optional<double> next_check_time(double placed_at, int checks_done, double now) {
  static constexpr std::array<double, 5> kSteps = {2, 5, 15, 60, 300};
  const double delay = checks_done >= 0 && checks_done < static_cast<int>(kSteps.size())
                           ? kSteps[static_cast<std::size_t>(checks_done)]
                           : 900;
  const double at = now + delay;
  if (at > placed_at + kReconcileHorizonSeconds) return std::nullopt;
  return at;
}

}  // namespace corvantis
