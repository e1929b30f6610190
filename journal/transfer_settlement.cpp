// What the wallets' transfers on the chain settle in the journal: each transaction found to be
// an order's settlement, a deposit, a withdrawal or a trade made elsewhere; orders corrected to
// what settled; each round's loss as its settlements paid and received.
#include <SQLiteCpp/SQLiteCpp.h>

#include "journal/journal_db.hpp"

namespace corvantis {
using namespace journal_db;

namespace {

// The explicit BigInt gives both arms of the conditional the same type, whatever unary minus
// returns.
BigInt magnitude(const BigInt& v) { return v < 0 ? BigInt(-v) : v; }

}  // namespace

void OrderJournal::start_transfer_reading(const std::string& account, std::uint64_t block, double at) {
  guarded("写入", [&] {
    // An account that already has a row keeps its block and start time, so calling this at every
    // start cannot move the beginning of the reading.
    SQLite::Statement& q = reuse("INSERT OR IGNORE INTO transfer_cursors(account, next_block, started_at) VALUES(?, ?, ?)");
    q.bind(1, account), q.bind(2, static_cast<std::int64_t>(block)), q.bind(3, at);
    q.exec();
  });
}

std::optional<double> OrderJournal::transfer_reading_started(const std::string& account) {
  return guarded("读取", [&]() -> std::optional<double> {
    SQLite::Statement& q = reuse("SELECT started_at FROM transfer_cursors WHERE account=?");
    q.bind(1, account);
    // A row can exist with no start time; it is answered like a missing row, as not begun.
    if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
    return q.getColumn(0).getDouble();
  });
}

std::vector<JournalOrder> OrderJournal::orders_made_between(const std::string& account, const std::string& token_id,
                                                            const std::string& side, double from, double to) {
  // The arguments are passed as text, so the two times are cast back to REAL to be compared as
  // numbers. Both ends of the range are included.
  return select_orders(
      "account = ?1 AND (?2 = '' OR token_id = ?2) AND (?3 = '' OR side = ?3) AND state NOT IN ('refused', 'not_sent') AND "
      "created_at >= CAST(?4 AS REAL) AND created_at <= CAST(?5 AS REAL)",
      {account, token_id, side, fixed_text(from, 6), fixed_text(to, 6)});
}

void OrderJournal::explain_settlement(const std::string& account, const ChainSettlement& s, const std::string& kind,
                                      std::int64_t order, bool move_holding) {
  guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    // Runs before anything is added up: `kind IS NULL` makes it the guard that keeps a repeated
    // call from counting the same transaction twice.
    SQLite::Statement& mark = reuse("UPDATE transfers SET kind=?, order_id=? WHERE account=? AND tx_hash=? AND kind IS NULL");
    mark.bind(1, kind);
    // Order 0 is stored as NULL; bind with an index alone binds NULL.
    if (order) mark.bind(2, order);
    else mark.bind(2);
    mark.bind(3, account), mark.bind(4, s.tx_hash);
    // Returning here destroys the transaction without a commit, which rolls it back.
    if (mark.exec() == 0) return;  // explained already
    if (order) {
      // An order with nothing settled yet starts from 0. When the order does not exist, the throw
      // also undoes the marking above, so the transfers stay unexplained.
      SQLite::Statement& read = reuse("SELECT COALESCE(settled_shares, '0'), COALESCE(settled_usdt, '0'), price, created_at FROM orders WHERE id=?");
      read.bind(1, order);
      if (!read.executeStep()) throw JournalError("订单日志中没有编号 " + std::to_string(order) + " 的订单");
      // Adds to what earlier transactions settled, since one order may settle in several. The sums
      // are kept unsigned; the order's side supplies the sign when they are read.
      const BigInt shares = parse_decimal_integer(read.getColumn(0).getString()) + magnitude(s.shares);
      const BigInt usdt = parse_decimal_integer(read.getColumn(1).getString()) + magnitude(s.usdt);
      const double price = read.getColumn(2).getDouble(), made_at = read.getColumn(3).getDouble();
      // Ends the read of this row before the same row is updated below.
      read.reset();
      // Volume is the USDT that settled: each fill counted its shares at the order's price, so
      // the settlement adds the difference (fees, a walk down the book).
      if (price > 0) {
        // Amounts have 18 decimals. For example, 10 shares at a price of 0.50 were counted as 5
        // USDT; if 5.1 USDT settled, the figures gain 0.1.
        const double counted = magnitude(s.shares).convert_to<double>() / 1e18 * price;
        // Dated by the order's creation, not by the settlement, and adds no trade and no loss.
        add_figures_locked(account, made_at, magnitude(s.usdt).convert_to<double>() / 1e18 - counted, 0, 0, 0);
      }
      SQLite::Statement& u = reuse("UPDATE orders SET settled_shares=?, settled_usdt=? WHERE id=?");
      // Stored as decimal text because a signed 64-bit integer would overflow above about 9.2
      // units at 18 decimals.
      u.bind(1, decimal_text(shares)), u.bind(2, decimal_text(usdt)), u.bind(3, order);
      u.exec();
    }
    if (move_holding && !s.token_id.empty() && s.token_id != "*") {
      SQLite::Statement& named = reuse("SELECT title, direction FROM holdings WHERE account=? AND token_id=?");
      named.bind(1, account), named.bind(2, s.token_id);
      // A token without a holding row is left alone. The title and direction are read so that they
      // can be written back unchanged.
      if (named.executeStep()) {
        const std::string title = named.getColumn(0).getString(), direction = named.getColumn(1).getString();
        named.reset();
        // Here the sign of `shares` matters: a holding of 3 with shares -5 comes to -2 and is
        // stored as 0.
        BigInt amount = holding_locked(account, s.token_id) + s.shares;
        set_holding_locked(account, s.token_id, title, direction, amount < 0 ? BigInt(0) : amount);
      }
    }
    t.commit();
  });
}

std::vector<ClosedRound> OrderJournal::correct_executed(std::int64_t id, const BigInt& executed, double at) {
  return guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    SQLite::Statement read(*db_, std::string("SELECT ") + kOrderColumns + " FROM orders WHERE id=?");
    read.bind(1, id);
    if (!read.executeStep()) throw JournalError("订单日志中没有编号 " + std::to_string(id) + " 的订单");
    const JournalOrder o = read_order(read);
    read.reset();
    SQLite::Statement& u = reuse("UPDATE orders SET executed=?, final=1 WHERE id=?");
    u.bind(1, decimal_text(executed)), u.bind(2, id);
    u.exec();
    // The volume follows the correction: each fill counts at the order's price until it settles.
    if (o.price > 0) {
      const BigInt moved = executed - o.executed;
      add_figures_locked(o.account, at, moved.convert_to<double>() / 1e18 * o.price, 0, 0, 0);
    }
    BigInt amount =
        holding_locked(o.account, o.token_id) + (o.side == "BUY" ? BigInt(executed - o.executed) : BigInt(o.executed - executed));
    set_holding_locked(o.account, o.token_id, o.title, o.direction, amount < 0 ? BigInt(0) : amount);
    std::vector<ClosedRound> closed = close_position_locked(o.account, o.token_id, kWriteOffBaseUnits, at);
    t.commit();
    return closed;
  });
}

std::vector<JournalOrder> OrderJournal::unsettled_fills(const std::string& account, double from, double to) {
  // The quantities are compared as text, so both columns must hold the same plain decimal form. An
  // order that executed 0 and has nothing settled counts as equal.
  return select_orders(
      "account = ?1 AND final = 1 AND state NOT IN ('refused', 'not_sent') AND executed <> COALESCE(settled_shares, '0') AND "
      "created_at >= CAST(?2 AS REAL) AND created_at <= CAST(?3 AS REAL)",
      {account, fixed_text(from, 6), fixed_text(to, 6)});
}

std::map<std::string, BigInt> OrderJournal::unsettled_shares(const std::string& account, double since) {
  return guarded("读取", [&] {
    // Unlike unsettled_fills, this also takes orders that are not final yet.
    SQLite::Statement& q = reuse("SELECT token_id, side, executed, COALESCE(settled_shares, '0') FROM orders WHERE account=? AND "
                        "created_at >= ? AND state NOT IN ('refused', 'not_sent') AND executed <> COALESCE(settled_shares, '0')");
    q.bind(1, account), q.bind(2, since);
    std::map<std::string, BigInt> out;
    while (q.executeStep()) {
      const BigInt gap = parse_decimal_integer(q.getColumn(2).getString()) - parse_decimal_integer(q.getColumn(3).getString());
      // A buy that executed 10 with 7 settled adds 3; a sell of the same token that executed 4
      // with none settled takes 4 away, leaving -1.
      out[q.getColumn(0).getString()] += q.getColumn(1).getString() == "BUY" ? gap : BigInt(-gap);
    }
    return out;
  });
}

std::vector<std::pair<std::int64_t, BigInt>> OrderJournal::settled_round_losses(const std::string& account, double since) {
  return guarded("读取", [&] {
    // Closed rounds without a settled loss, none of whose orders is still open, was made before
    // `since`, or executed other than what settled.
    SQLite::Statement& q = reuse("SELECT r.id, SUM(CASE WHEN o.side='BUY' THEN 1 ELSE 0 END) FROM rounds r JOIN orders o ON o.round_id = r.id "
                        "WHERE r.account=?1 AND r.state='closed' AND r.chain_loss IS NULL AND r.started_at >= ?2 "
                        "GROUP BY r.id HAVING SUM(CASE WHEN o.state IN ('refused', 'not_sent') THEN 0 "
                        "WHEN o.final = 0 OR o.created_at < ?2 OR o.executed <> COALESCE(o.settled_shares, '0') THEN 1 ELSE 0 END) = 0");
    q.bind(1, account), q.bind(2, since);
    std::vector<std::int64_t> rounds;
    while (q.executeStep()) rounds.push_back(q.getColumn(0).getInt64());
    q.reset();
    std::vector<std::pair<std::int64_t, BigInt>> out;
    SQLite::Statement& orders = reuse("SELECT side, COALESCE(settled_usdt, '0') FROM orders WHERE round_id=?");
    for (std::int64_t round : rounds) {
      BigInt loss = 0;
      // The same statement serves every round; SQLite accepts a new binding only after the reset
      // at the end of the loop body.
      orders.bind(1, round);
      while (orders.executeStep()) {
        const BigInt usdt = parse_decimal_integer(orders.getColumn(1).getString());
        // Buys of 5.1 USDT and sells of 4.9 give a loss of 0.2; a profit comes out negative.
        loss += orders.getColumn(0).getString() == "BUY" ? usdt : BigInt(-usdt);
      }
      orders.reset();
      out.emplace_back(round, loss);
    }
    return out;
  });
}

BigInt OrderJournal::settled_round_loss_total(const std::string& account) {
  return guarded("读取", [&] {
    SQLite::Statement& q = reuse("SELECT settled_loss FROM rounds WHERE account=? AND settled_loss IS NOT NULL");
    q.bind(1, account);
    BigInt total = 0;
    while (q.executeStep()) total += parse_decimal_integer(q.getColumn(0).getString());
    return total;
  });
}

BigInt OrderJournal::settled_usdt_change(const std::string& account) {
  return guarded("读取", [&] {
    SQLite::Statement& q = reuse("SELECT side, COALESCE(settled_usdt, '0') FROM orders WHERE account=? AND settled_usdt IS NOT NULL");
    q.bind(1, account);
    BigInt change = 0;
    while (q.executeStep()) {
      const BigInt usdt = parse_decimal_integer(q.getColumn(1).getString());
      // The opposite sign to a round's loss: a buy that settled 5.1 USDT lowers the balance by
      // 5.1.
      change += q.getColumn(0).getString() == "BUY" ? BigInt(-usdt) : usdt;
    }
    return change;
  });
}

}  // namespace corvantis
