// The market scanner: passes over the active markets, 20 analyses at a time, ranked by the
// expected loss of one round trip and published whole.
#include <algorithm>

#include "exchange/json_reading.hpp"

#include "config/text_util.hpp"
#include "engine/bot_engine.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

json parsed_if_text(const json& value) { return value.is_string() ? parse_json_bounded(value.get<std::string>()) : value; }

// Returns true when two market records have the same plan because they agree on all that a
// plan is made from: being an object, and the question, token list and outcomes (each present
// or absent alike).
bool same_plan_fields(const json& a, const json& b) {
  if (!a.is_object() || !b.is_object()) return !a.is_object() && !b.is_object();
  for (const char* key : {"clobTokenIds", "outcomes", "question"}) {
    auto ia = a.find(key), ib = b.find(key);
    if ((ia == a.end()) != (ib == b.end())) return false;
    if (ia != a.end() && *ia != *ib) return false;
  }
  return true;
}

}  // namespace

std::optional<MarketPlan> plan_market(const json& market) {
  try {
    if (!market.is_object()) return std::nullopt;
    json tokens = market.contains("clobTokenIds") ? parsed_if_text(market["clobTokenIds"]) : json::array();
    if (tokens.is_null() || (tokens.is_array() && tokens.empty())) return std::nullopt;
    if (!tokens.is_array()) return std::nullopt;  // a token list that cannot be walked
    json outcomes = market.contains("outcomes") ? parsed_if_text(market["outcomes"]) : json::array();
    if (!outcomes.is_array()) return std::nullopt;
    MarketPlan plan;
    if (auto q = market.find("question"); q != market.end() && !q->is_null()) plan.title = text_of(*q);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      plan.directions.push_back(i < outcomes.size() ? text_of(outcomes[i]) : "Option " + std::to_string(i + 1));
      plan.token_ids.push_back(text_of(tokens[i]));
    }
    return plan;
  } catch (const std::exception&) {
    return std::nullopt;  // the whole market yields nothing
  }
}

std::optional<MarketEntry> BotEngine::entry_of(const MarketPlan& plan, std::size_t i, const std::array<double, 4>& book,
                                               const StrategyParams& p) {
  auto [bid, bid_size, ask, ask_size] = book;
  if (bid == 0 || ask == 0) return std::nullopt;
  if (ask < 0.1) return std::nullopt;
  MarketEntry e;
  e.direction = plan.directions[i];
  e.token_id = plan.token_ids[i];
  e.title = plan.title;
  e.bid_p = round_display(bid * 100);
  e.ask_p = round_display(ask * 100);
  e.spread = round_display(e.ask_p - e.bid_p);
  // A price outside 0 to 1 is no real quote: such an entry is shown but never traded.
  e.valid = e.spread <= p.spread_threshold && bid > 0 && bid <= 1 && ask <= 1;
  e.ask_depth_usdt = ask_size * ask;
  e.bid_depth_usdt = bid_size * bid;
  e.loss_usdt = ask > 0 ? p.buy_amount_usdt * ((ask - bid) / ask) : 999.0;
  e.raw_bid_p = bid;
  e.raw_ask_p = ask;
  e.sort_ask_p = ask;
  return e;
}

std::array<double, 4> BotEngine::book_of(const std::string& token_id) {
  try {
    return deps_.market->fetch_token_price_raw(token_id);
  } catch (const std::exception&) {
    return {0, 0, 0, 0};
  }
}

MarketList BotEngine::_analyze_single_market(const json& market) {
  std::optional<MarketPlan> plan = plan_market(market);
  if (!plan) return {};
  const StrategyParams p = params();
  MarketList entries;
  for (std::size_t i = 0; i < plan->token_ids.size(); ++i)
    if (auto e = entry_of(*plan, i, book_of(plan->token_ids[i]), p)) entries.push_back(std::move(*e));
  return entries;
}

bool BotEngine::scan_once() {
  auto planned = std::make_shared<PlannedList>();
  planned->list = deps_.market->get_active_markets();
  const json& markets = planned->list;
  if (!json_truthy(markets)) return false;  // false, 0 and "" are as empty as null and []
  const std::size_t n = markets.is_array() ? markets.size() : 0;
  const std::shared_ptr<const PlannedList> last = planned_.load();
  // The work of a pass is one book request per token, spread over the kept pool; the results
  // are gathered in market order and token order, whatever order they came in.
  std::vector<std::optional<MarketPlan>>& plans = planned->plans;
  plans.resize(n);
  std::vector<std::pair<std::size_t, std::size_t>> tokens;  // (market, token) of each request
  for (std::size_t m = 0; m < n; ++m) {
    const bool unchanged = last && m < last->plans.size() && same_plan_fields(last->list[m], markets[m]);
    plans[m] = unchanged ? last->plans[m] : plan_market(markets[m]);
    if (plans[m])
      for (std::size_t i = 0; i < plans[m]->token_ids.size(); ++i) tokens.emplace_back(m, i);
  }
  planned_ = planned;
  std::vector<std::array<double, 4>> books(tokens.size());
  scan_pool_->run(tokens.size(), [&](std::size_t k) {
    books[k] = book_of(plans[tokens[k].first]->token_ids[tokens[k].second]);
  });
  const StrategyParams p = params();
  MarketList gathered;
  for (std::size_t k = 0; k < tokens.size(); ++k)
    if (auto e = entry_of(*plans[tokens[k].first], tokens[k].second, books[k], p)) gathered.push_back(std::move(*e));
  publish_market_cache(rank(std::move(gathered)));
  return true;
}

void BotEngine::_scan_market_loop() {
  log("INFO", "=== 市场扫描线程启动 ===");
  while (scanner_running_ && !closing_) {
    try {
      const double started = deps_.clock->steady_seconds();
      if (!scan_once()) {
        deps_.clock->sleep(5);
        continue;
      }
      const double elapsed = deps_.clock->steady_seconds() - started;
      deps_.clock->sleep(std::max(1.0, params().monitor_interval - elapsed));
    } catch (const std::exception& e) {
      log("ERROR", std::string("扫描线程异常: ") + e.what());
      deps_.clock->sleep(5);
    }
  }
}

}  // namespace corvantis
