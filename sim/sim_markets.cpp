/*
 * Builds random markets for a simulated exchange and keeps their order books moving.
 * generate_markets draws the tokens of a market, fills their books through rebuild_book and wraps
 * the same token ids in a JSON record; random_walk later shifts the mids and rebuilds those books.
 * Prices are whole thousandths, kept from 1 to 999. The caller's generator is the one source of
 * chance, so the order of the draws is part of the result.
 */
#include "sim/sim_markets.hpp"

#include <algorithm>

namespace corvantis::sim {
namespace {

using json = nlohmann::ordered_json;

std::string random_token_id(std::mt19937_64& rng) {
  // The first digit is drawn from 1 to 9, so an id has no leading zero. With 60 to 77 digits it
  // exceeds a 64-bit integer and stays text.
  std::uniform_int_distribution<int> digit(0, 9), length(60, 77), first(1, 9);
  std::string id(1, static_cast<char>('0' + first(rng)));
  int n = length(rng);
  for (int i = 1; i < n; ++i) id += static_cast<char>('0' + digit(rng));
  return id;
}

const char* kTopics[] = {"BNB 收于 $800 以上", "ETH ETF 获批", "美联储降息", "比特币创新高", "SpaceX 成功发射",
                         "欧冠决赛主队获胜", "某公司发布新手机", "全球气温创纪录", "选举投票率超 60%", "油价跌破 $60"};

}  // namespace

void rebuild_book(TokenState& token, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> levels(2, 6), step(1, 3);
  std::uniform_int_distribution<int> size_shares(40, 4000);
  Book book;
  // Halving rounds down, and the ask is counted from the bid so that an odd spread stays exact:
  // mid 500 with spread 5 gives half 2, bid 498 and ask 503.
  std::int64_t half = token.spread_milli / 2;
  std::int64_t best_bid = token.mid_milli - half;
  std::int64_t best_ask = best_bid + token.spread_milli;
  if (!token.asks_only) {
    std::int64_t p = best_bid;
    // Levels move away from the best price by 1 to 3 thousandths and end early at the edge of the
    // price range, so a side can have fewer than the drawn number.
    for (int i = 0, n = levels(rng); i < n && p >= 1; ++i, p -= step(rng))
      book.bids.push_back({p, BigInt(size_shares(rng)) * kWei});
  }
  if (!token.bids_only) {
    std::int64_t p = best_ask;
    for (int i = 0, n = levels(rng); i < n && p <= 999; ++i, p += step(rng))
      book.asks.push_back({p, BigInt(size_shares(rng)) * kWei});
  }
  token.book = std::move(book);
}

MarketSet generate_markets(std::mt19937_64& rng, int count) {
  MarketSet set;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<std::int64_t> spread(1, 50), mid(150, 850), cheap_mid(40, 95);
  for (int m = 0; m < count; ++m) {
    int outcomes = unit(rng) < 0.75 ? 2 : 3;
    std::vector<std::string> ids;
    json names = json::array();
    for (int i = 0; i < outcomes; ++i) {
      std::string id = random_token_id(rng);
      ids.push_back(id);
      names.push_back(outcomes == 2 ? (i == 0 ? "Yes" : "No") : std::string(1, static_cast<char>('A' + i)) + " 方案");
      TokenState token;
      // One draw decides the token's kind. The ranges don't overlap, so a token is never both
      // bids-only and asks-only, which would leave its book empty.
      double kind = unit(rng);
      token.spread_milli = spread(rng);
      token.mid_milli = kind < 0.08 ? cheap_mid(rng) : mid(rng);  // some asks under 0.1
      token.bids_only = kind >= 0.08 && kind < 0.12;
      token.asks_only = kind >= 0.12 && kind < 0.16;
      rebuild_book(token, rng);
      set.tokens.emplace(id, std::move(token));
    }
    json record = json::object();
    record["id"] = std::to_string(1000 + m);
    // Topics repeat when there are more markets than topics; the running number keeps the
    // questions distinct.
    record["question"] = std::string(kTopics[m % std::size(kTopics)]) + "？(第 " + std::to_string(m + 1) + " 期)";
    record["active"] = true;
    record["closed"] = false;
    json id_list = json::array();
    for (auto& id : ids) id_list.push_back(id);
    record["clobTokenIds"] = unit(rng) < 0.5 ? json(id_list.dump()) : id_list;
    double shape = unit(rng);
    if (shape < 0.08) {
      // no outcomes: directions read "Option n"
    } else if (shape < 0.12) {
      record["outcomes"] = "[\"Yes\", \"No\"";  // broken JSON text: the market yields nothing
    } else if (shape < 0.55) {
      record["outcomes"] = names.dump();
    } else {
      record["outcomes"] = names;
    }
    set.records.push_back(std::move(record));
  }
  return set;
}

void random_walk(MarketSet& markets, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> move(-2, 2);
  for (auto& [id, token] : markets.tokens) {
    // With spreads up to 50, these limits keep both best prices in range: mid 30 gives a bid of at
    // least 5, mid 970 an ask of at most 995.
    token.mid_milli = std::clamp<std::int64_t>(token.mid_milli + move(rng), 30, 970);
    rebuild_book(token, rng);
  }
}

}  // namespace corvantis::sim
