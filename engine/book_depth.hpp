#pragma once
// What a fill-and-kill order can take from a book it walks level by level: the shares the bids
// at or above a floor take, the USDT the asks up to a limit take, and the average price of
// either walk.
#include "exchange/market_data_fast.hpp"
#include "exchange/uint256.hpp"

namespace corvantis {

// Returns the shares (base units) the bids at or above `floor` can take. 0 when none.
BigInt shares_bid_at_or_above(const BookLevels& book, double floor);
// Returns the USDT the asks at or below `limit` can take. 0 when none.
double usdt_asked_at_or_below(const BookLevels& book, double limit);
// Returns the average price a sell of `shares` base units gets walking the bids best first;
// 0 when the bids cannot take all of it.
double sell_average_price(const BookLevels& book, const BigInt& shares);
// Returns the average price a buy spending `usdt` pays walking the asks best first; 0 when the
// asks cannot take all of it.
double buy_average_price(const BookLevels& book, double usdt);

}  // namespace corvantis
