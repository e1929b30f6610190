#pragma once
// The order journal: every order the engine places, written before it is sent, with what the
// exchange answered and every fill observed since; the rounds that link a buy to its sells; and
// each account's holdings (confirmed buy fills − confirmed sell fills). One SQLite file in WAL
// mode, schema versioned by PRAGMA user_version.
//
// Thread-safe: one connection behind one mutex. Every write is one transaction; when a call
// returns, what it wrote is on disk (it survives a crash of the process or of the machine).
// Writes commit together: each commits to the write-ahead log under the mutex without waiting
// for the disk, then waits, with the mutex free, for one sync of the log that covers its commit;
// the first writer waiting makes that sync for every commit before it (group commit), after a
// short wait for the others' when many threads write at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "exchange/file_output.hpp"
#include "journal/high_water.hpp"
#include "exchange/run_metrics.hpp"
#include "exchange/fill_logs.hpp"
#include "exchange/transfer_logs.hpp"
#include "journal/journal_records.hpp"

namespace SQLite {
class Database;
class Statement;
}

namespace corvantis {

// How long the first writer to sync waits for the commits of other threads on their way, while
// commits come from several threads close together.
inline constexpr std::chrono::microseconds kGatherWindow{2000};

// One transfer as the journal keeps it, dated where its block's time is known.
struct KeptTransfer {
  TransferEvent event;
  std::optional<double> block_time;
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

  // Moves what the write-ahead log holds into the main file, so that a copy of the main file
  // alone is whole. Raises JournalError when it cannot.
  void checkpoint();
  // Returns the WARNING to show once for this opening: a journal that starts empty although its
  // file had been written before (its write-ahead log and its mark both gone), with how to
  // restore it; "" otherwise. Raises nothing.
  const std::string& start_warning() const { return start_warning_; }
  // Returns whether the files on disk are still the ones this journal writes: the main file
  // at its path is the one opened, and its write-ahead log is there. Raises nothing.
  bool files_intact() const;
  // Writes a consistent copy of the journal to `file` through SQLite's online backup, into a
  // temporary file beside it that then replaces it. Raises JournalError when it cannot, or when
  // `file` is one of the journal's own files or of `kept` by any name, or a symlink.
  void backup_to(const std::filesystem::path& file, const std::vector<KeptFile>& kept = {});
  // Returns `also` with the journal's own files (main, -wal, -shm, -journal, .in-use) added.
  std::vector<KeptFile> own_files(std::vector<KeptFile> also = {}) const;

  // Returns how many writes committed so far and how many syncs of the log made them durable.
  // Raises nothing.
  JournalStats stats() const { return {commits_.load(), syncs_.load()}; }
  // Returns how long the writes took, from the call to the disk holding them (lock waits included).
  LatencyHistogram::Reading write_latency() const { return write_latency_.read(); }

  // Each write below returns once its transaction is on disk; each raises JournalError when it
  // cannot be written.

  // Returns the id of a new open round.
  std::int64_t begin_round(const std::string& account, const std::string& token_id, const std::string& title,
                           const std::string& direction, double buy_amount_usdt, double predicted_loss, double at);
  // Marks a round whose buy did not fill (a later fill reopens it).
  void round_unfilled(std::int64_t round_id, double at);
  // Returns the id of the new order record, in state "sending".
  std::int64_t record_order(const OrderIntent& intent);
  // Returns the ids of a new open round (its account, token, title, direction and start taken
  // from `buy`) and of its buy order in state "sending", written together in one transaction.
  RoundAndBuy begin_round_with_buy(OrderIntent buy, double buy_amount_usdt, double predicted_loss);
  void order_placed(std::int64_t id, const std::string& order_id, double at);
  void order_refused(std::int64_t id, const std::string& answer, double at);
  // Marks an order sent without an answer; with `ask_at` (the exchange's ids are the orders'
  // digests) it is asked about by its digest from then on, as a placed order is.
  void order_unknown(std::int64_t id, double at, std::optional<double> ask_at = std::nullopt);
  // Marks an unanswered order that the exchange, asked by its digest, showed: placed.
  void order_found(std::int64_t id, double at);
  // Marks an order whose request provably never reached the exchange: final, nothing placed.
  void order_not_sent(std::int64_t id, const std::string& cause, double at);
  // Makes every placed order without a final state due at `now` (one left mid-check by a
  // crash, or past its 24 h of queries); returns how many.
  int requeue_unsettled(double now);
  // Sets the account's holding of a token aside (its sells given up for now), with why.
  void set_aside(const std::string& account, const std::string& token_id, const std::string& reason, double at);
  // Takes back the set-aside holdings of one account (empty: all) set aside before `before`.
  void clear_set_aside(const std::string& account, double before);
  // Takes back one set-aside holding (the account's of that token), if any.
  void take_back_set_aside(const std::string& account, const std::string& token_id);
  // Records one fill check: the executed quantity (kept when larger than the one known),
  // finality, the check time and when to ask next (none: never). Moves the account's holding by
  // the increase; it goes below zero only while a buy of the token that may cover the deficit
  // is unconfirmed (a sell can be confirmed before the buy fill that covered it). A sell fill
  // that leaves at most the write-off remainder closes the token's open rounds in the same
  // transaction (as close_position). Returns what changed.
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
  // Closes, as close_position does, the open rounds whose holding is at most `write_off` and
  // whose token has no order that is not final (left open by an older version); returns them.
  std::vector<ClosedRound> close_finished_rounds(const BigInt& write_off, double at);
  // Marks every order left in "sending" by an earlier process as "unknown"; returns them.
  std::vector<JournalOrder> settle_interrupted(double at);

  // Reads; each raises JournalError when the journal cannot be read.
  BigInt holding(const std::string& account, const std::string& token_id);
  // Returns the holdings above `min_amount` base units, of one account or (empty) of all.
  std::vector<Holding> holdings(const std::string& account = {}, const BigInt& min_amount = 0);
  // Returns the placed orders without a final state, of one account or (empty) of all,
  // optionally of one token and side, created at or after `since`.
  std::vector<JournalOrder> unconfirmed(const std::string& account = {}, const std::string& token_id = {},
                                        const std::string& side = {}, double since = 0);
  // Returns the set-aside holdings of one account (empty: all).
  std::vector<SetAside> set_aside_holdings(const std::string& account = {});
  // Returns what the account's sells of the token that are not final (placed, no longer asked
  // about, or unanswered) may still sell: the sum of their offered amounts minus what they
  // executed.
  // Unanswered sells count only with `with_unanswered` (when the chain can settle them).
  BigInt unsettled_sell_remainder(const std::string& account, const std::string& token_id, bool with_unanswered = true);
  // Returns the price of the newest buy of the account and token that filled, or nothing.
  std::optional<double> last_buy_price(const std::string& account, const std::string& token_id);
  // Returns the price seen for the first buy of a round, or nothing.
  std::optional<double> round_buy_price(std::int64_t round_id);
  // Returns the newest open round of the account and token with a buy fill, or 0.
  std::int64_t open_round(const std::string& account, const std::string& token_id);
  // Returns the orders whose next query is due at `now`.
  std::vector<JournalOrder> due(double now);
  // Returns the orders that no answer settled and nobody asks about (state "unknown", or
  // "expired" after 24 h of queries): the chain may settle them. Of one account or (empty) all.
  std::vector<JournalOrder> unknown_orders(const std::string& account = {});
  // Returns the order whose key is `digest`, or nothing.
  std::optional<JournalOrder> order_by_digest(const std::string& digest);
  // Returns whether the exchange answered, for some order, an id equal to its digest (and never
  // another): its ids are the digests, so an order whose answer was lost can be asked about.
  bool exchange_ids_are_digests();
  // Returns the id of the newest order, or 0 when there is none.
  std::int64_t last_order_id();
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
  // Writes one CSV row per order (with its round's figures on the round's first row) created in
  // [from, to), oldest first; `note_of` gives each account's note beside its address.
  void export_csv(std::ostream& out, double from = 0, double to = 1e18,
                  const std::function<std::string(const std::string&)>& note_of = {});

  // What the chain settles (chain_settlement.cpp).
  // Returns the tokens whose chain balance the account's journal has a view of: its holdings,
  // its orders that are not final, its set-aside holdings.
  std::vector<std::string> tokens_to_check(const std::string& account);
  // Returns whether an order of the account and token may still move its holding by an answer
  // of the exchange (being sent, or placed, not final and still asked about).
  bool answer_pending(const std::string& account, const std::string& token_id);
  // Returns the market (title, outcome) the journal names the account's token by: its holding's,
  // else its first order's; two empty texts when it has neither. Raises JournalError.
  std::pair<std::string, std::string> market_of(const std::string& account, const std::string& token_id);
  // Sets the account's holding of the token to what the chain shows (its market named as in
  // the journal), ends a set-aside of it, and closes its open rounds when nothing is left above
  // the write-off remainder; returns those rounds.
  std::vector<ClosedRound> settle_holding(const std::string& account, const std::string& token_id, const BigInt& amount,
                                          double at);
  // Keeps the transfers that named the account's wallet (each once: a transfer already kept is
  // left as it is), dated by `block_times` (block -> Unix seconds) where known, and moves the
  // account's reading on to the block after `read_to`, in one transaction. Returns how many were
  // new.
  // The fill events read with them are kept the same way.
  int record_transfers(const std::string& account, const std::vector<TransferEvent>& events,
                       const std::map<std::uint64_t, double>& block_times, std::uint64_t read_to,
                       const std::vector<FillEvent>& fills = {});

  // Fill events (fill_records.cpp).
  // Returns the account's fill events still to settle, and every fill event of the transactions
  // whose transfers nothing explains yet (settled or not), in block order.
  std::vector<KeptFill> fills_to_settle(const std::string& account);
  // Settles order `order_id` by one of its fill events: its settled shares, USDT and fee grow by
  // `shares`, `usdt`, `fee` (what moved in the wallet); an executed quantity below what settled
  // is raised to it (moving the holding, the figures and the round as a fill check would); the
  // order is final. Its volume becomes the USDT that settled. A buy of a closed round that grows
  // opens the round again. Nothing when the event was settled already.
  FillApplied apply_fill(const std::string& account, const KeptFill& fill, std::int64_t order_id, const BigInt& shares,
                         const BigInt& usdt, const BigInt& fee, double at);
  // Records a fill event of an order this program did not make (its digest is not in the journal).
  void fill_of_no_order(const std::string& account, const KeptFill& fill);
  // Marks the transfers of one transaction as what `kind` says, tied to `order` (0: none).
  void explain_transaction(const std::string& account, const std::string& tx_hash, const std::string& kind, std::int64_t order);
  // Returns whether the node serves fill events for the account's wallet: nothing until seen.
  std::optional<bool> fill_events_served(const std::string& account);
  void set_fill_events_served(const std::string& account, bool served);
  // Returns the longest time from an order to the block of its fill event, over the fill
  // events of blocks dated at or after `since` (seconds; 0 when none).
  double slowest_settlement(double since);
  // Returns, per token, the shares moved by trades this program did not make (fills of other
  // orders, transfers no order explains), of one account; tokens with none are left out.
  std::map<std::string, BigInt> shares_of_others(const std::string& account, const std::string& wallet);
  // Takes the shares of `token_id` that trades this program did not make moved into the wallet
  // into the account's holding (named `title` and `direction` where it has none yet), so that
  // they are sold; their transfers are marked adopted. Returns the shares taken (0 when there
  // were none). Raises JournalError when the journal fails.
  BigInt adopt_shares(const std::string& account, const std::string& wallet, const std::string& token_id,
                      const std::string& title, const std::string& direction);
  // Returns the block the account's reading of transfers goes on from; nothing before its first.
  std::optional<std::uint64_t> transfer_cursor(const std::string& account);
  // Returns the account's kept transfers that nothing explains yet, in block order.
  std::vector<KeptTransfer> unexplained_transfers(const std::string& account);
  // Returns the account's kept transfers from block `from_block` on, in block order.
  std::vector<TransferEvent> transfers(const std::string& account, std::uint64_t from_block = 0);
  // Settlements from the chain's transfers (transfer_settlement.cpp).
  // Records that the account's reading of transfers begins at `block`, at time `at` (nothing
  // when it began already).
  void start_transfer_reading(const std::string& account, std::uint64_t block, double at);
  // Returns when the account's reading of transfers began; nothing before it began.
  std::optional<double> transfer_reading_started(const std::string& account);
  // Returns the account's orders of the token and side (empty: any) made in [from, to] that may
  // have executed (neither refused nor "not sent"), oldest first.
  std::vector<JournalOrder> orders_made_between(const std::string& account, const std::string& token_id,
                                                const std::string& side, double from, double to);
  // Records what a transaction was: its transfers marked `kind` and tied to `order` (0: none),
  // whose settled shares and USDT grow by what it moved (the order's volume becomes the USDT
  // that settled); with `move_holding`, a holding of its
  // token moves by the shares it moved (never below zero). Nothing when it was explained already.
  void explain_settlement(const std::string& account, const ChainSettlement& settlement, const std::string& kind,
                          std::int64_t order, bool move_holding);
  // Sets an order's executed quantity to what settled, final, moving the holding by the
  // difference (never below zero) and closing the token's rounds when at most the write-off is
  // left; returns those rounds.
  std::vector<ClosedRound> correct_executed(std::int64_t id, const BigInt& executed, double at);
  // Returns the account's final orders made in [from, to] whose executed quantity is not what
  // their settlements moved.
  std::vector<JournalOrder> unsettled_fills(const std::string& account, double from, double to);
  // Returns, per token, what the account's orders made since `since` executed beyond what their
  // settlements moved (buys add, sells take away); tokens with nothing unsettled are left out.
  std::map<std::string, BigInt> unsettled_shares(const std::string& account, double since);
  // Returns each closed round of the account begun since `since` without a settled loss yet
  // whose every order is settled, with its loss: USDT its buys paid minus what its sells
  // received, base units.
  std::vector<std::pair<std::int64_t, BigInt>> settled_round_losses(const std::string& account, double since);
  // Returns the sum of the account's rounds' settled losses, base units.
  BigInt settled_round_loss_total(const std::string& account);
  // Returns what the account's settled orders moved its USDT by (received minus paid), base units.
  BigInt settled_usdt_change(const std::string& account);
  // Records a closed round's loss as its settlements on the chain showed it, to the base unit;
  // the figures move by its difference to the loss counted before (measured from the fills).
  void set_settled_loss(std::int64_t round_id, const BigInt& loss);

 private:
  template <class F>
  auto guarded(const char* what, F&& body) -> decltype(body());
  void migrate();
  // Returns a prepared statement of `sql` (a string literal or a kept text: its address is the
  // key) for the current guarded call, made once and kept; it is reset and unbound when the call ends. A
  // statement of the same text still in use in this call is never handed out twice.
  SQLite::Statement& reuse(const char* sql);
  // Ends the current guarded call's use of its statements.
  void release_statements() noexcept;
  // Counts a commit when `body` changed rows since `changes_before`, frees the mutex held by
  // `lock` and waits until the disk holds that commit. Raises JournalError when the log cannot
  // be synced.
  void make_durable(std::unique_lock<std::mutex>& lock, int changes_before, std::chrono::steady_clock::time_point started);
  // Returns once a sync of the write-ahead log began after commit number `commit` was written.
  // Raises JournalError when the sync fails.
  void await_durable(std::uint64_t commit);
  // Syncs the write-ahead log to disk; returns errno, 0 on success (and, unless
  // `after_commit`, when there is no log yet).
  int sync_write_ahead_log(bool after_commit);
  // Writes the high-water mark `mark` when it is newer than the one written (after the orders
  // it counts are durable, so that the mark is never ahead of the journal on disk).
  void advance_mark(const HighWater& mark);
  // Raises JournalError when the journal is behind the high-water mark in `mark_file`; keeps
  // the mark up to date from here on.
  void check_high_water(const std::filesystem::path& mark_file);
  std::int64_t insert_round_locked(const std::string& account, const std::string& token_id, const std::string& title,
                                   const std::string& direction, double buy_amount_usdt, double predicted_loss, double at);
  std::int64_t insert_order_locked(const OrderIntent& intent);
  BigInt holding_locked(const std::string& account, const std::string& token_id);
  std::vector<ClosedRound> close_position_locked(const std::string& account, const std::string& token_id,
                                                 const BigInt& write_off, double at);
  void add_figures_locked(const std::string& account, double at, double volume, long long trades, double loss,
                          double measured_loss);
  // Returns the USDT a round's buys spent minus what its sells got, at the prices seen; its
  // predicted loss when a fill's price is not known.
  double measured_loss_locked(std::int64_t round_id, double predicted);
  bool buy_unconfirmed_locked(const std::string& account, const std::string& token_id);
  std::pair<std::string, std::string> market_of_locked(const std::string& account, const std::string& token_id);
  void set_holding_locked(const std::string& account, const std::string& token_id, const std::string& title,
                          const std::string& direction, const BigInt& amount);
  std::vector<JournalOrder> select_orders(const std::string& where, const std::vector<std::string>& args);

  std::mutex mutex_;
  std::unique_ptr<SQLite::Database> db_;
  // The texts of select_orders' statements, kept for reuse(); destroyed after prepared_.
  static constexpr std::size_t kKeptSelectTexts = 64;
  std::set<std::string> select_texts_;
  struct Prepared;
  // Kept statements, by the address of their text; destroyed before db_.
  std::unordered_map<const char*, std::vector<std::unique_ptr<Prepared>>> prepared_;
  std::vector<Prepared*> in_use_;
  std::atomic<std::uint64_t> commits_{0};  // commits written to the log; counted under mutex_
  std::atomic<std::uint64_t> syncs_{0};
  LatencyHistogram write_latency_;
  // Under mutex_: whether commits come from several threads close together (a moving share of
  // the commits that followed another thread's within two gathering windows) and the moving
  // mean time between commits. While they do, the writer that syncs first waits for about two
  // more commits, at most one window (one sync for more commits); a lone writer never waits.
  std::thread::id last_writer_;
  std::chrono::steady_clock::time_point last_commit_at_;
  double crowded_ = 0;
  double commit_interval_ = 0;  // seconds
  std::atomic<std::int64_t> gather_ns_{0};
  std::mutex sync_mutex_;                  // guards the three below
  std::condition_variable synced_cv_;
  std::uint64_t synced_ = 0;               // every commit up to this number is on disk
  bool syncing_ = false;
  std::mutex mark_mutex_;                  // guards written_mark_ and mark_file_'s writes after the start
  std::filesystem::path path_;
  std::uintmax_t device_ = 0, inode_ = 0;  // of the main file when it was opened
  bool had_content_ = false;               // the main file held bytes before this opening
  std::string start_warning_;
  std::unique_ptr<HighWaterFile> mark_file_;
  HighWater mark_;          // the newest order id and the number of orders committed; under mutex_
  HighWater written_mark_;  // as last written to mark_file_
};

// Returns the path of the journal that belongs beside `config_path`.
std::filesystem::path journal_path_for(const std::filesystem::path& config_path);

}  // namespace corvantis
