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

class JournalAccess {
 public:
  JournalAccess(std::function<std::filesystem::path()> path, std::shared_ptr<EngineClock> clock, LogSink log)
      : path_(std::move(path)), clock_(std::move(clock)), log_(std::move(log)) {}

  // Returns the journal, opening it on first use (orders an earlier process left "sending" are
  // settled as unknown and listed); nothing, after one ERROR line, when it cannot be opened.
  std::shared_ptr<OrderJournal> get();
  // Returns the journal. Raises JournalError when there is none.
  std::shared_ptr<OrderJournal> require();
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
};

}  // namespace corvantis
