#pragma once
// What to price in one market record: its title and, per outcome token, its name and id.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvantis {

struct MarketPlan {
  std::optional<std::string> title;
  std::vector<std::string> directions, token_ids;
};
// Returns the plan of one market record, or nothing when the record yields no entries (not an
// object, a token or outcome list that cannot be read). Sends nothing, raises nothing.
std::optional<MarketPlan> plan_market(const nlohmann::ordered_json& market);

// Returns true when two market records have the same plan because they agree on all that a
// plan is made from: being an object, and the question, token list and outcomes (each present
// or absent alike).
bool same_plan_fields(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);

}  // namespace corvantis
