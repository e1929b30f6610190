// The journal's schema: its forward migrations, one per version.
#include <vector>

#include "journal/journal_db.hpp"

namespace corvantis::journal_db {

// Forward migrations: entry i brings the schema from version i to i + 1.
const std::vector<const char*> kMigrations = {
    R"sql(
CREATE TABLE rounds(
  id INTEGER PRIMARY KEY,
  account TEXT NOT NULL,
  token_id TEXT NOT NULL,
  title TEXT NOT NULL,
  direction TEXT NOT NULL,
  buy_amount_usdt REAL NOT NULL,
  predicted_loss REAL NOT NULL,
  started_at REAL NOT NULL,
  buy_filled_at REAL,
  closed_at REAL,
  state TEXT NOT NULL
);
CREATE INDEX rounds_by_account ON rounds(account, token_id, state);
CREATE INDEX rounds_by_fill ON rounds(buy_filled_at);
CREATE INDEX rounds_by_close ON rounds(closed_at);
CREATE TABLE orders(
  id INTEGER PRIMARY KEY,
  round_id INTEGER REFERENCES rounds(id),
  account TEXT NOT NULL,
  side TEXT NOT NULL,
  token_id TEXT NOT NULL,
  title TEXT NOT NULL,
  direction TEXT NOT NULL,
  maker_amount TEXT NOT NULL,
  price REAL NOT NULL,
  salt TEXT NOT NULL,
  created_at REAL NOT NULL,
  state TEXT NOT NULL,
  order_id TEXT,
  answer TEXT,
  executed TEXT NOT NULL DEFAULT '0',
  final INTEGER NOT NULL DEFAULT 0,
  checked_at REAL,
  checks INTEGER NOT NULL DEFAULT 0,
  next_check_at REAL
);
CREATE INDEX orders_due ON orders(next_check_at) WHERE next_check_at IS NOT NULL;
CREATE INDEX orders_by_account ON orders(account, token_id, side);
CREATE INDEX orders_by_state ON orders(state) WHERE state IN ('sending', 'unknown');
CREATE INDEX orders_by_time ON orders(created_at);
CREATE TABLE holdings(
  account TEXT NOT NULL,
  token_id TEXT NOT NULL,
  title TEXT NOT NULL,
  direction TEXT NOT NULL,
  amount TEXT NOT NULL,
  PRIMARY KEY(account, token_id)
);
)sql",
    // Figures in spans of 15 minutes, kept with every fill and close, so that history and limits
    // read a few thousand rows instead of every round. Local midnights fall on span starts.
    R"sql(
CREATE TABLE figure_spans(
  account TEXT NOT NULL,
  span INTEGER NOT NULL,
  volume REAL NOT NULL,
  trades INTEGER NOT NULL,
  loss REAL NOT NULL,
  PRIMARY KEY(account, span)
) WITHOUT ROWID;
CREATE INDEX figure_spans_by_time ON figure_spans(span, volume, trades, loss);
CREATE INDEX orders_by_round ON orders(round_id);
INSERT INTO figure_spans(account, span, volume, trades, loss)
  SELECT account, s, SUM(v), SUM(n), SUM(l) FROM (
    SELECT account, CAST(COALESCE(checked_at, created_at) / 900 AS INTEGER) * 900 AS s,
        CAST(executed AS REAL) / 1e18 * price AS v, 0 AS n, 0 AS l
      FROM orders WHERE executed <> '0' AND price > 0
    UNION ALL
    SELECT account, CAST(buy_filled_at / 900 AS INTEGER) * 900, 0, 0, predicted_loss
      FROM rounds WHERE buy_filled_at IS NOT NULL
    UNION ALL
    SELECT account, CAST(closed_at / 900 AS INTEGER) * 900, 0, 1, 0
      FROM rounds WHERE state='closed' AND buy_filled_at IS NOT NULL)
  GROUP BY account, s;
)sql",
    // Holdings whose sells were given up for now; an order's state no longer decides alone
    // whether it is asked about again (see requeue_unsettled); the loss each closed round
    // measured from its fills (earlier rounds count their predicted loss).
    R"sql(
CREATE TABLE set_aside(
  account TEXT NOT NULL,
  token_id TEXT NOT NULL,
  reason TEXT NOT NULL,
  at REAL NOT NULL,
  PRIMARY KEY(account, token_id)
);
CREATE INDEX orders_unsettled ON orders(account, token_id, side) WHERE state IN ('placed', 'expired') AND final = 0;
ALTER TABLE rounds ADD COLUMN measured_loss REAL;
ALTER TABLE figure_spans ADD COLUMN measured_loss REAL NOT NULL DEFAULT 0;
UPDATE figure_spans SET measured_loss = loss;
DELETE FROM holdings WHERE amount = '0';
DROP INDEX figure_spans_by_time;
CREATE INDEX figure_spans_by_time ON figure_spans(span, volume, trades, loss, measured_loss);
)sql",
    // The loss of a closed round as the wallet's USDT balance on the chain showed it.
    R"sql(
ALTER TABLE rounds ADD COLUMN chain_loss REAL;
)sql",
    // The wallet's own record on the chain: every transfer of USDT or outcome tokens that named
    // an account's wallet, once each, and the block each account's reading goes on from.
    R"sql(
CREATE TABLE transfers(
  account TEXT NOT NULL,
  tx_hash TEXT NOT NULL,
  log_index INTEGER NOT NULL,
  block INTEGER NOT NULL,
  block_time REAL,
  token_id TEXT NOT NULL,
  from_address TEXT NOT NULL,
  to_address TEXT NOT NULL,
  amount TEXT NOT NULL,
  order_id INTEGER REFERENCES orders(id),
  PRIMARY KEY(account, tx_hash, log_index)
);
CREATE INDEX transfers_by_block ON transfers(account, block);
CREATE TABLE transfer_cursors(
  account TEXT PRIMARY KEY,
  next_block INTEGER NOT NULL
);
)sql",
    // Each order as its transfers settled it (shares and USDT, base units), what each transfer
    // was found to be, and when each account's reading of transfers began.
    R"sql(
ALTER TABLE orders ADD COLUMN settled_shares TEXT;
ALTER TABLE orders ADD COLUMN settled_usdt TEXT;
ALTER TABLE transfers ADD COLUMN kind TEXT;
ALTER TABLE transfer_cursors ADD COLUMN started_at REAL;
CREATE INDEX transfers_unsettled ON transfers(account, kind);
CREATE INDEX orders_by_account_time ON orders(account, token_id, created_at);
)sql",
    // Each order's key, the EIP-712 digest its signature covers (the exchange names it in its
    // fill events), and its fee as settled; every leg of a batch transfer kept (its position in
    // the batch is part of its key); the exchange contract's fill events of each wallet, each
    // settling the order of its digest; each round's settled loss to the base unit; whether
    // the node serves fill events for the account's wallet (NULL: not seen yet).
    R"sql(
ALTER TABLE orders ADD COLUMN digest TEXT;
ALTER TABLE orders ADD COLUMN settled_fee TEXT;
CREATE UNIQUE INDEX orders_by_digest ON orders(digest) WHERE digest IS NOT NULL;
ALTER TABLE rounds ADD COLUMN settled_loss TEXT;
CREATE TABLE transfer_legs(
  account TEXT NOT NULL,
  tx_hash TEXT NOT NULL,
  log_index INTEGER NOT NULL,
  batch_position INTEGER NOT NULL DEFAULT 0,
  block INTEGER NOT NULL,
  block_time REAL,
  token_id TEXT NOT NULL,
  from_address TEXT NOT NULL,
  to_address TEXT NOT NULL,
  amount TEXT NOT NULL,
  order_id INTEGER REFERENCES orders(id),
  kind TEXT,
  PRIMARY KEY(account, tx_hash, log_index, batch_position)
);
INSERT INTO transfer_legs(account, tx_hash, log_index, batch_position, block, block_time, token_id, from_address, to_address,
    amount, order_id, kind)
  SELECT account, tx_hash, log_index, 0, block, block_time, token_id, from_address, to_address, amount, order_id, kind
  FROM transfers;
DROP TABLE transfers;
ALTER TABLE transfer_legs RENAME TO transfers;
CREATE INDEX transfers_by_block ON transfers(account, block);
CREATE INDEX transfers_unsettled ON transfers(account, kind);
CREATE TABLE fills(
  account TEXT NOT NULL,
  tx_hash TEXT NOT NULL,
  log_index INTEGER NOT NULL,
  block INTEGER NOT NULL,
  block_time REAL,
  order_hash TEXT NOT NULL,
  maker TEXT NOT NULL,
  taker TEXT NOT NULL,
  maker_asset_id TEXT NOT NULL,
  taker_asset_id TEXT NOT NULL,
  maker_amount TEXT NOT NULL,
  taker_amount TEXT NOT NULL,
  fee TEXT NOT NULL,
  order_id INTEGER REFERENCES orders(id),
  state TEXT,
  PRIMARY KEY(account, tx_hash, log_index)
);
CREATE INDEX fills_to_settle ON fills(account, state);
CREATE INDEX fills_by_order ON fills(order_id);
CREATE INDEX fills_by_time ON fills(block_time);
ALTER TABLE transfer_cursors ADD COLUMN fill_events INTEGER;
)sql",
};

}  // namespace corvantis::journal_db
