#pragma once
// The figure a user decides from: the loss per 10,000 U of volume, per account and in total,
// today and since the journal began, measured from the journal's closed rounds.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "journal/journal_export.hpp"
#include "journal/order_journal.hpp"

namespace corvantis {

struct LossRate {
  double volume = 0, loss = 0;
  // Returns the loss per 10,000 U of volume; nothing before any volume.
  std::optional<double> per_10k() const {
    if (!(volume > 0)) return std::nullopt;
    return loss / volume * 10000;
  }
};

struct LossRates {
  std::map<std::string, LossRate> today, since_start;  // by account key
  LossRate today_total, since_start_total;
};

// Returns the rates of the journal's figures: today from the local midnight before `now`.
// Raises JournalError when the journal cannot be read.
LossRates loss_rates(OrderJournal& journal, double now);

// Returns the text lines of the rates ("每万U损耗 今日 … 累计 …"), one per account (named by
// `note_of` its key) and one for the total. Raises nothing.
std::string loss_rate_text(const LossRates& rates, const std::function<std::string(const std::string& key)>& note_of);

// Writes the rates as CSV rows after a blank line: a heading ("summary,account,account_note,
// today_volume,today_measured_loss,today_loss_per_10k,all_volume,all_measured_loss,
// all_loss_per_10k"), one row "loss_per_10k" per account (its note by `note_of`, empty without)
// and one for the total ("total", "合计"); a rate before any volume is empty. Raises nothing.
void write_loss_rate_csv(std::ostream& out, const LossRates& rates, const NoteOf& note_of = {});

}  // namespace corvantis
