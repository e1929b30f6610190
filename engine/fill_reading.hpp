#pragma once
// Reading an order detail from the exchange: the executed quantity and whether the order is done.
#include <nlohmann/json.hpp>
#include <optional>

#include "exchange/uint256.hpp"

namespace corvantis {

struct FillReading {
  // The executed quantity in base units when the detail shows a positive one (it may truncate
  // to 0 below one base unit); nothing when it shows none or cannot be read.
  std::optional<BigInt> executed;
  // The exchange will report no further fills of this order.
  bool final = false;
  // The quantity is there but cannot be read (not a finite number, negative, out of range):
  // whatever the status says, the order is not final.
  bool unreadable = false;
};

// Returns what one order detail says. A detail that is not an object reads as nothing, not final.
// Quantity rule: `executedQty`, or `origQty` when that is zero and `status` is exactly "FILLED".
// A status that names a live order (PENDING, OPEN, LIVE, ...) is not final; any other present
// status is, and so is a positive fill without a status; a quantity that cannot be read makes
// the reading unreadable and never final, and so does a status "FILLED" without a positive
// quantity or written in another case ("filled"). Raises nothing.
FillReading read_fill(const nlohmann::ordered_json& detail);

}  // namespace corvantis
