#pragma once
// When the reconciler asks the exchange again about an order that no check has confirmed.
#include <optional>

namespace corvantis {

// How long the reconciler keeps asking about one order.
inline constexpr double kReconcileHorizonSeconds = 24 * 3600;

// Returns the time of the next query of an order placed at `placed_at`, counted from `now`:
// every 3 s for its first 3 minutes, then every minute until 10 minutes, every 5 minutes until
// 30, then every 15 minutes. Returns nothing once that time would lie past the 24 h horizon.
// (`checks_done` is kept for callers; the age of the order decides.)
std::optional<double> next_check_time(double placed_at, int checks_done, double now);

}  // namespace corvantis
