#pragma once
// When the reconciler asks the exchange again about an order that no check has confirmed.
#include <optional>

namespace corvantis {

// How long the reconciler keeps asking about one order.
inline constexpr double kReconcileHorizonSeconds = 24 * 3600;

// Returns the time of the next query of an order placed at `placed_at`, after `checks_done`
// queries beyond its first fill check, counted from `now`: 2 s, 5 s, 15 s, 1 min, 5 min, then
// every 15 min. Returns nothing once that time would lie past the 24 h horizon.
std::optional<double> next_check_time(double placed_at, int checks_done, double now);

}  // namespace corvantis
