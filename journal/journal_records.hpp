#pragma once
// The records the order journal reads and writes: orders, holdings, rounds and figures.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/uint256.hpp"

namespace corvantis {

// A journal that cannot be opened, read or written (disk full, read-only, damaged file).
class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Order states as written in the journal.
inline constexpr const char* kOrderSending = "sending";  // written, request not answered yet
inline constexpr const char* kOrderPlaced = "placed";    // the exchange gave an order id
inline constexpr const char* kOrderRefused = "refused";  // the exchange answered without taking it
inline constexpr const char* kOrderUnknown = "unknown";  // sent, but no answer came
inline constexpr const char* kOrderNotSent = "not_sent";  // the request provably never left: no order
inline constexpr const char* kOrderExpired = "expired";   // placed, not final, no longer asked about (24 h)

// A placed order is asked about by the reconciler from this long after it was placed, unless
// its own fill check has set an earlier time: a crash during the check leaves it due anyway.
inline constexpr double kPlacedCheckDelaySeconds = 60;

// What the journal's writes cost the disk: writes committed, and syncs that made them durable.
struct JournalStats {
  std::uint64_t commits = 0, syncs = 0;
};

struct RoundAndBuy {
  std::int64_t round_id = 0, order_id = 0;
};

struct OrderIntent {
  std::string account;  // account key (trimmed, lower-cased EOA)
  std::string side;     // "BUY" or "SELL"
  std::string token_id;
  std::string title;
  std::string direction;
  BigInt maker_amount = 0;  // base units
  double price = 0;         // the price seen, as a fraction of one USDT
  long long salt = 0;
  double at = 0;  // seconds since the epoch
  std::int64_t round_id = 0;  // 0: not part of a round
  std::string digest;  // the EIP-712 digest the order's signature covers ("0x" + 64 hex); its key
};

// Returns what a buy that offered `usdt` base units and executed `shares` paid a share at most
// (it cannot have spent more than it offered) when that is below `planned`, the average its
// walk of the book was priced at; else `planned` (also when `planned` is not above 0, unknown).
// Raises nothing.
double price_paid_at_most(double planned, const BigInt& usdt, const BigInt& shares);

struct JournalOrder {
  std::int64_t id = 0;
  std::int64_t round_id = 0;
  std::string account, side, token_id, title, direction;
  BigInt maker_amount = 0;
  double price = 0;
  std::string salt;
  double created_at = 0;
  std::string state;
  std::string order_id;  // empty until placed
  std::string answer;    // the answer text of a refusal
  BigInt executed = 0;   // the largest executed quantity observed
  bool final = false;    // the exchange showed a final state
  std::optional<double> checked_at;
  int checks = 0;        // queries made after the first fill check
  std::optional<double> next_check_at;  // when the reconciler asks again; none: nothing to ask
  BigInt settled_shares = 0;  // what its transfers on the chain moved, base units
  BigInt settled_usdt = 0;    // USDT its transfers paid (a buy, fees included) or received (a sell)
  std::string digest;         // its key: the EIP-712 digest its signature covers; "" for orders of older versions
  BigInt settled_fee = 0;     // the fee its fill events took, base units
};

// Returns how an order is named in log lines: the head of its digest, else its journal number.
std::string order_key_text(const JournalOrder& o);

// What one transaction on the chain moved in and out of one wallet (negative: out).
struct ChainSettlement {
  std::string tx_hash;
  std::uint64_t block = 0;
  std::optional<double> block_time;
  std::string token_id;  // the outcome token moved; "" none; "*" more than one
  BigInt shares = 0;
  BigInt usdt = 0;
};

// What a settlement was found to be.
inline constexpr const char* kSettledOrder = "order";          // an order of the program
inline constexpr const char* kSettledDeposit = "deposit";      // USDT in, nothing else
inline constexpr const char* kSettledWithdrawal = "withdrawal";  // USDT out, nothing else
inline constexpr const char* kSettledElsewhere = "elsewhere";  // shares moved by no order of the program
inline constexpr const char* kSettledElsewhereHeld = "elsewhere_held";  // ... that moved the program's holding
inline constexpr const char* kSettledAdopted = "adopted";  // ... taken into the program's holding by the user
inline constexpr const char* kSettledByFills = "fills";       // what the fill events of the transaction said
inline constexpr const char* kSettledForeign = "foreign";     // a fill of an order this program did not make

// One fill event as the journal keeps it: what the node returned, dated, and what it was found
// to be (none yet; kSettledOrder with the order's id; kSettledForeign).
struct KeptFill {
  std::string tx_hash;
  std::uint64_t log_index = 0, block = 0;
  std::optional<double> block_time;
  std::string order_hash, maker, taker, maker_asset_id, taker_asset_id;
  BigInt maker_amount = 0, taker_amount = 0, fee = 0;
  std::string state;
  std::int64_t order_id = 0;
};


struct Holding {
  std::string account, token_id, title, direction;
  BigInt amount = 0;  // base units
};

// A holding whose sells were given up for now, with why and when.
struct SetAside {
  std::string account, token_id, reason;
  double at = 0;
};

// The most of a refusal's text the journal keeps (code points).
inline constexpr std::size_t kKeptAnswerCodePoints = 2000;

// What is left of a holding when its position counts as closed: written off, never sold.
inline const BigInt kWriteOffBaseUnits = 1000;

// A round closed by a holding that reached the write-off remainder.
struct ClosedRound {
  std::int64_t id = 0;
  double buy_amount_usdt = 0;
  double measured_loss = 0;
};

// What applying one fill event to its order changed.
struct FillApplied {
  BigInt increase = 0;          // growth of the order's executed quantity (the fill beyond the answer)
  bool first_buy_fill = false;  // the round's buy showed its first fill just now
  double buy_amount_usdt = 0, predicted_loss = 0;
  bool reopened = false;        // a closed round grew and is open again (its extra shares to be sold)
  bool was_final_unfilled = false;  // the order had been taken as executing nothing
  std::vector<ClosedRound> closed;
};

// What one fill observation changed.
struct ObserveResult {
  BigInt increase = 0;        // growth of the executed quantity (0 when none)
  bool first_buy_fill = false;  // the round's buy showed its first fill just now
  double buy_amount_usdt = 0;   // of the order's round (0 without one)
  double predicted_loss = 0;    // of the order's round
  std::vector<ClosedRound> closed;  // the rounds a sell fill closed by emptying the holding
};

// Volume, round trips and loss as the journal counts them: every fill adds the USDT it moved at
// its order's price, a round's first buy fill adds its predicted loss, a closed round adds one
// round trip and its measured loss.
struct Figures {
  double volume = 0;
  long long trades = 0;
  double loss = 0;           // predicted, counted when a buy fills
  double measured_loss = 0;  // measured from the fills, counted when a round closes
};

// The figures of one span of time, starting `at`.
struct FigurePoint {
  double at = 0;
  Figures figures;
};

// One round whose buy filled, as the history shows it.
struct RoundRecord {
  std::int64_t id = 0;
  std::string account, title, direction;
  double started_at = 0;
  double buy_filled_at = 0;
  std::optional<double> closed_at;  // none while it is open
  bool closed = false;
  double buy_amount_usdt = 0, predicted_loss = 0;
  std::optional<double> measured_loss;          // once closed: USDT its buys spent minus what its sells got
  std::optional<double> chain_loss;             // the wallet's USDT before its buy minus after its close
  std::optional<double> buy_price, sell_price;  // as seen when the orders were made
  std::optional<double> buy_fill_price, sell_fill_price;  // as settled on the chain (USDT per share, fees included)
  BigInt quantity = 0;                          // the buy's executed quantity, base units
};

}  // namespace corvantis
