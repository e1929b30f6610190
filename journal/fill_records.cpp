// The exchange contract's fill events in the journal: kept as the node returned them, each
// settling the order its digest names, and what the transactions they explain moved.
#include <SQLiteCpp/SQLiteCpp.h>

#include "journal/journal_db.hpp"

namespace corvantis {
using namespace journal_db;

namespace {

KeptFill read_fill_row(SQLite::Statement& q) {
  KeptFill f;
  f.tx_hash = q.getColumn(0).getString();
  f.log_index = static_cast<std::uint64_t>(q.getColumn(1).getInt64());
  f.block = static_cast<std::uint64_t>(q.getColumn(2).getInt64());
  if (!q.getColumn(3).isNull()) f.block_time = q.getColumn(3).getDouble();
  f.order_hash = q.getColumn(4).getString();
  f.maker = q.getColumn(5).getString();
  f.taker = q.getColumn(6).getString();
  f.maker_asset_id = q.getColumn(7).getString();
  f.taker_asset_id = q.getColumn(8).getString();
  f.maker_amount = parse_decimal_integer(q.getColumn(9).getString());
  f.taker_amount = parse_decimal_integer(q.getColumn(10).getString());
  f.fee = parse_decimal_integer(q.getColumn(11).getString());
  f.state = q.getColumn(12).getString();
  f.order_id = q.getColumn(13).getInt64();
  return f;
}

constexpr const char* kFillColumns =
    "tx_hash, log_index, block, block_time, order_hash, maker, taker, maker_asset_id, taker_asset_id, maker_amount, "
    "taker_amount, fee, COALESCE(state, ''), COALESCE(order_id, 0)";

}  // namespace

std::vector<KeptFill> OrderJournal::fills_to_settle(const std::string& account) {
  return guarded("读取", [&] {
    static const std::string sql = std::string("SELECT ") + kFillColumns +
                                   " FROM fills WHERE account=?1 AND (state IS NULL OR tx_hash IN "
                                   "(SELECT tx_hash FROM transfers WHERE account=?1 AND kind IS NULL)) ORDER BY block, log_index";
    SQLite::Statement& q = reuse(sql.c_str());
    q.bind(1, account);
    std::vector<KeptFill> out;
    while (q.executeStep()) out.push_back(read_fill_row(q));
    return out;
  });
}

FillApplied OrderJournal::apply_fill(const std::string& account, const KeptFill& fill, std::int64_t order_id, const BigInt& shares,
                                     const BigInt& usdt, const BigInt& fee, double at) {
  return guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    FillApplied result;
    SQLite::Statement& mark = reuse("UPDATE fills SET state='order', order_id=? WHERE account=? AND tx_hash=? AND log_index=? AND "
                                    "state IS NULL");
    mark.bind(1, order_id), mark.bind(2, account), mark.bind(3, fill.tx_hash), mark.bind(4, static_cast<std::int64_t>(fill.log_index));
    if (mark.exec() == 0) return result;  // settled already
    SQLite::Statement& read = reuse(
        "SELECT o.side, o.token_id, o.title, o.direction, o.executed, o.final, COALESCE(o.settled_shares, '0'), "
        "COALESCE(o.settled_usdt, '0'), COALESCE(o.settled_fee, '0'), o.price, COALESCE(o.round_id, 0), "
        "COALESCE(r.state, ''), r.buy_filled_at IS NULL, COALESCE(r.buy_amount_usdt, 0), COALESCE(r.predicted_loss, 0), "
        "r.closed_at, COALESCE(r.chain_loss, r.measured_loss, 0) FROM orders o LEFT JOIN rounds r ON r.id = o.round_id WHERE o.id=?");
    read.bind(1, order_id);
    if (!read.executeStep()) throw JournalError("订单日志中没有编号 " + std::to_string(order_id) + " 的订单");
    const std::string side = read.getColumn(0).getString(), token = read.getColumn(1).getString();
    const std::string title = read.getColumn(2).getString(), direction = read.getColumn(3).getString();
    const BigInt executed = parse_decimal_integer(read.getColumn(4).getString());
    const bool was_final = read.getColumn(5).getInt() != 0;
    const BigInt settled_shares = parse_decimal_integer(read.getColumn(6).getString()) + shares;
    const BigInt settled_usdt = parse_decimal_integer(read.getColumn(7).getString()) + usdt;
    const BigInt settled_fee = parse_decimal_integer(read.getColumn(8).getString()) + fee;
    const double price = read.getColumn(9).getDouble();
    const std::int64_t round_id = read.getColumn(10).getInt64();
    const std::string round_state = read.getColumn(11).getString();
    const bool round_unfilled = read.getColumn(12).getInt() != 0;
    result.buy_amount_usdt = read.getColumn(13).getDouble();
    result.predicted_loss = read.getColumn(14).getDouble();
    const std::optional<double> round_closed_at =
        read.getColumn(15).isNull() ? std::nullopt : std::optional<double>(read.getColumn(15).getDouble());
    const double round_counted = read.getColumn(16).getDouble();
    read.reset();
    const double fill_at = fill.block_time.value_or(at);
    // Volume is the USDT that settled: a fill counted at the order's price moves to what it paid
    // or fetched, on the day of the fill.
    const double counted = price > 0 ? shares.convert_to<double>() / 1e18 * price : 0;
    const double settled_volume = usdt.convert_to<double>() / 1e18;
    SQLite::Statement& u = reuse("UPDATE orders SET settled_shares=?, settled_usdt=?, settled_fee=? WHERE id=?");
    u.bind(1, decimal_text(settled_shares)), u.bind(2, decimal_text(settled_usdt)), u.bind(3, decimal_text(settled_fee));
    u.bind(4, order_id);
    u.exec();
    add_figures_locked(account, fill_at, settled_volume - counted, 0, 0, 0);
    // A buy's fee comes off its shares: the exchange's answer counts them before it.
    const BigInt covers = side == "BUY" ? BigInt(settled_shares + settled_fee) : settled_shares;
    if (covers >= executed) {
      // The chain's word is final: nothing more is asked of the exchange.
      SQLite::Statement& f = reuse("UPDATE orders SET executed=?, final=1, next_check_at=NULL, checked_at=?, "
                                   "state=CASE WHEN state IN ('unknown', 'expired', 'sending') THEN 'placed' ELSE state END WHERE id=?");
      f.bind(1, decimal_text(settled_shares)), f.bind(2, at), f.bind(3, order_id);
      f.exec();
      if (settled_shares < executed) {
        // The fee taken from a buy's shares: held less by it.
        const BigInt fee_shares = executed - settled_shares;
        BigInt amount = holding_locked(account, token) - fee_shares;
        set_holding_locked(account, token, title, direction, amount < 0 ? BigInt(0) : amount);
        add_figures_locked(account, fill_at, price > 0 ? -fee_shares.convert_to<double>() / 1e18 * price : 0, 0, 0, 0);
      }
    }
    if (settled_shares > executed) {
      result.increase = settled_shares - executed;
      result.was_final_unfilled = was_final && executed == 0;
      BigInt amount = holding_locked(account, token) + (side == "BUY" ? result.increase : BigInt(-result.increase));
      if (amount < 0 && !buy_unconfirmed_locked(account, token)) amount = 0;
      set_holding_locked(account, token, title, direction, amount);
      add_figures_locked(account, fill_at, price > 0 ? result.increase.convert_to<double>() / 1e18 * price : 0, 0, 0, 0);
      if (side == "BUY" && round_id && round_unfilled) {
        result.first_buy_fill = true;
        SQLite::Statement& r = reuse("UPDATE rounds SET buy_filled_at=?, closed_at=NULL, state='open' WHERE id=?");
        r.bind(1, fill_at), r.bind(2, round_id);
        r.exec();
        add_figures_locked(account, fill_at, 0, 0, result.predicted_loss, 0);
      } else if (side == "BUY" && round_id && round_state == "closed") {
        // The round's buy got more than the round sold: it is open again, its extra shares sold
        // in it, and it counts once more when it closes.
        result.reopened = true;
        SQLite::Statement& r = reuse("UPDATE rounds SET state='open', closed_at=NULL, measured_loss=NULL, chain_loss=NULL, "
                                     "settled_loss=NULL WHERE id=?");
        r.bind(1, round_id);
        r.exec();
        add_figures_locked(account, round_closed_at.value_or(fill_at), 0, -1, 0, -round_counted);
      }
      if (side == "SELL") result.closed = close_position_locked(account, token, kWriteOffBaseUnits, at);
    }
    t.commit();
    return result;
  });
}

void OrderJournal::fill_of_no_order(const std::string& account, const KeptFill& fill) {
  guarded("写入", [&] {
    SQLite::Statement& q = reuse("UPDATE fills SET state='foreign' WHERE account=? AND tx_hash=? AND log_index=? AND state IS NULL");
    q.bind(1, account), q.bind(2, fill.tx_hash), q.bind(3, static_cast<std::int64_t>(fill.log_index));
    q.exec();
  });
}

void OrderJournal::explain_transaction(const std::string& account, const std::string& tx_hash, const std::string& kind,
                                       std::int64_t order) {
  guarded("写入", [&] {
    SQLite::Statement& q = reuse("UPDATE transfers SET kind=?, order_id=? WHERE account=? AND tx_hash=? AND kind IS NULL");
    q.bind(1, kind);
    if (order) q.bind(2, order);
    else q.bind(2);
    q.bind(3, account), q.bind(4, tx_hash);
    q.exec();
  });
}

std::optional<bool> OrderJournal::fill_events_served(const std::string& account) {
  return guarded("读取", [&]() -> std::optional<bool> {
    SQLite::Statement& q = reuse("SELECT fill_events FROM transfer_cursors WHERE account=?");
    q.bind(1, account);
    if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
    return q.getColumn(0).getInt() != 0;
  });
}

void OrderJournal::set_fill_events_served(const std::string& account, bool served) {
  guarded("写入", [&] {
    SQLite::Statement& q = reuse("UPDATE transfer_cursors SET fill_events=? WHERE account=?");
    q.bind(1, served ? 1 : 0), q.bind(2, account);
    q.exec();
  });
}

double OrderJournal::slowest_settlement(double since) {
  return guarded("读取", [&] {
    SQLite::Statement& q = reuse("SELECT COALESCE(MAX(f.block_time - o.created_at), 0) FROM fills f JOIN orders o ON o.id = f.order_id "
                                 "WHERE f.block_time >= ?");
    q.bind(1, since);
    return q.executeStep() ? std::max(0.0, q.getColumn(0).getDouble()) : 0.0;
  });
}

std::map<std::string, BigInt> OrderJournal::shares_of_others(const std::string& account, const std::string& wallet) {
  return guarded("读取", [&] {
    SQLite::Statement& q = reuse("SELECT token_id, from_address, to_address, amount FROM transfers WHERE account=? AND token_id <> '' AND "
                                 "kind IN ('elsewhere', 'foreign')");
    q.bind(1, account);
    std::map<std::string, BigInt> out;
    while (q.executeStep()) {
      const BigInt amount = parse_decimal_integer(q.getColumn(3).getString());
      BigInt& moved = out[q.getColumn(0).getString()];
      if (q.getColumn(2).getString() == wallet) moved += amount;
      if (q.getColumn(1).getString() == wallet) moved -= amount;
    }
    std::erase_if(out, [](const auto& e) { return e.second == 0; });
    return out;
  });
}

BigInt OrderJournal::adopt_shares(const std::string& account, const std::string& wallet, const std::string& token_id,
                                  const std::string& title, const std::string& direction) {
  return guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    SQLite::Statement& q = reuse("SELECT from_address, to_address, amount FROM transfers WHERE account=? AND token_id=? AND "
                                 "kind IN ('elsewhere', 'foreign')");
    q.bind(1, account), q.bind(2, token_id);
    BigInt moved = 0;
    while (q.executeStep()) {
      const BigInt amount = parse_decimal_integer(q.getColumn(2).getString());
      if (q.getColumn(1).getString() == wallet) moved += amount;
      if (q.getColumn(0).getString() == wallet) moved -= amount;
    }
    q.reset();
    if (moved <= 0) return BigInt(0);
    SQLite::Statement& mark = reuse("UPDATE transfers SET kind=? WHERE account=? AND token_id=? AND kind IN ('elsewhere', 'foreign')");
    mark.bind(1, kSettledAdopted), mark.bind(2, account), mark.bind(3, token_id);
    mark.exec();
    auto [named, side] = market_of_locked(account, token_id);
    if (named.empty()) named = title, side = direction;
    set_holding_locked(account, token_id, named, side, holding_locked(account, token_id) + moved);
    t.commit();
    return moved;
  });
}

}  // namespace corvantis
