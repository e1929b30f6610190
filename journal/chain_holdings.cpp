// What the chain settles in the journal: the tokens to read, holdings set to the chain's
// balance, and a round's loss as its settlements showed it.
#include <SQLiteCpp/SQLiteCpp.h>

#include "journal/journal_db.hpp"

namespace corvantis {
using namespace journal_db;

std::vector<std::string> OrderJournal::tokens_to_check(const std::string& account) {
  return guarded("读取", [&] {
    std::vector<std::string> out;
    SQLite::Statement& q = reuse("SELECT token_id FROM holdings WHERE account=?1 UNION "
                        "SELECT token_id FROM orders WHERE account=?1 AND final=0 AND state IN ('sending', 'placed', 'expired', 'unknown') "
                        "UNION SELECT token_id FROM set_aside WHERE account=?1 ORDER BY 1");
    q.bind(1, account);
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  });
}

bool OrderJournal::answer_pending(const std::string& account, const std::string& token_id) {
  return guarded("读取", [&] {
    SQLite::Statement& q = reuse("SELECT 1 FROM orders WHERE account=? AND token_id=? AND final=0 AND "
                        "state IN ('sending', 'placed') LIMIT 1");
    q.bind(1, account), q.bind(2, token_id);
    return q.executeStep();
  });
}

std::pair<std::string, std::string> OrderJournal::market_of_locked(const std::string& account, const std::string& token_id) {
  std::pair<std::string, std::string> out;
  SQLite::Statement& named = reuse("SELECT title, direction FROM holdings WHERE account=?1 AND token_id=?2 UNION ALL "
                                   "SELECT title, direction FROM orders WHERE account=?1 AND token_id=?2 LIMIT 1");
  named.bind(1, account), named.bind(2, token_id);
  if (named.executeStep()) out = {named.getColumn(0).getString(), named.getColumn(1).getString()};
  named.reset();
  return out;
}

std::pair<std::string, std::string> OrderJournal::market_of(const std::string& account, const std::string& token_id) {
  return guarded("读取", [&] { return market_of_locked(account, token_id); });
}

std::vector<ClosedRound> OrderJournal::settle_holding(const std::string& account, const std::string& token_id,
                                                      const BigInt& amount, double at) {
  guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    const auto [title, direction] = market_of_locked(account, token_id);
    set_holding_locked(account, token_id, title, direction, amount);
    SQLite::Statement& aside = reuse("DELETE FROM set_aside WHERE account=? AND token_id=?");
    aside.bind(1, account), aside.bind(2, token_id);
    aside.exec();
    t.commit();
  });
  if (amount > 1000) return {};
  return close_position(account, token_id, 1000, at);
}

void OrderJournal::set_settled_loss(std::int64_t round_id, const BigInt& loss) {
  guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    SQLite::Statement& q = reuse("SELECT account, closed_at, COALESCE(chain_loss, measured_loss, predicted_loss) FROM rounds "
                        "WHERE id=? AND state='closed'");
    q.bind(1, round_id);
    if (!q.executeStep()) return;
    const std::string account = q.getColumn(0).getString();
    const double closed_at = q.getColumn(1).getDouble(), counted = q.getColumn(2).getDouble();
    q.reset();
    const double chain_loss = loss.convert_to<double>() / 1e18;
    SQLite::Statement& u = reuse("UPDATE rounds SET chain_loss=?, settled_loss=? WHERE id=?");
    u.bind(1, chain_loss), u.bind(2, decimal_text(loss)), u.bind(3, round_id);
    u.exec();
    add_figures_locked(account, closed_at, 0, 0, 0, chain_loss - counted);
    t.commit();
  });
}

}  // namespace corvantis
