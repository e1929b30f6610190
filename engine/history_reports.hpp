#pragma once
// What the history tab and the CSV export read from the order journal: each account's figures
// and holdings, the newest rounds, the chart series.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/account_registry.hpp"
#include "engine/journal_access.hpp"

namespace corvantis {

// One round of the history, with the note of its account.
struct RoundView {
  RoundRecord round;
  std::string note;   // the account's note, or its address when it is no longer registered
  bool late = false;  // its buy fill was confirmed only after the round's own checks
};

// One account's figures from the order journal.
struct AccountJournalView {
  std::string note;
  std::string eoa_address;  // as configured
  Figures today;            // since local midnight
  Figures all_time;
  std::vector<Holding> holdings;  // above the write-off remainder
};

// What the history tab shows.
struct HistorySnapshot {
  std::vector<AccountJournalView> accounts;
  std::vector<RoundView> rounds;      // newest first
  std::vector<FigurePoint> series;    // oldest first
  double midnight = 0;                // the start of today
};

class HistoryReports {
 public:
  HistoryReports(JournalAccess& journal, const AccountRegistry& registry, std::shared_ptr<EngineClock> clock)
      : journal_(journal), registry_(registry), clock_(std::move(clock)) {}

  // Returns each registered account's figures from the journal, today and all time, with its
  // holdings, then those of accounts the journal knows that are no longer registered (the
  // address as note). Empty without a journal. Raises JournalError when it cannot be read.
  std::vector<AccountJournalView> journal_views();
  // Returns the history: journal_views(), the newest `round_limit` rounds, and the 15-minute
  // series of one account (key: eoa_address as configured; empty: all) from `chart_from`.
  // Empty without a journal. Raises JournalError when it cannot be read.
  HistorySnapshot history(const std::string& chart_account, double chart_from, std::size_t round_limit = 200);
  // Writes the journal's orders created in [from, to) to `file` as CSV with a UTF-8 BOM, then
  // the loss per 10,000 U of each account and in total, today and since the start.
  // Raises std::runtime_error (JournalError among them) when there is no journal, a write fails,
  // or `file` is one of the journal's files or of `kept` by any name (or a symlink).
  void export_csv(const std::filesystem::path& file, double from = 0, double to = 1e18,
                  const std::vector<KeptFile>& kept = {});

 private:
  JournalAccess& journal_;
  const AccountRegistry& registry_;
  std::shared_ptr<EngineClock> clock_;
};

}  // namespace corvantis
