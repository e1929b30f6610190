#pragma once
// Which fill belongs to which order: the exchange contract's fill events name their order by its
// digest, and each settles that order exactly; the wallet's transfers in the same transaction
// must say the same; transfers no fill event explains are deposits, withdrawals or trades made
// elsewhere. Where the node serves no fill events, a trade's transfers are given to an order
// only where that cannot go wrong. No I/O: the chain watch reads, this decides, the journal
// stores.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exchange/transfer_logs.hpp"
#include "journal/journal_records.hpp"
#include "journal/order_journal.hpp"

namespace corvantis {

// What one fill event moved in its order's wallet (the order's maker).
struct FillEffect {
  std::string side;      // "BUY": USDT paid for shares; "SELL": shares given for USDT
  std::string token_id;  // the outcome token, decimal
  BigInt shares = 0;     // into the wallet (a buy, its fee taken) or out of it (a sell)
  BigInt usdt = 0;       // out of the wallet (a buy) or into it (a sell, its fee taken)
  BigInt fee = 0;        // what the exchange kept of what the order received
  bool operator==(const FillEffect&) const = default;
};

// Returns what the fill moved: for a buy (maker asset USDT) the USDT paid and the shares got less
// the fee, for a sell (taker asset USDT) the shares given and the USDT got less the fee. Raises
// std::invalid_argument when neither or both assets are USDT, or the fee is above what the order
// received.
FillEffect fill_effect(const KeptFill& fill);

// What one transaction moved in and out of a wallet (negative: out); tokens that did not move
// are left out.
struct WalletMoves {
  BigInt usdt = 0;
  std::map<std::string, BigInt> shares;
  bool operator==(const WalletMoves&) const = default;
};

// An order of the account as the settlement needs it.
struct OrderRef {
  std::int64_t id = 0;
  std::string side, token_id;
  BigInt maker_amount = 0;  // USDT offered (a buy) or shares offered (a sell), base units
  BigInt executed = 0;
  BigInt settled_shares = 0, settled_usdt = 0;
  bool final = false;
  double created_at = 0;
};

// Returns the account's order of the journal as the settlement needs it. Raises nothing.
OrderRef order_ref(const JournalOrder& o);

struct SettledFill {
  KeptFill fill;
  FillEffect effect;
  std::int64_t order = 0;  // 0: of no order of this program (the web page, another program)
};

// A transaction with fill events: what its transfers moved against what its fills say.
struct TransactionCheck {
  std::string tx_hash;
  std::uint64_t block = 0;
  WalletMoves transfers, fills;
  bool of_this_program = false;  // one of its fills is of an order of this program
  bool agrees() const { return transfers == fills; }
};

// A transaction with transfers and no fill event.
struct OtherTransaction {
  enum class Kind { Deposit, Withdrawal, Trade, Nothing };
  Kind kind = Kind::Nothing;
  std::string tx_hash;
  std::uint64_t block = 0;
  std::optional<double> block_time;
  WalletMoves moves;
  // For a trade of one token: "BUY" (shares in, USDT out) or "SELL" (shares out, USDT in); ""
  // for anything else (shares in or out alone, several tokens).
  std::string side;
  std::string token_id;
};

struct SettlementPlan {
  std::vector<SettledFill> fills;         // the fills still to settle, each with its order or none
  std::vector<TransactionCheck> checked;  // transactions with fill events and transfers still unexplained
  std::vector<OtherTransaction> others;   // transactions with transfers and no fill event
};

// Returns what the account's fills and unexplained transfers settle. `fills` are the fill events
// still to settle with every fill event of the transactions of `transfers` (settled or not:
// kept fills have a state); `orders` the account's orders by digest (those the fills name);
// `wallet` the account's proxy wallet, lower-case. A fill whose maker is not the wallet, or
// whose side or token are not its order's, is of no order of this program. Raises
// std::invalid_argument as fill_effect does.
SettlementPlan plan_settlement(const std::vector<KeptFill>& fills, const std::vector<KeptTransfer>& transfers,
                               const std::map<std::string, OrderRef>& orders, const std::string& wallet);

// Returns the order a trade without fill events settled, where the node serves none: of the
// trade's side and token, made no later than `slack` seconds after its block, whose fill is not
// already fully settled, with room for it (a buy's in USDT, its amount; a sell's in shares); the
// one made closest before the block. 0 when none fits, or the trade is not of one token and side.
// Raises nothing.
std::int64_t match_without_fill_events(const OtherTransaction& trade, const std::vector<OrderRef>& orders, double slack);

// Returns the text of a wallet movement for log lines ("USDT -10.0000, token 123… +20.0000").
std::string moves_text(const WalletMoves& moves);

}  // namespace corvantis
