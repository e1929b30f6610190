/*
 * Works in passes: scan_once() fetches the market list, plans each record, requests a book per
 * token, then ranks and publishes the usable entries, while run_loop() repeats and spaces the
 * passes. A failed book request costs only its own token, because book_of() turns it into zeros
 * that entry_of() rejects. A failure to fetch the list ends the pass and leaves the previous
 * ranking in place.
 */
#include "engine/market_scanner.hpp"

#include <algorithm>
#include <cmath>

#include "config/config_loader.hpp"
#include "engine/money.hpp"

namespace corvantis {

using json = nlohmann::ordered_json;

std::optional<MarketEntry> MarketScanner::entry_of(const MarketPlan& plan, std::size_t i, const std::array<double, 4>& book,
                                                   const StrategyParams& p) {
  auto [bid, bid_size, ask, ask_size] = book;
  if (bid == 0 || ask == 0) return std::nullopt;
  // Also keeps a zero or negative ask away from the division in loss_usdt.
  if (ask < 0.1) return std::nullopt;
  MarketEntry e;
  e.direction = plan.directions[i];
  e.token_id = plan.token_ids[i];
  e.title = plan.title;
  e.bid_p = round_display(bid * 100);
  e.ask_p = round_display(ask * 100);
  // Taken from the rounded prices, so the threshold is tested against the same figure that is
  // shown.
  e.spread = round_display(e.ask_p - e.bid_p);
  // A price outside 0 to 1 is no real quote: such an entry is shown but never traded.
  e.valid = e.spread <= p.spread_threshold && bid > 0 && bid <= 1 && ask <= 1;
  e.ask_depth_usdt = ask_size * ask;
  e.bid_depth_usdt = bid_size * bid;
  // Buying for 100 USDT at 0.50 and selling at 0.48 loses 100 × 0.02 / 0.50 = 4 USDT.
  e.loss_usdt = ask > 0 ? p.buy_amount_usdt * ((ask - bid) / ask) : 999.0;
  e.raw_bid_p = bid;
  e.raw_ask_p = ask;
  e.sort_ask_p = ask;
  return e;
}

std::array<double, 4> MarketScanner::book_of(const std::string& token_id) {
  try {
    return market_->fetch_token_price_raw(token_id);
  } catch (const std::exception&) {
    return {0, 0, 0, 0};
  }
}

// Requests the books one after another on the caller's thread and leaves the published ranking and
// the kept plans alone.
MarketList MarketScanner::analyze_single_market(const json& market) {
  std::optional<MarketPlan> plan = plan_market(market);
  if (!plan) return {};
  const StrategyParams p = params_.get();
  MarketList entries;
  for (std::size_t i = 0; i < plan->token_ids.size(); ++i)
    if (auto e = entry_of(*plan, i, book_of(plan->token_ids[i]), p)) entries.push_back(std::move(*e));
  return entries;
}

bool MarketScanner::scan_once() {
  auto planned = std::make_shared<PlannedList>();
  planned->list = market_->get_active_markets();
  const json& markets = planned->list;
  if (!json_truthy(markets)) return false;  // false, 0 and "" are as empty as null and []
  // A list that is neither empty nor an array counts as no markets: the pass then publishes an
  // empty ranking and returns true.
  const std::size_t n = markets.is_array() ? markets.size() : 0;
  const std::shared_ptr<const PlannedList> last = planned_.load();
  // The work of a pass is one book request per token, spread over the kept pool; the results
  // are gathered in market order and token order, whatever order they came in.
  std::vector<std::optional<MarketPlan>>& plans = planned->plans;
  plans.resize(n);
  std::vector<std::pair<std::size_t, std::size_t>> tokens;  // (market, token) of each request
  for (std::size_t m = 0; m < n; ++m) {
    // Records are compared by position, so a market inserted at the front makes the shifted ones
    // be planned again; that costs time, not correctness.
    const bool unchanged = last && m < last->plans.size() && same_plan_fields(last->list[m], markets[m]);
    plans[m] = unchanged ? last->plans[m] : plan_market(markets[m]);
    if (plans[m])
      for (std::size_t i = 0; i < plans[m]->token_ids.size(); ++i) tokens.emplace_back(m, i);
  }
  planned_ = planned;
  // Sized up front so that each job writes only its own slot and needs no lock.
  std::vector<std::array<double, 4>> books(tokens.size());
  pool_.run(tokens.size(), [&](std::size_t k) {
    books[k] = book_of(plans[tokens[k].first]->token_ids[tokens[k].second]);
  });
  // Read once, after the requests, so the whole ranking follows one set of parameters.
  const StrategyParams p = params_.get();
  MarketList gathered;
  for (std::size_t k = 0; k < tokens.size(); ++k)
    if (auto e = entry_of(*plans[tokens[k].first], tokens[k].second, books[k], p)) gathered.push_back(std::move(*e));
  publish(rank(std::move(gathered)));
  return true;
}

void MarketScanner::run_loop(const RunControl& run) {
  log_("INFO", "=== 市场扫描线程启动 ===");
  while (running_ && !run.closing()) {
    try {
      const double started = clock_->steady_seconds();
      if (!scan_once()) {
        clock_->sleep(5);
        continue;
      }
      const double elapsed = clock_->steady_seconds() - started;
      pass_seconds_.add(elapsed);
      // With an interval of 10 s, a pass of 4 s is followed by 6 s of sleep, and one of 12 s by
      // the minimum of 1 s.
      clock_->sleep(std::max(1.0, params_.get().monitor_interval - elapsed));
    } catch (const std::exception& e) {
      log_("ERROR", std::string("扫描线程异常: ") + e.what());
      clock_->sleep(5);
    }
  }
}

MarketList MarketScanner::rank(MarketList entries) {
  // Numbers that are not numbers sort last, so the ordering stays valid.
  auto ascending = [](double x) { return std::isnan(x) ? INFINITY : x; };
  auto descending = [](double x) { return std::isnan(x) ? -INFINITY : x; };
  // Equal losses fall back to the higher ask, then the deeper ask; full ties keep market and token
  // order.
  std::stable_sort(entries.begin(), entries.end(), [&](const MarketEntry& a, const MarketEntry& b) {
    if (ascending(a.loss_usdt) != ascending(b.loss_usdt)) return ascending(a.loss_usdt) < ascending(b.loss_usdt);
    if (descending(a.sort_ask_p) != descending(b.sort_ask_p)) return descending(a.sort_ask_p) > descending(b.sort_ask_p);
    return descending(a.ask_depth_usdt) > descending(b.ask_depth_usdt);
  });
  return entries;
}

}  // namespace corvantis
