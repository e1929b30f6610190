// The market scanner: passes over the active markets, 20 analyses at a time, ranked by the
// expected loss of one round trip and published whole.
#include <algorithm>

#include "exchange/json_reading.hpp"
#include <atomic>
#include <thread>

#include "config/text_util.hpp"
#include "engine/bot_engine.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

constexpr int kMaxAnalyses = 20;

json parsed_if_text(const json& value) { return value.is_string() ? parse_json_bounded(value.get<std::string>()) : value; }

}  // namespace

MarketList BotEngine::_analyze_single_market(const json& market) {
  try {
    if (!market.is_object()) return {};
    json tokens = market.contains("clobTokenIds") ? parsed_if_text(market["clobTokenIds"]) : json::array();
    if (tokens.is_null() || (tokens.is_array() && tokens.empty())) return {};
    if (!tokens.is_array()) return {};  // a token list that cannot be walked
    json outcomes = market.contains("outcomes") ? parsed_if_text(market["outcomes"]) : json::array();
    if (!outcomes.is_array()) return {};
    const double buy_amount = params().buy_amount_usdt;
    std::optional<std::string> title;
    if (auto q = market.find("question"); q != market.end() && !q->is_null()) title = text_of(*q);

    MarketList entries;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      MarketEntry e;
      e.direction = i < outcomes.size() ? text_of(outcomes[i]) : "Option " + std::to_string(i + 1);
      e.token_id = text_of(tokens[i]);
      auto [bid, bid_size, ask, ask_size] = deps_.market->fetch_token_price_raw(e.token_id);
      if (bid == 0 || ask == 0) continue;
      if (ask < 0.1) continue;
      e.title = title;
      e.bid_p = round_display(bid * 100);
      e.ask_p = round_display(ask * 100);
      e.spread = round_display(e.ask_p - e.bid_p);
      e.valid = e.spread <= params().spread_threshold;
      e.ask_depth_usdt = ask_size * ask;
      e.bid_depth_usdt = bid_size * bid;
      e.loss_usdt = ask > 0 ? buy_amount * ((ask - bid) / ask) : 999.0;
      e.raw_bid_p = bid;
      e.raw_ask_p = ask;
      e.sort_ask_p = ask;
      entries.push_back(std::move(e));
    }
    return entries;
  } catch (const std::exception&) {
    return {};  // the whole market yields nothing
  }
}

bool BotEngine::scan_once() {
  json markets = deps_.market->get_active_markets();
  if (!json_truthy(markets)) return false;  // false, 0 and "" are as empty as null and []
  const std::size_t n = markets.is_array() ? markets.size() : 0;
  std::vector<MarketList> results(n);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  const std::size_t threads = std::min<std::size_t>(kMaxAnalyses, n);
  try {
    for (std::size_t t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (std::size_t i; (i = next++) < n;) results[i] = _analyze_single_market(markets[i]);
      });
  } catch (...) {
    next = n;  // no task outlives the pass
    for (auto& th : pool) th.join();
    throw;
  }
  for (auto& th : pool) th.join();
  MarketList gathered;
  for (auto& r : results) gathered.insert(gathered.end(), std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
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
