#pragma once
// The order journal: every order the engine places, written before it is sent, with what the
// exchange answered and every fill observed since; the rounds that link a buy to its sells; and
// each account's holdings (confirmed buy fills − confirmed sell fills). One SQLite file in WAL
// mode, synchronous writes, schema versioned by PRAGMA user_version.
//
// Thread-safe: one connection behind one mutex. Every write is one transaction; when a call
// returns, what it wrote survives a crash of the process.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/uint256.hpp"

namespace SQLite {
class Database;
}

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
};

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
};

struct Holding {
  std::string account, token_id, title, direction;
  BigInt amount = 0;  // base units
};

// What one fill observation changed.
struct ObserveResult {
  BigInt increase = 0;        // growth of the executed quantity (0 when none)
  bool first_buy_fill = false;  // the round's buy showed its first fill just now
  double buy_amount_usdt = 0;   // of the order's round (0 without one)
  double predicted_loss = 0;    // of the order's round
};

// A round closed by a holding that reached the write-off remainder.
struct ClosedRound {
  std::int64_t id = 0;
  double buy_amount_usdt = 0;
};

// Volume, round trips and loss as the window counts them: a filled buy adds its amount and its
// predicted loss, a closed round adds the amount again and one round trip.
struct Figures {
  double volume = 0;
  long long trades = 0;
  double loss = 0;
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
  std::optional<double> buy_price, sell_price;  // as seen when the orders were made
  BigInt quantity = 0;                          // the buy's executed quantity, base units
};

class OrderJournal {
 public:
  // Opens or creates the journal at `path` (mode 0600, WAL) and migrates its schema forward.
  // Raises JournalError when the file cannot be opened, is damaged, or is of a newer schema.
  explicit OrderJournal(const std::filesystem::path& path);
  ~OrderJournal();
  OrderJournal(const OrderJournal&) = delete;
  OrderJournal& operator=(const OrderJournal&) = delete;

  // The schema version this build writes.
  static int schema_version();

  // Each write below returns once its transaction is on disk; each raises JournalError when it
  // cannot be written.

  // Returns the id of a new open round.
  std::int64_t begin_round(const std::string& account, const std::string& token_id, const std::string& title,
                           const std::string& direction, double buy_amount_usdt, double predicted_loss, double at);
  // Marks a round whose buy did not fill (a later fill reopens it).
  void round_unfilled(std::int64_t round_id, double at);
  // Returns the id of the new order record, in state "sending".
  std::int64_t record_order(const OrderIntent& intent);
  void order_placed(std::int64_t id, const std::string& order_id, double at);
  void order_refused(std::int64_t id, const std::string& answer, double at);
  void order_unknown(std::int64_t id, double at);
  // Records one fill check: the executed quantity (kept when larger than the one known),
  // finality, the check time and when to ask next (none: never). Moves the account's holding by
  // the increase; it goes below zero only while a buy of the token that may cover the deficit
  // is unconfirmed (a sell can be confirmed before the buy fill that covered it). Returns what
  // changed.
  ObserveResult observe(std::int64_t id, const BigInt& executed, bool final, double at,
                        std::optional<double> next_check_at, bool counts_as_check);
  // Sets when the reconciler asks next (none: never), counting one more check when asked.
  void schedule(std::int64_t id, std::optional<double> next_check_at, double at, bool counts_as_check);
  // Writes off a holding of at most `write_off` base units (a deficit is kept while a buy that
  // may cover it is unconfirmed) and
  // closes the account's open rounds of that token that have a buy fill. Returns the rounds
  // closed, none when more than `write_off` is held.
  std::vector<ClosedRound> close_position(const std::string& account, const std::string& token_id,
                                          const BigInt& write_off, double at);
  // Marks every order left in "sending" by an earlier process as "unknown"; returns them.
  std::vector<JournalOrder> settle_interrupted(double at);

  // Reads; each raises JournalError when the journal cannot be read.
  BigInt holding(const std::string& account, const std::string& token_id);
  // Returns the holdings above `min_amount` base units, of one account or (empty) of all.
  std::vector<Holding> holdings(const std::string& account = {}, const BigInt& min_amount = 0);
  // Returns the placed orders that still await a query, of one account or (empty) of all,
  // optionally of one token and side, created at or after `since`.
  std::vector<JournalOrder> unconfirmed(const std::string& account = {}, const std::string& token_id = {},
                                        const std::string& side = {}, double since = 0);
  // Returns the newest open round of the account and token with a buy fill, or 0.
  std::int64_t open_round(const std::string& account, const std::string& token_id);
  // Returns the orders whose next query is due at `now`.
  std::vector<JournalOrder> due(double now);
  // Returns the orders in state "unknown", of one account or (empty) of all.
  std::vector<JournalOrder> unknown_orders(const std::string& account = {});
  // Returns one order. Raises JournalError for an id that is not there.
  JournalOrder order(std::int64_t id);
  // Returns the figures of one account (empty: all) for events in [from, to).
  Figures figures(const std::string& account, double from, double to);
  // Returns the figures for events in [from, to) of each account that has any (of one account
  // when `account` is given). Bounds on 15-minute span starts (local midnights among them) read
  // the span table; others count round by round.
  std::map<std::string, Figures> figures_by_account(double from, double to, const std::string& account = {});
  // Returns the figures of each 15-minute span with events in [from, to) (the span holding
  // `from` included), of one account or (empty) of all, oldest first.
  std::vector<FigurePoint> figure_series(const std::string& account, double from, double to);
  // Returns the newest `limit` rounds whose buy filled, newest first.
  std::vector<RoundRecord> recent_rounds(std::size_t limit);
  // Writes one CSV row per order (with its round) created in [from, to), oldest first.
  void export_csv(std::ostream& out, double from = 0, double to = 1e18);

 private:
  template <class F>
  auto guarded(const char* what, F&& body) -> decltype(body());
  void migrate();
  BigInt holding_locked(const std::string& account, const std::string& token_id);
  void add_figures_locked(const std::string& account, double at, double volume, long long trades, double loss);
  bool buy_unconfirmed_locked(const std::string& account, const std::string& token_id);
  void set_holding_locked(const std::string& account, const std::string& token_id, const std::string& title,
                          const std::string& direction, const BigInt& amount);
  std::vector<JournalOrder> select_orders(const std::string& where, const std::vector<std::string>& args);

  std::mutex mutex_;
  std::unique_ptr<SQLite::Database> db_;
};

// Writes the orders created in [from, to) to `file` (replaced) as CSV with a UTF-8 BOM, so
// that spreadsheet programs read the Chinese text. Raises JournalError when the journal cannot
// be read and std::runtime_error when the file cannot be written.
void write_csv_file(OrderJournal& journal, const std::filesystem::path& file, double from = 0, double to = 1e18);

// Returns the path of the journal that belongs beside `config_path`.
std::filesystem::path journal_path_for(const std::filesystem::path& config_path);

// Returns `text` as one CSV field: quoted, with quotes doubled, when it holds a comma, a quote,
// a line break or leading/trailing blanks; unchanged otherwise.
std::string csv_field(const std::string& text);

}  // namespace corvantis
