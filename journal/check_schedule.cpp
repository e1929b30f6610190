#include "journal/check_schedule.hpp"

#include <array>

namespace corvantis {

std::optional<double> next_check_time(double placed_at, int checks_done, double now) {
  (void)checks_done;
  // A fill not yet confirmed is a holding in doubt: asked about every few seconds while its
  // settlement may still come, then less and less often.
  const double age = now - placed_at;
  const double delay = age < 180 ? 3 : age < 600 ? 60 : age < 1800 ? 300 : 900;
  const double at = now + delay;
  if (at > placed_at + kReconcileHorizonSeconds) return std::nullopt;
  return at;
}

}  // namespace corvantis
