#pragma once
// The engine's handle on the order journal: opened on first use, once; a failure to open or
// write it reported to the log.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/engine_clock.hpp"
#include "engine/engine_records.hpp"
#include "journal/order_journal.hpp"

namespace corvantis {

// Logs the newest 20 orders whose state is unknown and whose id is above `after` (account by
// `note_of`, else its key), with the count of older ones. Raises JournalError when the journal
// cannot be read.
void list_unknown_orders(OrderJournal& journal, const LogSink& log, std::int64_t after = 0,
                         const std::function<std::string(const std::string&)>& note_of = {});

class JournalAccess {
 public:
  JournalAccess(std::function<std::filesystem::path()> path, std::shared_ptr<EngineClock> clock, LogSink log)
      : path_(std::move(path)), clock_(std::move(clock)), log_(std::move(log)) {}

  // Returns the journal, opening it on first use: orders an earlier process left "sending" are
  // settled as unknown, every placed order without a final state is made due, and the unknown
  // orders and set-aside holdings are listed. Nothing, after one ERROR line, when it cannot be opened.
  std::shared_ptr<OrderJournal> get();
  // Returns the journal. Raises JournalError when there is none.
  std::shared_ptr<OrderJournal> require();
  // Returns the id of the newest order when the journal was opened: later ones are this run's.
  std::int64_t first_id_before_run() const { return first_id_before_run_; }
  // Logs a failed journal write: one ERROR line per engine, one WARNING for the account.
  void report_failure(const std::string& note, const std::exception& e);

 private:
  std::function<std::filesystem::path()> path_;
  std::shared_ptr<EngineClock> clock_;
  LogSink log_;
  std::mutex mutex_;
  std::shared_ptr<OrderJournal> journal_;  // mutex
  bool open_failed_ = false;               // mutex
  std::atomic<bool> failure_logged_{false};
  std::atomic<std::int64_t> first_id_before_run_{0};
};

}  // namespace corvantis
