// The journal's figures: per account, per 15-minute span, and the newest rounds.
#include <map>

#include <SQLiteCpp/SQLiteCpp.h>

#include "journal/journal_db.hpp"

namespace corvantis {
using namespace journal_db;

// Computes volume, round trips and losses from the journal, and lists its newest rounds. figures
// adds up what figures_by_account returns, which comes from the 15-minute span table when both
// ends of the range fall on span starts, and from the orders and rounds themselves otherwise.
// figure_series reads the span table alone, while recent_rounds joins each round to the prices of
// its orders. The queries run inside guarded, under the journal's mutex, and the results are
// copied out before it is released.
Figures OrderJournal::figures(const std::string& account, double from, double to) {
  std::map<std::string, Figures> by_account = figures_by_account(from, to, account);
  Figures total;
  // With an account given the map holds at most one entry; with none matching, the total stays all
  // zeros.
  for (const auto& [a, f] : by_account) total.volume += f.volume, total.trades += f.trades, total.loss += f.loss,
                                    total.measured_loss += f.measured_loss;
  return total;
}

// An empty account means all accounts. A range from 1800 to 3600 reads the span table; one from
// 1850 does not, because 1850 lies inside the span that starts at 1800. A `to` of 1e17 or more
// counts as a span start, so an open end does not prevent the span table from being used.
std::map<std::string, Figures> OrderJournal::figures_by_account(double from, double to, const std::string& account) {
  return guarded("读取", [&] {
    std::map<std::string, Figures> out;
    // Whole spans are summed from the span table; any other range is counted round by round.
    const bool spans = on_span_start(from) && on_span_start(to);
    // Each form lets SQLite walk one index in order: the account's rows, every row in account
    // order (all time), or the rows of a time range.
    const std::string span_query =
        std::string("SELECT account, SUM(volume), SUM(trades), SUM(loss), SUM(measured_loss) FROM figure_spans WHERE ?1 = ?1 ") +
        (!account.empty() ? "AND account = ?1 AND span >= ?2 AND span < ?3" :
         from <= 0 && to >= 1e17 ? "AND ?2 = ?2 AND ?3 = ?3" : "AND span >= ?2 AND span < ?3") + " GROUP BY account";
    // Other ranges: the volume of the orders made in it (a late fill counts when its order was
    // made), the round trips and losses of its rounds.
    SQLite::Statement q(*db_, spans ? span_query.c_str() :
        "SELECT account, SUM(v), SUM(n), SUM(l), SUM(m) FROM ("
        " SELECT account, CAST(executed AS REAL) / 1e18 * price AS v, 0 AS n, 0 AS l, 0 AS m FROM orders"
        " WHERE created_at >= ?2 AND created_at < ?3 AND (?1 = '' OR account = ?1) AND executed <> '0' AND price > 0"
        " UNION ALL SELECT account, 0,"
        " COALESCE(SUM(CASE WHEN state='closed' AND closed_at >= ?2 AND closed_at < ?3 THEN 1 ELSE 0 END), 0),"
        " COALESCE(SUM(CASE WHEN buy_filled_at >= ?2 AND buy_filled_at < ?3 THEN predicted_loss ELSE 0 END), 0),"
        " COALESCE(SUM(CASE WHEN state='closed' AND closed_at >= ?2 AND closed_at < ?3 THEN COALESCE(chain_loss, measured_loss, predicted_loss)"
        " ELSE 0 END), 0)"
        " FROM rounds WHERE (?1 = '' OR account = ?1) AND buy_filled_at IS NOT NULL GROUP BY account)"
        " GROUP BY account");
    // The same three values are bound whichever text was chosen. Conditions such as ?1 = ?1 are
    // true and filter nothing; they keep each parameter present in the text, as binding one that
    // is absent would raise an error.
    q.bind(1, account), q.bind(2, from), q.bind(3, to);
    // The outer GROUP BY yields one row per account, so no entry overwrites another. In the
    // round-by-round form each part of a round counts by its own time: for the range 60 to 960, a
    // round bought at 100 and closed at 1000 adds its predicted loss but no round trip and no
    // measured loss.
    while (q.executeStep())
      out[q.getColumn(0).getString()] = Figures{q.getColumn(1).getDouble(), q.getColumn(2).getInt64(), q.getColumn(3).getDouble(),
                                                q.getColumn(4).getDouble()};
    return out;
  });
}

// Spans without figures have no row and so give no point; a caller that needs an even series must
// fill the gaps.
std::vector<FigurePoint> OrderJournal::figure_series(const std::string& account, double from, double to) {
  return guarded("读取", [&] {
    std::vector<FigurePoint> out;
    SQLite::Statement q(*db_,
                        account.empty() ?
                        "SELECT span, SUM(volume), SUM(trades), SUM(loss), SUM(measured_loss) FROM figure_spans "
                        "WHERE ?1 = ?1 AND span >= ?2 AND span < ?3 GROUP BY span ORDER BY span" :
                        "SELECT span, volume, trades, loss, measured_loss FROM figure_spans "
                        "WHERE account = ?1 AND span >= ?2 AND span < ?3 ORDER BY span");
    // `from` is moved down to its span's start, or the span it falls in would be left out. A span
    // that starts before `to` is returned whole: 1000 to 2000 gives the spans 900 and 1800, the
    // latter reaching to 2700.
    q.bind(1, account), q.bind(2, span_of(from)), q.bind(3, to);
    while (q.executeStep())
      out.push_back({q.getColumn(0).getDouble(),
                     Figures{q.getColumn(1).getDouble(), q.getColumn(2).getInt64(), q.getColumn(3).getDouble(),
                             q.getColumn(4).getDouble()}});
    return out;
  });
}

std::vector<RoundRecord> OrderJournal::recent_rounds(std::size_t limit) {
  return guarded("读取", [&] {
    std::vector<RoundRecord> out;
    // The planned prices come from the round's first buy and its last sell. The settled prices
    // divide sums over all settled orders of a side, which weights them by size: sells of 10
    // shares for 6 USDT and 30 for 15 give 21 / 40 = 0.525, not the plain mean 0.55.
    SQLite::Statement& q = reuse("SELECT r.id, r.account, r.title, r.direction, r.started_at, r.buy_filled_at, r.closed_at, r.state, "
        " r.buy_amount_usdt, r.predicted_loss, r.measured_loss, r.chain_loss,"
        " (SELECT price FROM orders WHERE round_id = r.id AND side = 'BUY' ORDER BY id LIMIT 1),"
        " (SELECT executed FROM orders WHERE round_id = r.id AND side = 'BUY' ORDER BY id LIMIT 1),"
        " (SELECT price FROM orders WHERE round_id = r.id AND side = 'SELL' ORDER BY id DESC LIMIT 1),"
        " (SELECT SUM(CAST(settled_usdt AS REAL)) / SUM(CAST(settled_shares AS REAL)) FROM orders"
        "   WHERE round_id = r.id AND side = 'BUY' AND settled_shares IS NOT NULL AND settled_shares <> '0'),"
        " (SELECT SUM(CAST(settled_usdt AS REAL)) / SUM(CAST(settled_shares AS REAL)) FROM orders"
        "   WHERE round_id = r.id AND side = 'SELL' AND settled_shares IS NOT NULL AND settled_shares <> '0')"
        " FROM rounds r WHERE r.buy_filled_at IS NOT NULL ORDER BY r.id DESC LIMIT ?");
    q.bind(1, static_cast<std::int64_t>(limit));
    while (q.executeStep()) {
      RoundRecord r;
      r.id = q.getColumn(0).getInt64();
      r.account = q.getColumn(1).getString();
      r.title = q.getColumn(2).getString();
      r.direction = q.getColumn(3).getString();
      r.started_at = q.getColumn(4).getDouble();
      r.buy_filled_at = q.getColumn(5).getDouble();
      // NULL columns leave the optional empty, so a missing time, loss or price stays distinct
      // from a real 0.
      if (!q.getColumn(6).isNull()) r.closed_at = q.getColumn(6).getDouble();
      r.closed = q.getColumn(7).getString() == "closed";
      r.buy_amount_usdt = q.getColumn(8).getDouble();
      r.predicted_loss = q.getColumn(9).getDouble();
      if (!q.getColumn(10).isNull()) r.measured_loss = q.getColumn(10).getDouble();
      if (!q.getColumn(11).isNull()) r.chain_loss = q.getColumn(11).getDouble();
      if (!q.getColumn(12).isNull()) r.buy_price = q.getColumn(12).getDouble();
      // This is the executed amount of the round's first buy only; without a buy order it keeps
      // its default of 0.
      if (!q.getColumn(13).isNull()) r.quantity = parse_decimal_integer(q.getColumn(13).getString());
      if (!q.getColumn(14).isNull()) r.sell_price = q.getColumn(14).getDouble();
      if (!q.getColumn(15).isNull()) r.buy_fill_price = q.getColumn(15).getDouble();
      if (!q.getColumn(16).isNull()) r.sell_fill_price = q.getColumn(16).getDouble();
      out.push_back(std::move(r));
    }
    return out;
  });
}

}  // namespace corvantis
