// The journal's orders, rounds and holdings: the writes of the money path.
#include <SQLiteCpp/SQLiteCpp.h>

#include "exchange/text_util.hpp"
#include "journal/journal_db.hpp"

namespace corvantis {
using namespace journal_db;

// Takes orders from a 'sending' row to a final state and books what they execute. observe is the
// centre: it raises an order's executed amount, moves the holding by the increase, marks the
// round's first buy fill and adds to the figures, and a sell fill can then close the token's
// rounds. The methods ending in _locked take no guard and open no transaction themselves, so they
// must run inside a caller's guarded block. A buy that may still fill is what allows a holding to
// stay below zero.
std::int64_t OrderJournal::begin_round(const std::string& account, const std::string& token_id, const std::string& title,
                                       const std::string& direction, double buy_amount_usdt, double predicted_loss,
                                       double at) {
  return guarded("写入", [&] {
    return insert_round_locked(account, token_id, title, direction, buy_amount_usdt, predicted_loss, at);
  });
}

std::int64_t OrderJournal::insert_round_locked(const std::string& account, const std::string& token_id,
                                               const std::string& title, const std::string& direction,
                                               double buy_amount_usdt, double predicted_loss, double at) {
  SQLite::Statement& q = reuse("INSERT INTO rounds(account, token_id, title, direction, buy_amount_usdt, predicted_loss, started_at, "
                      "state) VALUES(?, ?, ?, ?, ?, ?, ?, 'open')");
  q.bind(1, account), q.bind(2, token_id), q.bind(3, title), q.bind(4, direction);
  q.bind(5, buy_amount_usdt), q.bind(6, predicted_loss), q.bind(7, at);
  q.exec();
  return db_->getLastInsertRowid();
}

void OrderJournal::round_unfilled(std::int64_t round_id, double at) {
  guarded("写入", [&] {
    // The buy_filled_at condition lets a fill win: once one is booked, a late call here changes
    // nothing and the round stays open for its sell.
    SQLite::Statement& q = reuse("UPDATE rounds SET state='unfilled', closed_at=? WHERE id=? AND buy_filled_at IS NULL");
    q.bind(1, at), q.bind(2, round_id);
    q.exec();
  });
}

std::int64_t OrderJournal::record_order(const OrderIntent& o) {
  HighWater committed;
  const std::int64_t id = guarded("写入", [&] {
    // The insert is evaluated first inside the braces, so when it throws, mark_ keeps its old id
    // and count.
    mark_ = HighWater{insert_order_locked(o), mark_.orders + 1};
    // Copied inside the guarded block, so advance_mark below gets the value that belongs to this
    // order even if mark_ moves on in between.
    committed = mark_;
    return mark_.last_order_id;
  });
  // The mark follows the durable order; where it cannot be written it stays behind, which only
  // weakens the check at the next start.
  advance_mark(committed);
  return id;
}

// The round and its buy commit together, so a failure between the two inserts cannot leave an open
// round without its order.
RoundAndBuy OrderJournal::begin_round_with_buy(OrderIntent buy, double buy_amount_usdt, double predicted_loss) {
  HighWater committed;
  const RoundAndBuy ids = guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    // buy is the method's own copy; its round_id has to be set before the order insert, which
    // stores it as the link observe later follows.
    buy.round_id = insert_round_locked(buy.account, buy.token_id, buy.title, buy.direction, buy_amount_usdt,
                                       predicted_loss, buy.at);
    const std::int64_t id = insert_order_locked(buy);
    t.commit();
    // Moved only after the commit: if an insert or the commit throws, the mark does not count an
    // order that was rolled back.
    mark_ = HighWater{id, mark_.orders + 1};
    committed = mark_;
    return RoundAndBuy{buy.round_id, id};
  });
  advance_mark(committed);
  return ids;
}

std::int64_t OrderJournal::insert_order_locked(const OrderIntent& o) {
  SQLite::Statement& q = reuse("INSERT INTO orders(round_id, account, side, token_id, title, direction, maker_amount, price, salt, "
                      "created_at, state, digest) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'sending', ?)");
  if (o.round_id) q.bind(1, o.round_id);
  else q.bind(1);
  q.bind(2, o.account), q.bind(3, o.side), q.bind(4, o.token_id), q.bind(5, o.title), q.bind(6, o.direction);
  q.bind(7, decimal_text(o.maker_amount)), q.bind(8, o.price), q.bind(9, std::to_string(o.salt)), q.bind(10, o.at);
  if (o.digest.empty()) q.bind(11);
  else q.bind(11, o.digest);
  q.exec();
  return db_->getLastInsertRowid();
}

// The order_id written here is also what makes the order eligible for requeue_unsettled, which
// passes over rows without one.
void OrderJournal::order_placed(std::int64_t id, const std::string& order_id, double at) {
  guarded("写入", [&] {
    // Due for the reconciler in the same write: whatever happens to the fill check, the order is asked about.
    SQLite::Statement& q = reuse("UPDATE orders SET state='placed', order_id=?, checked_at=?, next_check_at=? WHERE id=?");
    q.bind(1, order_id), q.bind(2, at), q.bind(3, at + kPlacedCheckDelaySeconds), q.bind(4, id);
    q.exec();
  });
}

// final=1 ends the waiting for this order: it no longer holds back close_finished_rounds or counts
// as a buy that may still fill.
void OrderJournal::order_refused(std::int64_t id, const std::string& answer, double at) {
  guarded("写入", [&] {
    SQLite::Statement& q = reuse("UPDATE orders SET state='refused', answer=?, final=1, checked_at=? WHERE id=?");
    q.bind(1, first_code_points(answer, kKeptAnswerCodePoints)), q.bind(2, at), q.bind(3, id);  // a few KB, however long
    q.exec();
  });
}

// Final like a refusal, with the cause kept in the same answer column.
void OrderJournal::order_not_sent(std::int64_t id, const std::string& cause, double at) {
  guarded("写入", [&] {
    SQLite::Statement& q = reuse("UPDATE orders SET state='not_sent', answer=?, final=1, checked_at=? WHERE id=?");
    q.bind(1, cause), q.bind(2, at), q.bind(3, id);
    q.exec();
  });
}

void OrderJournal::order_unknown(std::int64_t id, double at, std::optional<double> ask_at) {
  guarded("写入", [&] {
    // Asked about by its digest where the exchange's ids are the digests: its id is known
    // without the answer that was lost.
    SQLite::Statement& q = reuse("UPDATE orders SET state='unknown', checked_at=?1, "
                                 "order_id=CASE WHEN ?2 IS NULL THEN order_id ELSE COALESCE(order_id, digest) END, "
                                 "next_check_at=CASE WHEN ?2 IS NULL OR digest IS NULL THEN next_check_at ELSE ?2 END WHERE id=?3");
    q.bind(1, at);
    bind_optional(q, 2, ask_at);
    q.bind(3, id);
    q.exec();
  });
}

void OrderJournal::order_found(std::int64_t id, double at) {
  guarded("写入", [&] {
    SQLite::Statement& q = reuse("UPDATE orders SET state='placed', checked_at=? WHERE id=? AND state='unknown'");
    q.bind(1, at), q.bind(2, id);
    q.exec();
  });
}

// A missing row reads as zero, which matches set_holding_locked deleting the row at zero.
BigInt OrderJournal::holding_locked(const std::string& account, const std::string& token_id) {
  SQLite::Statement& q = reuse("SELECT amount FROM holdings WHERE account=? AND token_id=?");
  q.bind(1, account), q.bind(2, token_id);
  return q.executeStep() ? parse_decimal_integer(q.getColumn(0).getString()) : BigInt(0);
}

// Decides whether a negative holding may stand. An 'expired' buy still counts, because being no
// longer scheduled for checks does not make it final.
bool OrderJournal::buy_unconfirmed_locked(const std::string& account, const std::string& token_id) {
  SQLite::Statement& q = reuse("SELECT 1 FROM orders WHERE account=? AND token_id=? AND side='BUY' AND state IN ('placed', 'expired') "
                      "AND final=0 LIMIT 1");
  q.bind(1, account), q.bind(2, token_id);
  return q.executeStep();
}

void OrderJournal::set_holding_locked(const std::string& account, const std::string& token_id, const std::string& title,
                                      const std::string& direction, const BigInt& amount) {
  if (amount == 0) {  // nothing held: no row, so the holdings read each second do not grow without end
    SQLite::Statement& gone = reuse("DELETE FROM holdings WHERE account=? AND token_id=?");
    gone.bind(1, account), gone.bind(2, token_id);
    gone.exec();
    return;
  }
  // Replaces the stored amount and does not add to it, so callers pass the full new holding.
  SQLite::Statement& q = reuse("INSERT INTO holdings(account, token_id, title, direction, amount) VALUES(?, ?, ?, ?, ?) "
                      "ON CONFLICT(account, token_id) DO UPDATE SET amount=excluded.amount, title=excluded.title, "
                      "direction=excluded.direction");
  q.bind(1, account), q.bind(2, token_id), q.bind(3, title), q.bind(4, direction), q.bind(5, decimal_text(amount));
  q.exec();
}

// Adds to the row of the account and the span that at falls in. Callers pass increments, with 0
// for figures that do not change, so calling it twice for one event counts that event twice.
void OrderJournal::add_figures_locked(const std::string& account, double at, double volume, long long trades, double loss,
                                      double measured_loss) {
  SQLite::Statement& q = reuse("INSERT INTO figure_spans(account, span, volume, trades, loss, measured_loss) VALUES(?, ?, ?, ?, ?, ?) "
                      "ON CONFLICT(account, span) DO UPDATE SET volume=volume+excluded.volume, "
                      "trades=trades+excluded.trades, loss=loss+excluded.loss, "
                      "measured_loss=measured_loss+excluded.measured_loss");
  q.bind(1, account), q.bind(2, static_cast<std::int64_t>(span_of(at))), q.bind(3, volume);
  q.bind(4, static_cast<std::int64_t>(trades)), q.bind(5, loss), q.bind(6, measured_loss);
  q.exec();
}

// What the round's buys cost less what its sells brought in; a negative result is a gain. Buying
// 100 tokens at 0.60 and selling them at 0.58 gives 60 - 58 = 2.
double OrderJournal::measured_loss_locked(std::int64_t round_id, double predicted) {
  SQLite::Statement& q = reuse("SELECT side, executed, price FROM orders WHERE round_id=? AND executed <> '0'");
  q.bind(1, round_id);
  double spent = 0, got = 0;
  while (q.executeStep()) {
    const double price = q.getColumn(2).getDouble();
    // One fill without a price makes the sum meaningless, so the prediction stands in for the
    // whole round, not just for that fill.
    if (price <= 0) return predicted;  // a fill whose price was not seen
    // Executed amounts are in base units of 1e-18 token, hence the division before the price is
    // applied.
    const double usdt = parse_decimal_integer(q.getColumn(1).getString()).convert_to<double>() / 1e18 * price;
    (q.getColumn(0).getString() == "BUY" ? spent : got) += usdt;
  }
  return spent - got;
}

ObserveResult OrderJournal::observe(std::int64_t id, const BigInt& executed, bool final, double at,
                                    std::optional<double> next_check_at, bool counts_as_check) {
  return guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    SQLite::Statement& read = reuse("SELECT o.account, o.side, o.token_id, o.title, o.direction, o.executed, COALESCE(o.round_id, 0), "
                           "r.buy_filled_at IS NULL, COALESCE(r.buy_amount_usdt, 0), COALESCE(r.predicted_loss, 0), o.price "
                           "FROM orders o LEFT JOIN rounds r ON r.id = o.round_id WHERE o.id=?");
    read.bind(1, id);
    if (!read.executeStep()) throw JournalError("订单日志中没有编号 " + std::to_string(id) + " 的订单");
    const std::string account = read.getColumn(0).getString(), side = read.getColumn(1).getString();
    const std::string token = read.getColumn(2).getString(), title = read.getColumn(3).getString();
    const std::string direction = read.getColumn(4).getString();
    const BigInt known = parse_decimal_integer(read.getColumn(5).getString());
    const std::int64_t round_id = read.getColumn(6).getInt64();
    const bool round_unfilled = read.getColumn(7).getInt() != 0;
    ObserveResult result;
    result.buy_amount_usdt = read.getColumn(8).getDouble();
    result.predicted_loss = read.getColumn(9).getDouble();
    const double price = read.getColumn(10).getDouble();
    read.reset();

    SQLite::Statement& update = reuse("UPDATE orders SET executed=?, final=MAX(final, ?), checked_at=?, next_check_at=?, "
                             "checks=checks+?, state=CASE WHEN state='placed' AND MAX(final, ?2)=0 AND ?4 IS NULL "
                             "THEN 'expired' ELSE state END WHERE id=?");
    const BigInt kept = executed > known ? executed : known;
    update.bind(1, decimal_text(kept)), update.bind(2, final ? 1 : 0), update.bind(3, at);
    bind_optional(update, 4, final ? std::nullopt : next_check_at);
    update.bind(5, counts_as_check ? 1 : 0), update.bind(6, id);
    update.exec();

    if (executed > known) {
      result.increase = executed - known;
      BigInt amount = holding_locked(account, token);
      // May go below zero for a while: a sell can be confirmed before the buy fill that covered it.
      amount += side == "BUY" ? result.increase : BigInt(-result.increase);
      if (amount < 0 && !buy_unconfirmed_locked(account, token)) amount = 0;
      set_holding_locked(account, token, title, direction, amount);
      if (side == "BUY" && round_id && round_unfilled) {
        result.first_buy_fill = true;
        SQLite::Statement& r = reuse("UPDATE rounds SET buy_filled_at=?, closed_at=NULL, state='open' WHERE id=?");
        r.bind(1, at), r.bind(2, round_id);
        r.exec();
      }
      // Volume is what executed, at the price the order was made at; the predicted loss is
      // booked with the round's first fill.
      const double volume = price > 0 ? result.increase.convert_to<double>() / 1e18 * price : 0;
      if (volume > 0 || result.first_buy_fill)
        add_figures_locked(account, at, volume, 0, result.first_buy_fill ? result.predicted_loss : 0, 0);
    }
    // A buy found final with nothing executed (a reconciler's answer, or a lost answer the
    // chain settled as nothing) ends its round unfilled, as the fill check would have.
    if (final && side == "BUY" && round_id && round_unfilled && kept == 0) {
      SQLite::Statement& r = reuse("UPDATE rounds SET state='unfilled', closed_at=? WHERE id=? AND buy_filled_at IS NULL");
      r.bind(1, at), r.bind(2, round_id);
      r.exec();
    }
    if (final && side == "BUY" && holding_locked(account, token) < 0 && !buy_unconfirmed_locked(account, token))
      set_holding_locked(account, token, title, direction, 0);  // the last buy that could cover the deficit is done
    // The sell fill that empties the holding closes its rounds with it, whoever saw it.
    if (side == "SELL" && result.increase > 0) result.closed = close_position_locked(account, token, kWriteOffBaseUnits, at);
    t.commit();
    return result;
  });
}

// Changes only when the order is asked about again, not its fills. As in observe, passing no next
// check turns a placed, non-final order into 'expired'.
void OrderJournal::schedule(std::int64_t id, std::optional<double> next_check_at, double at, bool counts_as_check) {
  guarded("写入", [&] {
    SQLite::Statement& q = reuse("UPDATE orders SET next_check_at=?1, checked_at=?2, checks=checks+?3, state=CASE WHEN "
                        "state='placed' AND final=0 AND ?1 IS NULL THEN 'expired' ELSE state END WHERE id=?4");
    bind_optional(q, 1, next_check_at);
    q.bind(2, at), q.bind(3, counts_as_check ? 1 : 0), q.bind(4, id);
    q.exec();
  });
}

// The same closing step that observe runs after a sell fill, here in a transaction of its own and
// with the caller's write-off limit.
std::vector<ClosedRound> OrderJournal::close_position(const std::string& account, const std::string& token_id,
                                                      const BigInt& write_off, double at) {
  return guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    std::vector<ClosedRound> closed = close_position_locked(account, token_id, write_off, at);
    t.commit();
    return closed;
  });
}

std::vector<ClosedRound> OrderJournal::close_position_locked(const std::string& account, const std::string& token_id,
                                                             const BigInt& write_off, double at) {
  const BigInt held = holding_locked(account, token_id);
  // The limit itself still closes: with a write-off of 5, holding 6 returns nothing, while 5, 0 or
  // a negative holding goes on.
  if (held > write_off) return {};
  // The dust is written off; a deficit stays only while a buy that may cover it is unconfirmed.
  if (held > 0 || !buy_unconfirmed_locked(account, token_id)) {
    SQLite::Statement& zero = reuse("DELETE FROM holdings WHERE account=? AND token_id=?");
    zero.bind(1, account), zero.bind(2, token_id);
    zero.exec();
  }
  std::vector<ClosedRound> closed;
  // Rounds without a buy fill are left open, since their buy may still execute. All filled rounds
  // of the token close together, because the holding is kept per token and not per round.
  SQLite::Statement& open = reuse("SELECT id, buy_amount_usdt, predicted_loss FROM rounds WHERE account=? AND token_id=? AND state='open' "
                         "AND buy_filled_at IS NOT NULL ORDER BY id");
  open.bind(1, account), open.bind(2, token_id);
  std::vector<double> predicted;
  while (open.executeStep()) {
    closed.push_back({open.getColumn(0).getInt64(), open.getColumn(1).getDouble()});
    predicted.push_back(open.getColumn(2).getDouble());
  }
  // The rows are collected and the query reset before the loop below updates the same rounds
  // table.
  open.reset();
  SQLite::Statement& close = reuse("UPDATE rounds SET state='closed', closed_at=?, measured_loss=? WHERE id=?");
  for (std::size_t i = 0; i < closed.size(); ++i) {
    ClosedRound& r = closed[i];
    // predicted was filled in step with closed, so the same index belongs to the same round.
    r.measured_loss = measured_loss_locked(r.id, predicted[i]);
    close.bind(1, at), close.bind(2, r.measured_loss), close.bind(3, r.id);
    close.exec();
    close.reset();
    // Each closed round counts as one trade with its measured loss. Volume and predicted loss are
    // 0 here because observe booked them with the fills.
    add_figures_locked(account, at, 0, 1, 0, r.measured_loss);
  }
  return closed;
}

// Catches rounds that no sell fill closed, for example when a remainder was too large for the
// limit used then or an order became final later.
std::vector<ClosedRound> OrderJournal::close_finished_rounds(const BigInt& write_off, double at) {
  return guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    // Collected in full before any closing, which changes the rounds being selected. DISTINCT
    // gives a token with two open rounds one pass, and that pass closes both.
    std::vector<std::pair<std::string, std::string>> tokens;
    {
      // Open rounds with a buy fill whose orders are all final and whose holding is gone.
      SQLite::Statement& q = reuse("SELECT DISTINCT r.account, r.token_id FROM rounds r WHERE r.state='open' AND r.buy_filled_at IS NOT NULL "
                          "AND NOT EXISTS (SELECT 1 FROM orders o WHERE o.account=r.account AND o.token_id=r.token_id AND "
                          "o.final=0 AND o.state IN ('sending', 'placed', 'expired', 'unknown'))");
      while (q.executeStep()) tokens.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
    }
    std::vector<ClosedRound> closed;
    // The query above does not look at the amount held; close_position_locked does, and returns
    // nothing for a token still above write_off.
    for (const auto& [account, token] : tokens)
      for (ClosedRound& r : close_position_locked(account, token, write_off, at)) closed.push_back(r);
    t.commit();
    return closed;
  });
}

// Takes every 'sending' row, whatever its age, so it must run while no order is being sent;
// otherwise a live order would be marked unknown as well.
std::vector<JournalOrder> OrderJournal::settle_interrupted(double at) {
  return guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    std::vector<JournalOrder> out;
    {
      // Read before the update, in the same transaction, because afterwards these rows could not
      // be told from orders that were unknown already.
      SQLite::Statement q(*db_, std::string("SELECT ") + kOrderColumns + " FROM orders WHERE state='sending' ORDER BY id");
      while (q.executeStep()) out.push_back(read_order(q));
    }
    SQLite::Statement& u = reuse("UPDATE orders SET state='unknown', checked_at=? WHERE state='sending'");
    u.bind(1, at);
    u.exec();
    t.commit();
    // The copies were read while the rows still said 'sending', so their state is brought in line
    // with what was committed.
    for (JournalOrder& o : out) o.state = kOrderUnknown;
    return out;
  });
}

// Makes unsettled orders due now and returns how many it changed. Orders already due keep their
// earlier time, and expired ones become placed again.
int OrderJournal::requeue_unsettled(double now) {
  return guarded("写入", [&] {
    // The IS NULL test is needed for expired orders: comparing NULL with a time is never true, so
    // they would be left out.
    SQLite::Statement& q = reuse("UPDATE orders SET state='placed', next_check_at=? WHERE state IN ('placed', 'expired') AND final=0 "
                        "AND order_id IS NOT NULL AND (next_check_at IS NULL OR next_check_at > ?)");
    q.bind(1, now), q.bind(2, now);
    return q.exec();
  });
}

// How much of the token open sells may still take: an offer of 100 with 30 executed adds 70. Sells
// of unknown outcome count only when with_unanswered is set, and those still in 'sending' do not
// count.
BigInt OrderJournal::unsettled_sell_remainder(const std::string& account, const std::string& token_id, bool with_unanswered) {
  return guarded("读取", [&] {
    SQLite::Statement& q = reuse("SELECT maker_amount, executed FROM orders WHERE account=? AND token_id=? AND side='SELL' AND "
                        "(state IN ('placed', 'expired') OR (?3 AND state='unknown')) AND final=0");
    q.bind(1, account), q.bind(2, token_id), q.bind(3, with_unanswered ? 1 : 0);
    BigInt total = 0;
    while (q.executeStep()) {
      const BigInt offered = parse_decimal_integer(q.getColumn(0).getString());
      const BigInt executed = parse_decimal_integer(q.getColumn(1).getString());
      // An order filled to its offer or beyond adds nothing, so it cannot reduce what the other
      // orders still have open.
      if (offered > executed) total += offered - executed;
    }
    return total;
  });
}

// Setting a token aside again replaces the reason and the time, so the entry counts as new for
// clear_set_aside.
void OrderJournal::set_aside(const std::string& account, const std::string& token_id, const std::string& reason, double at) {
  guarded("写入", [&] {
    SQLite::Statement& q = reuse("INSERT INTO set_aside(account, token_id, reason, at) VALUES(?, ?, ?, ?) ON CONFLICT(account, token_id) "
                        "DO UPDATE SET reason=excluded.reason, at=excluded.at");
    q.bind(1, account), q.bind(2, token_id), q.bind(3, reason), q.bind(4, at);
    q.exec();
  });
}

void OrderJournal::clear_set_aside(const std::string& account, double before) {
  guarded("写入", [&] {
    // The time limit is exclusive: an entry made exactly at before stays.
    SQLite::Statement& q = reuse("DELETE FROM set_aside WHERE (?1 = '' OR account = ?1) AND at < ?2");
    q.bind(1, account), q.bind(2, before);
    q.exec();
  });
}

void OrderJournal::take_back_set_aside(const std::string& account, const std::string& token_id) {
  guarded("写入", [&] {
    SQLite::Statement& q = reuse("DELETE FROM set_aside WHERE account = ?1 AND token_id = ?2");
    q.bind(1, account), q.bind(2, token_id);
    q.exec();
  });
}

}  // namespace corvantis
