/*
 * Turns a raw market record into the title, outcome names and token ids to price, and tells
 * whether two records would give the same plan so that an earlier one can be reused. Both
 * functions must cover the same fields: one read by plan_market() but not compared by
 * same_plan_fields() would leave stale plans in use.
 */
#include "engine/market_plan.hpp"

#include "config/config_loader.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

// A list may come as an array or as text holding one; a parse error ends in plan_market()'s catch.
json parsed_if_text(const json& value) { return value.is_string() ? parse_json_bounded(value.get<std::string>()) : value; }

}  // namespace

bool same_plan_fields(const json& a, const json& b) {
  // Two records that are not objects match, as both plan to nothing.
  if (!a.is_object() || !b.is_object()) return !a.is_object() && !b.is_object();
  for (const char* key : {"clobTokenIds", "outcomes", "question"}) {
    auto ia = a.find(key), ib = b.find(key);
    if ((ia == a.end()) != (ib == b.end())) return false;
    if (ia != a.end() && *ia != *ib) return false;
  }
  return true;
}

std::optional<MarketPlan> plan_market(const json& market) {
  try {
    if (!market.is_object()) return std::nullopt;
    json tokens = market.contains("clobTokenIds") ? parsed_if_text(market["clobTokenIds"]) : json::array();
    if (tokens.is_null() || (tokens.is_array() && tokens.empty())) return std::nullopt;
    if (!tokens.is_array()) return std::nullopt;  // a token list that cannot be walked
    json outcomes = market.contains("outcomes") ? parsed_if_text(market["outcomes"]) : json::array();
    if (!outcomes.is_array()) return std::nullopt;
    MarketPlan plan;
    // Titles and outcome names come from outside: they reach the log, the terminal and the CSV.
    if (auto q = market.find("question"); q != market.end() && !q->is_null()) plan.title = visible_text(text_of(*q));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // Keeps both vectors the same length: a third token with two outcomes becomes "Option 3",
      // and surplus outcomes are ignored.
      plan.directions.push_back(i < outcomes.size() ? visible_text(text_of(outcomes[i])) : "Option " + std::to_string(i + 1));
      plan.token_ids.push_back(text_of(tokens[i]));
    }
    return plan;
  } catch (const std::exception&) {
    return std::nullopt;  // the whole market yields nothing
  }
}

}  // namespace corvantis
