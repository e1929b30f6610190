// The history the window shows: figures per account from the journal, the newest rounds, the
// chart series, and the CSV export.
#include <fstream>

#include "engine/history_reports.hpp"
#include "engine/loss_rate.hpp"
#include "journal/journal_export.hpp"

namespace corvantis {
namespace {

// A buy fill confirmed this long after its round began came from the reconciler, not from the
// round's own one-second checks.
constexpr double kLateFillSeconds = 15;

}  // namespace

// Joins three journal reads (today, all time, holdings) on the account key. An account missing
// from one of them keeps the default figures or an empty holdings list.
std::vector<AccountJournalView> HistoryReports::journal_views() {
  std::vector<AccountJournalView> out;
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) return out;
  const double midnight = local_midnight(clock_->wall_seconds());
  std::map<std::string, Figures> today = journal->figures_by_account(midnight, 1e18);
  std::map<std::string, Figures> all_time = journal->figures_by_account(0, 1e18);
  std::map<std::string, std::vector<Holding>> holdings;
  for (Holding& h : journal->holdings({}, 1000)) holdings[h.account].push_back(std::move(h));
  std::set<std::string> shown;
  auto add = [&](const std::string& note, const std::string& eoa, const std::string& key) {
    // The first caller for a key wins: registered accounts are added before the journal's own
    // keys, so they keep their configured note and are not listed again under the address.
    if (!shown.insert(key).second) return;
    AccountJournalView v;
    v.note = note;
    v.eoa_address = eoa;
    if (auto it = today.find(key); it != today.end()) v.today = it->second;
    if (auto it = all_time.find(key); it != all_time.end()) v.all_time = it->second;
    // Moving the list out empties it but leaves its key in the map, so the last loop below still
    // meets that key and relies on `shown` to skip it.
    if (auto it = holdings.find(key); it != holdings.end()) v.holdings = std::move(it->second);
    out.push_back(std::move(v));
  };
  for (const auto& account : registry_.accounts()) {
    const std::string eoa = account->config->eoa_address.value_or("");
    add(account->config->note, eoa, account_key(eoa));
  }
  for (const auto& [key, figures] : all_time) add(key, key, key);
  // Catches accounts that have holdings but no figures at all.
  for (const auto& [key, held] : holdings) add(key, key, key);
  return out;
}

HistorySnapshot HistoryReports::history(const std::string& chart_account, double chart_from, std::size_t round_limit) {
  HistorySnapshot out;
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) return out;
  out.midnight = local_midnight(clock_->wall_seconds());
  out.accounts = journal_views();
  std::map<std::string, std::string> notes;
  for (const AccountJournalView& v : out.accounts) notes.emplace(account_key(v.eoa_address), v.note);
  for (RoundRecord& r : journal->recent_rounds(round_limit)) {
    RoundView v;
    // With a start at 100, a fill at 116 is late and one at 115 is not.
    v.late = r.buy_filled_at - r.started_at > kLateFillSeconds;
    auto note = notes.find(r.account);
    v.note = note == notes.end() ? r.account : note->second;
    // Moved last, because the lines above still read times and account from `r`.
    v.round = std::move(r);
    out.rounds.push_back(std::move(v));
  }
  // An empty choice bypasses account_key() since it stands for all accounts.
  out.series = journal->figure_series(chart_account.empty() ? "" : account_key(chart_account), chart_from, 1e18);
  return out;
}

void HistoryReports::export_csv(const std::filesystem::path& file, double from, double to,
                                const std::vector<KeptFile>& kept) {
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) throw std::runtime_error("订单日志不可用");
  const NoteOf note_of = [this](const std::string& key) { return registry_.note_of(key); };
  // The loss per 10,000 U of volume, today and since the start, after the orders.
  const double now = clock_->wall_seconds();
  write_csv_file(*journal, file, from, to, kept, note_of,
                 [&](std::ostream& out) { write_loss_rate_csv(out, loss_rates(*journal, now), note_of); });
}

}  // namespace corvantis
