// The journal's record of the wallets' transfers on the chain, and where each account's reading
// of them goes on from.
#include <SQLiteCpp/SQLiteCpp.h>

#include "journal/journal_db.hpp"

namespace corvantis {

namespace {

// The transfer of the current row of a query that selected tx_hash, log_index, block, token_id,
// from_address, to_address, amount and batch_position, in that order.
TransferEvent read_transfer(SQLite::Statement& q) {
  TransferEvent e;
  e.tx_hash = q.getColumn(0).getString();
  e.log_index = static_cast<std::uint64_t>(q.getColumn(1).getInt64());
  e.block = static_cast<std::uint64_t>(q.getColumn(2).getInt64());
  e.token_id = q.getColumn(3).getString();
  e.from = q.getColumn(4).getString();
  e.to = q.getColumn(5).getString();
  e.amount = parse_decimal_integer(q.getColumn(6).getString());
  e.batch_position = static_cast<std::uint64_t>(q.getColumn(7).getInt64());
  return e;
}

}  // namespace

int OrderJournal::record_transfers(const std::string& account, const std::vector<TransferEvent>& events,
                                   const std::map<std::uint64_t, double>& block_times, std::uint64_t read_to,
                                   const std::vector<FillEvent>& fills) {
  return guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    int fresh = 0;
    auto time_of = [&](std::uint64_t block) {
      auto time = block_times.find(block);
      return time == block_times.end() ? std::nullopt : std::optional<double>(time->second);
    };
    SQLite::Statement& q = reuse("INSERT OR IGNORE INTO transfers(account, tx_hash, log_index, batch_position, block, block_time, token_id, "
                        "from_address, to_address, amount) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const TransferEvent& e : events) {
      q.bind(1, account), q.bind(2, e.tx_hash), q.bind(3, static_cast<std::int64_t>(e.log_index));
      q.bind(4, static_cast<std::int64_t>(e.batch_position)), q.bind(5, static_cast<std::int64_t>(e.block));
      journal_db::bind_optional(q, 6, time_of(e.block));
      q.bind(7, e.token_id), q.bind(8, e.from), q.bind(9, e.to), q.bind(10, decimal_text(e.amount));
      fresh += q.exec();
      q.reset();
    }
    SQLite::Statement& f = reuse("INSERT OR IGNORE INTO fills(account, tx_hash, log_index, block, block_time, order_hash, maker, taker, "
                        "maker_asset_id, taker_asset_id, maker_amount, taker_amount, fee) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const FillEvent& e : fills) {
      f.bind(1, account), f.bind(2, e.tx_hash), f.bind(3, static_cast<std::int64_t>(e.log_index));
      f.bind(4, static_cast<std::int64_t>(e.block));
      journal_db::bind_optional(f, 5, time_of(e.block));
      f.bind(6, e.order_hash), f.bind(7, e.maker), f.bind(8, e.taker), f.bind(9, e.maker_asset_id), f.bind(10, e.taker_asset_id);
      f.bind(11, decimal_text(e.maker_amount_filled)), f.bind(12, decimal_text(e.taker_amount_filled)), f.bind(13, decimal_text(e.fee));
      fresh += f.exec();
      f.reset();
    }
    SQLite::Statement& cursor = reuse("INSERT INTO transfer_cursors(account, next_block) VALUES(?, ?) "
                             "ON CONFLICT(account) DO UPDATE SET next_block = MAX(next_block, excluded.next_block)");
    cursor.bind(1, account), cursor.bind(2, static_cast<std::int64_t>(read_to + 1));
    cursor.exec();
    t.commit();
    return fresh;
  });
}

std::optional<std::uint64_t> OrderJournal::transfer_cursor(const std::string& account) {
  return guarded("读取", [&]() -> std::optional<std::uint64_t> {
    SQLite::Statement& q = reuse("SELECT next_block FROM transfer_cursors WHERE account=?");
    q.bind(1, account);
    // No value means nothing was ever recorded for the account, which differs from a cursor at
    // block 0.
    if (!q.executeStep()) return std::nullopt;
    return static_cast<std::uint64_t>(q.getColumn(0).getInt64());
  });
}

std::vector<KeptTransfer> OrderJournal::unexplained_transfers(const std::string& account) {
  return guarded("读取", [&] {
    SQLite::Statement& q = reuse("SELECT tx_hash, log_index, block, token_id, from_address, to_address, amount, batch_position, block_time "
                        "FROM transfers WHERE account=? AND kind IS NULL ORDER BY block, log_index, batch_position");
    q.bind(1, account);
    std::vector<KeptTransfer> out;
    while (q.executeStep()) {
      KeptTransfer k{read_transfer(q), std::nullopt};
      if (!q.getColumn(8).isNull()) k.block_time = q.getColumn(8).getDouble();
      out.push_back(std::move(k));
    }
    return out;
  });
}

std::vector<TransferEvent> OrderJournal::transfers(const std::string& account, std::uint64_t from_block) {
  return guarded("读取", [&] {
    SQLite::Statement& q = reuse("SELECT tx_hash, log_index, block, token_id, from_address, to_address, amount, batch_position "
                        "FROM transfers WHERE account=? AND block>=? ORDER BY block, log_index, batch_position");
    q.bind(1, account), q.bind(2, static_cast<std::int64_t>(from_block));
    std::vector<TransferEvent> out;
    while (q.executeStep()) out.push_back(read_transfer(q));
    return out;
  });
}

}  // namespace corvantis
