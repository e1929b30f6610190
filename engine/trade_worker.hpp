#pragma once
// One account's round-trip trade worker: buy one of the cheapest tokens with a fill-and-kill
// order, sell the filled quantity back until at most 1000 base units remain, book the figures,
// rest. One worker per account at a time; it touches only its account and the parts below.
#include <functional>
#include <map>
#include <memory>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/account_figures.hpp"
#include "engine/account_registry.hpp"
#include "engine/book_depth.hpp"
#include "engine/chain_watch.hpp"
#include "engine/daily_limits.hpp"
#include "engine/journal_access.hpp"
#include "engine/order_answers.hpp"
#include "engine/order_reconciler.hpp"
#include "engine/run_control.hpp"
#include "engine/strategy_settings.hpp"
#include "engine/token_claims.hpp"

namespace corvantis {

// The engine's parts a worker uses, shared by every worker.
struct WorkerContext {
  std::shared_ptr<EngineClock> clock;
  std::shared_ptr<RandomSource> random;
  LogSink log;
  RunControl& run;
  const StrategySettings& params;
  std::function<std::shared_ptr<const MarketList>()> ranking;  // the scanner's latest
  // A token's whole book read afresh; nothing when it cannot be had.
  std::function<std::optional<BookLevels>(const std::string& token_id)> book;
  AccountRegistry& registry;
  JournalAccess& journal;
  OrderReconciler& reconciler;
  DailyLimits& limits;
  AccountFigures& figures;
  ChainWatch& chain;
  TokenClaims& claims;  // what every round holds or is buying, by token
};

// Sell attempts of one holding in a row that may fail (refused, not filled, not sent, or
// waiting for earlier sells) before the holding is set aside; and how long it stays aside.
inline constexpr int kSellAttemptBudget = 10;
// While a stop sells what is held, a holding that could not be sold is tried again at least
// this often: the grace bounds the selling, and a wait grown for a day of trading would spend it.
inline constexpr double kStopRetrySeconds = 3;
inline constexpr double kSetAsideSeconds = 3600;
// Why a holding is set aside when the exchange keeps refusing its sells for want of shares: the
// exchange's own word that they are gone, which the chain may then confirm.
inline constexpr const char* kShortOnExchangeReason = "交易所多次表示持仓不足";

class TradeWorker {
 public:
  TradeWorker(std::shared_ptr<RegisteredAccount> account, const WorkerContext& ctx);
  // The worker thread's body: rounds until trading stops (then what this run holds is sold and
  // confirmed within the stop's grace) or the engine closes. Logs its failures and goes on;
  // ends for good when the journal cannot be written.
  void run();

 private:
  struct SellTarget {
    std::string token_id, title, direction;
    double price = 0;        // the bid seen
    std::int64_t round = 0;  // the round the holding belongs to (0: none)
    double buy_price = 0;    // what the floor is taken from (0: unknown, no floor)
  };
  // What a sell may offer now and the average price the bids give it.
  struct SellOffer {
    BigInt shares = 0;
    double price = 0;
  };
  // Returns at most `wanted` shares: those the bids at or above the holding's floor can take,
  // priced at the levels they walk; nothing (after one WARNING per holding) when no bid is at or
  // above it, or the book cannot be read.
  std::optional<SellOffer> offer_above_floor(const SellTarget& target, const BigInt& wanted, bool& warned);
  // Returns the target of a holding found without its round's buy in view: its floor from the
  // newest buy of the token in the journal, else from the best bid now; `source` says which.
  SellTarget held_target(OrderJournal& journal, const Holding& h, double bid, std::string& source);
  // Books the rounds a sell closed into the account's figures.
  void book_closed(const std::vector<ClosedRound>& closed, const SellTarget& target);
  // Returns what the log line listing a holding says of its floor ("" without one).
  std::string floor_note(const SellTarget& target, const std::string& source) const;
  bool should_exit();
  // Returns whether the chain is read and settles what no answer told (holdings checked).
  bool chain_settles();
  void trade_round(double buy_amount);
  // Sells the account's journal holding of one token until at most 1000 base units are left,
  // or the stop grace ends, or the exchange keeps saying the shares are not there.
  void sell_holding(const SellTarget& target, bool pause_first);
  // Sells one holding left from earlier rounds, then rests; returns true when there was one.
  bool sell_earlier_holdings();
  // After a stop: sells the holdings in turns and confirms the orders (of this run and earlier
  // ones) until nothing is held or unconfirmed, or the grace ends.
  void wind_down(double since);
  // Returns the holding whose turn it is in a stop: of those above the write-off remainder and
  // not set aside as missing on the exchange (only the account's `sell_only` token where one is
  // set), the one whose turn (`turns`: token to steady time) lies furthest back; nothing when
  // none is left.
  std::optional<Holding> stop_holding(OrderJournal& journal, const std::map<std::string, double>& turns);
  // Returns the account's first holding above the write-off remainder not set aside, or nothing.
  std::optional<Holding> next_holding(OrderJournal& journal);
  // Returns the tokens whose holding is set aside now (set aside less than an hour ago).
  std::set<std::string> set_aside_tokens(OrderJournal& journal);
  // Sets a holding aside in the journal, with one WARNING that says why.
  void set_aside(OrderJournal& journal, const SellTarget& target, const BigInt& amount, const std::string& reason);
  // Records the order id of a placed order; a failure is logged with the order id and raised.
  void record_placed(OrderJournal& journal, std::int64_t id, const std::string& order_id, const std::string& digest);
  // Marks an order sent without an answer, asked about by its digest where the exchange's ids are digests.
  void mark_unknown(OrderJournal& journal, std::int64_t id, double now);
  long long last_salt_ = 0;          // the salt of the last order signed
  std::set<std::string> stop_floor_warned_;  // tokens whose floor was told during this stop
  bool last_unknown_asked_ = false;  // the last unanswered order is asked about by its digest
  // Polls a placed order and records the fill check (with when to ask again if it is not
  // final, and one WARNING for an answer that cannot be trusted); returns the poll and what
  // the journal took from it.
  std::pair<FillPoll, ObserveResult> check_fill(OrderJournal& journal, std::int64_t id, const OrderIntent& intent,
                                                const std::string& order_id);
  void log_unknown_order(const std::string& side, const std::string& title, const std::string& direction,
                         const std::string& token_id, const BigInt& amount);
  long long next_salt();
  struct NewOrder {
    PreparedOrder prepared;
    long long salt = 0;
    std::string digest;
  };
  // Returns a new order signed and prepared, its digest in no order of the journal. Raises what
  // signing raises.
  NewOrder sign_new_order(OrderJournal& journal, const AccountConfig& cfg, const std::string& token_id, const BigInt& amount,
                          const char* side);
  // Reads the wallet's USDT on the chain before a buy: returns false (after one WARNING) while
  // the balance is below `amount`; true when the chain is not read or the read fails.
  bool chain_allows_buy(OrderJournal& journal, const BigInt& amount);
  // Returns the wait before the next sell attempt after `failures` failed ones in a row.
  static double sell_backoff(int failures);
  // Sleeps `seconds`, or less when a stop's grace ends sooner.
  void rest_before_retry(double seconds);
  std::string note() const { return account_->config->note; }
  std::string eoa() const { return account_->config->eoa_address.value_or(""); }

  std::shared_ptr<RegisteredAccount> account_;
  const WorkerContext& ctx_;
  const std::string key_;  // account_key of the account
  bool low_balance_logged_ = false;
};

}  // namespace corvantis
