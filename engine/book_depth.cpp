#include "engine/book_depth.hpp"

#include <algorithm>

#include "engine/money.hpp"

namespace corvantis {
namespace {

// The shares (not base units) the bids at or above `floor` take.
double bid_shares_at_or_above(const BookLevels& book, double floor) {
  double shares = 0;
  for (const BookLevel& l : book.bids)
    if (l.price >= floor) shares += l.size;
  return shares;
}

}  // namespace

BigInt shares_bid_at_or_above(const BookLevels& book, double floor) {
  const double shares = bid_shares_at_or_above(book, floor);
  return shares > 0 ? buy_amount_base_units(shares) : BigInt(0);
}

double usdt_asked_at_or_below(const BookLevels& book, double limit) {
  double usdt = 0;
  for (const BookLevel& l : book.asks)
    if (l.price <= limit) usdt += l.price * l.size;
  return usdt;
}

double sell_average_price(const BookLevels& book, const BigInt& shares) {
  double left = shares.convert_to<double>() / 1e18, got = 0;
  const double total = left;
  if (total <= 0) return 0;
  for (const BookLevel& l : book.bids) {
    const double take = std::min(left, l.size);
    got += take * l.price;
    left -= take;
    if (left <= total * 1e-12) return got / total;
  }
  return 0;
}

double buy_average_price(const BookLevels& book, double usdt) {
  double left = usdt, shares = 0;
  if (usdt <= 0) return 0;
  for (const BookLevel& l : book.asks) {
    const double take = std::min(left, l.price * l.size);
    shares += take / l.price;
    left -= take;
    if (left <= usdt * 1e-12) return usdt / shares;
  }
  return 0;
}

BuyPlan plan_buy(const BookLevels& book, double limit, double floor_pct, double wanted, double taken_first) {
  // Spending less walks fewer asks: a lower average, a lower floor, more bids above it and
  // fewer shares to sell. So what can be sold back at once is every amount up to one bound.
  // Returns the average price of spending `usdt` when its shares can be sold back so, else 0.
  auto sold_back_at = [&](double usdt) {
    const double price = buy_average_price(book, usdt);
    if (price <= 0) return 0.0;
    return usdt / price + taken_first <= bid_shares_at_or_above(book, price * (1 - floor_pct / 100)) ? price : 0.0;
  };
  double high = std::min(wanted, usdt_asked_at_or_below(book, limit));
  if (high <= 0) return {};
  if (const double price = sold_back_at(high)) return {high, price};
  BuyPlan best;
  for (int i = 0; i < 48; ++i) {
    const double mid = (best.usdt + high) / 2;
    if (const double price = sold_back_at(mid)) best = {mid, price};
    else high = mid;
  }
  return best;
}

}  // namespace corvantis
