#include "engine/loss_rate.hpp"

#include "engine/engine_records.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {
namespace {

LossRate rate_of(const Figures& f) { return {f.volume, f.measured_loss}; }

std::string shown(const LossRate& r) {
  auto v = r.per_10k();
  return v ? fixed(*v, 2) + " U" : std::string("—");
}

std::string csv_rate(const LossRate& r) {
  auto v = r.per_10k();
  return v ? fixed(*v, 4) : std::string();
}

void csv_row(std::ostream& out, const std::string& account, const std::string& note, const LossRate& today, const LossRate& all) {
  out << "loss_per_10k," << csv_field(account) << "," << csv_field(note) << "," << fixed(today.volume, 2) << ","
      << fixed(today.loss, 4) << "," << csv_rate(today) << "," << fixed(all.volume, 2) << "," << fixed(all.loss, 4) << ","
      << csv_rate(all) << "\r\n";
}

}  // namespace

LossRates loss_rates(OrderJournal& journal, double now) {
  LossRates rates;
  for (const auto& [key, f] : journal.figures_by_account(local_midnight(now), 1e18)) {
    rates.today[key] = rate_of(f);
    rates.today_total.volume += f.volume;
    rates.today_total.loss += f.measured_loss;
  }
  for (const auto& [key, f] : journal.figures_by_account(0, 1e18)) {
    rates.since_start[key] = rate_of(f);
    rates.since_start_total.volume += f.volume;
    rates.since_start_total.loss += f.measured_loss;
  }
  return rates;
}

std::string loss_rate_text(const LossRates& rates, const std::function<std::string(const std::string& key)>& note_of) {
  std::string text;
  for (const auto& [key, all] : rates.since_start) {
    auto today = rates.today.find(key);
    text += "  " + note_of(key) + " 每万U损耗 今日 " + shown(today == rates.today.end() ? LossRate{} : today->second) + " 累计 " +
            shown(all) + "\n";
  }
  text += "  合计 每万U损耗 今日 " + shown(rates.today_total) + "（交易量 " + fixed(rates.today_total.volume, 2) + "U） 累计 " +
          shown(rates.since_start_total) + "（交易量 " + fixed(rates.since_start_total.volume, 2) + "U）\n";
  return text;
}

}  // namespace corvantis

namespace corvantis {

void write_loss_rate_csv(std::ostream& out, const LossRates& rates, const NoteOf& note_of) {
  out << "\r\nsummary,account,account_note,today_volume,today_measured_loss,today_loss_per_10k,all_volume,all_measured_loss,"
         "all_loss_per_10k\r\n";
  for (const auto& [key, all] : rates.since_start) {
    auto today = rates.today.find(key);
    csv_row(out, key, note_of ? note_of(key) : std::string(), today == rates.today.end() ? LossRate{} : today->second, all);
  }
  csv_row(out, "total", "合计", rates.today_total, rates.since_start_total);
}

}  // namespace corvantis
