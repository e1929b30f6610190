// The journal's orders, rounds and holdings as the money path reads them: holdings, orders by
// state, open rounds, set-aside holdings, the prices of earlier buys.
#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <optional>

#include "exchange/text_util.hpp"
#include "journal/journal_db.hpp"

namespace corvantis {
using namespace journal_db;

// Answers questions about orders, rounds and holdings without changing the journal. Methods that
// return whole orders by condition mostly build a WHERE text and pass it to select_orders, which
// binds the values and converts rows with read_order; the others run their own statement. The two
// buy-price lookups share price_paid_at_most through a helper that reads text columns. Access to
// the database goes through guarded, which locks a mutex that is not recursive, so a guarded body
// must not call another guarded method.
double price_paid_at_most(double planned, const BigInt& usdt, const BigInt& shares) {
  // An unknown plan is returned as it is, and an order that executed nothing has no price to
  // derive; this also keeps the division from meeting zero.
  if (planned <= 0 || shares <= 0 || usdt <= 0) return planned;
  // With 0.60 planned, 50 USDT offered and 100 shares executed, the buy paid at most 0.50, and
  // that is returned. With 80 shares the bound is 0.625, so 0.60 stands.
  return std::min(planned, usdt.convert_to<double>() / shares.convert_to<double>());
}

namespace {

// The same, from the journal's text columns; `planned` when they cannot be read.
double paid_from_columns(double planned, const std::string& usdt, const std::string& shares) {
  try {
    return price_paid_at_most(planned, parse_decimal_integer(usdt), parse_decimal_integer(shares));
  } catch (const std::exception&) {
    // Unreadable amounts cost only the refinement here; let through, the exception would make
    // guarded fail the whole lookup.
    return planned;
  }
}

}  // namespace

BigInt OrderJournal::holding(const std::string& account, const std::string& token_id) {
  // holding_locked runs with the mutex already held, which guarded provides.
  return guarded("读取", [&] { return holding_locked(account, token_id); });
}

std::vector<Holding> OrderJournal::holdings(const std::string& account, const BigInt& min_amount) {
  return guarded("读取", [&] {
    // Amounts are stored as decimal text, which SQL would compare character by character, placing
    // '9' above '10'. SQL therefore removes only zero, and the limit is applied to the parsed
    // number.
    SQLite::Statement& q = reuse("SELECT account, token_id, title, direction, amount FROM holdings WHERE amount <> '0' AND "
                        "(?1 = '' OR account = ?1) ORDER BY account, token_id");
    q.bind(1, account);
    std::vector<Holding> out;
    while (q.executeStep()) {
      Holding h{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                q.getColumn(3).getString(), parse_decimal_integer(q.getColumn(4).getString())};
      // The limit itself is excluded: with min_amount 1000, a holding of 1000 is dropped and one
      // of 1001 is kept.
      if (h.amount > min_amount) out.push_back(std::move(h));
    }
    return out;
  });
}

// `where` goes into the SQL verbatim, so values belong in `args`. They are bound as text to ?1, ?2
// and so on, which is why callers cast numbers in their condition.
std::vector<JournalOrder> OrderJournal::select_orders(const std::string& where, const std::vector<std::string>& args) {
  return guarded("读取", [&] {
    // The conditions are a few fixed texts with their values bound: each text is kept, so that
    // its statement is prepared once and reused like those of string literals.
    const std::string sql = std::string("SELECT ") + kOrderColumns + " FROM orders WHERE " + where + " ORDER BY id";
    std::optional<SQLite::Statement> once;
    auto kept = select_texts_.find(sql);
    // reuse keeps the pointer to the text, so the string must outlive this call, and select_texts_
    // owns it. Once that set is full, a new text gets a statement in `once`, which lasts for this
    // call alone.
    if (kept == select_texts_.end() && select_texts_.size() < kKeptSelectTexts) kept = select_texts_.insert(sql).first;
    SQLite::Statement& q = kept != select_texts_.end() ? reuse(kept->c_str()) : once.emplace(*db_, sql);
    for (std::size_t i = 0; i < args.size(); ++i) q.bind(static_cast<int>(i + 1), args[i]);
    std::vector<JournalOrder> out;
    while (q.executeStep()) out.push_back(read_order(q));
    return out;
  });
}

std::vector<JournalOrder> OrderJournal::unconfirmed(const std::string& account, const std::string& token_id,
                                                    const std::string& side, double since) {
  // Conditions only for what is given, so that an account's orders are found through the index
  // of orders that are not final (its condition repeated whole), never by reading them all.
  std::string where = "state IN ('placed', 'expired') AND final=0 AND state='placed' AND created_at >= CAST(?1 AS REAL)";
  // Six decimals carry the time through text binding: 1700000000.5 travels as "1700000000.500000"
  // and is cast back to REAL.
  std::vector<std::string> args{fixed_text(since, 6)};
  for (const auto& [column, value] : {std::pair{"account", &account}, {"token_id", &token_id}, {"side", &side}}) {
    if (value->empty()) continue;
    // Pushing the value first makes the argument count its placeholder number: with only `side`
    // given it becomes ?2, with `account` as well it becomes ?3.
    args.push_back(*value);
    where += std::string(" AND ") + column + " = ?" + std::to_string(args.size());
  }
  return select_orders(where, args);
}

std::string order_key_text(const JournalOrder& o) {
  if (o.digest.size() > 10) return o.digest.substr(0, 10) + "…";
  return "#" + std::to_string(o.id);
}

std::optional<JournalOrder> OrderJournal::order_by_digest(const std::string& digest) {
  auto found = select_orders("digest = ?1", {digest});
  if (found.empty()) return std::nullopt;
  return found.front();
}

bool OrderJournal::exchange_ids_are_digests() {
  return guarded("读取", [&] {
    SQLite::Statement& q = reuse("SELECT COALESCE(SUM(lower(order_id) = digest), 0), COALESCE(SUM(lower(order_id) <> digest), 0) FROM "
                                 "(SELECT order_id, digest FROM orders WHERE digest IS NOT NULL AND order_id IS NOT NULL AND "
                                 "state IN ('placed', 'expired') ORDER BY id DESC LIMIT 50)");
    if (!q.executeStep()) return false;
    return q.getColumn(0).getInt64() > 0 && q.getColumn(1).getInt64() == 0;
  });
}

// Returns the newest such round, or 0 when there is none, the value that also marks an order
// without a round. A round whose buy has not filled is not reported.
std::int64_t OrderJournal::open_round(const std::string& account, const std::string& token_id) {
  return guarded("读取", [&] {
    SQLite::Statement& q = reuse("SELECT id FROM rounds WHERE account=? AND token_id=? AND state='open' AND buy_filled_at IS NOT NULL "
                        "ORDER BY id DESC LIMIT 1");
    q.bind(1, account), q.bind(2, token_id);
    return q.executeStep() ? q.getColumn(0).getInt64() : std::int64_t{0};
  });
}

std::vector<JournalOrder> OrderJournal::due(double now) {
  return guarded("读取", [&] {
    SQLite::Statement q(*db_, std::string("SELECT ") + kOrderColumns +
                                  " FROM orders WHERE next_check_at IS NOT NULL AND next_check_at <= ? AND state IN ('placed', 'unknown') "
                                  "AND final=0 AND order_id IS NOT NULL "
                                  "ORDER BY next_check_at");
    q.bind(1, now);
    std::vector<JournalOrder> out;
    while (q.executeStep()) out.push_back(read_order(q));
    return out;
  });
}

std::vector<JournalOrder> OrderJournal::unknown_orders(const std::string& account) {
  // Final orders are left out in both forms. Orders still marked 'sending' are not returned
  // either.
  if (account.empty()) return select_orders("state IN ('unknown', 'expired') AND final=0", {});
  return select_orders("account = ?1 AND state IN ('unknown', 'expired') AND final=0", {account});
}

JournalOrder OrderJournal::order(std::int64_t id) {
  // The id is the primary key, so there is one order or none; none raises JournalError instead of
  // returning a blank order.
  auto found = select_orders("id = CAST(?1 AS INTEGER)", {std::to_string(id)});
  if (found.empty()) throw JournalError("订单日志中没有编号 " + std::to_string(id) + " 的订单");
  return found.front();
}

std::vector<SetAside> OrderJournal::set_aside_holdings(const std::string& account) {
  return guarded("读取", [&] {
    SQLite::Statement& q = reuse("SELECT account, token_id, reason, at FROM set_aside WHERE (?1 = '' OR account = ?1) "
                        "ORDER BY account, token_id");
    q.bind(1, account);
    std::vector<SetAside> out;
    while (q.executeStep())
      out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                     q.getColumn(3).getDouble()});
    return out;
  });
}

std::int64_t OrderJournal::last_order_id() {
  // MAX over an empty table is NULL, which COALESCE turns into 0.
  return guarded("读取", [&] { return db_->execAndGet("SELECT COALESCE(MAX(id), 0) FROM orders").getInt64(); });
}

std::optional<double> OrderJournal::last_buy_price(const std::string& account, const std::string& token_id) {
  return guarded("读取", [&]() -> std::optional<double> {
    // Only buys that executed something at a known price count, so a newer unfilled buy does not
    // hide an older filled one. For a buy, maker_amount is the USDT offered, which bounds what was
    // spent.
    SQLite::Statement& q = reuse("SELECT price, maker_amount, executed FROM orders WHERE account=? AND token_id=? AND side='BUY' "
                        "AND executed <> '0' AND price > 0 ORDER BY id DESC LIMIT 1");
    q.bind(1, account), q.bind(2, token_id);
    if (!q.executeStep()) return std::nullopt;
    return paid_from_columns(q.getColumn(0).getDouble(), q.getColumn(1).getString(), q.getColumn(2).getString());
  });
}

std::optional<double> OrderJournal::round_buy_price(std::int64_t round_id) {
  return guarded("读取", [&]() -> std::optional<double> {
    // Takes the round's first buy even if nothing executed; its planned price is then returned. An
    // empty result means that the round has no buy order.
    SQLite::Statement& q = reuse("SELECT price, maker_amount, executed FROM orders WHERE round_id=? AND side='BUY' ORDER BY id LIMIT 1");
    q.bind(1, round_id);
    if (!q.executeStep()) return std::nullopt;
    return paid_from_columns(q.getColumn(0).getDouble(), q.getColumn(1).getString(), q.getColumn(2).getString());
  });
}

}  // namespace corvantis
