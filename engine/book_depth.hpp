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

// What a fill-and-kill buy may spend and the average price it pays.
struct BuyPlan {
  double usdt = 0;
  double price = 0;
};
// Returns the most, up to `wanted`, that the asks at or below `limit` take and whose shares the
// bids at or above their floor (the average price × (1 − floor_pct / 100)) take back at once
// after `taken_first` shares sold before them, with its average price; {0, 0} when nothing can
// be bought so.
BuyPlan plan_buy(const BookLevels& book, double limit, double floor_pct, double wanted, double taken_first = 0);

}  // namespace corvantis
