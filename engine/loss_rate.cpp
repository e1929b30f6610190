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
