/*
 * Decides whether an account has hit a daily cap or target by comparing journal figures since
 * local midnight with the configured limits. The check works on a copy of the limits, so the mutex
 * is not held during journal reads, and it stores its verdict for states() to hand out. The static
 * sum applies the same larger-of-two loss rule to figures already grouped by account.
 */
#include "engine/daily_limits.hpp"

#include <algorithm>

#include "engine/engine_records.hpp"

namespace corvantis {

void DailyLimits::set(const TradingLimits& limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
}

TradingLimits DailyLimits::get() const {
  std::lock_guard lock(mutex_);
  return limits_;
}

std::map<std::string, LimitState> DailyLimits::states() const {
  std::lock_guard lock(mutex_);
  return states_;
}

namespace {
// A cap trips on the larger of the predicted and the measured loss.
double loss(const Figures& f) { return std::max(f.loss, f.measured_loss); }
}  // namespace

LimitFigures DailyLimits::sum(const std::map<std::string, Figures>& by_account) {
  LimitFigures out;
  Figures all;
  for (const auto& [account, f] : by_account) {
    out.account_loss = std::max(out.account_loss, loss(f));
    out.account_volume = std::max(out.account_volume, f.volume);
    all.loss += f.loss, all.measured_loss += f.measured_loss;
    out.total_volume += f.volume;
  }
  // The larger is taken after adding, not per account: predicted and measured losses of 3 and 1,
  // then 1 and 4, give max(4, 5) = 5, not 3 + 4 = 7.
  out.total_loss = loss(all);  // as the total cap counts it
  return out;
}

std::pair<LimitState, std::string> DailyLimits::check(const std::string& eoa, OrderJournal& journal, double wall_now) {
  const TradingLimits l = get();
  std::pair<LimitState, std::string> result{LimitState::None, ""};
  if (l.max_loss_account > 0 || l.max_loss_total > 0 || l.volume_target > 0) {
    const double midnight = local_midnight(wall_now);
    const Figures mine = journal.figures(account_key(eoa), midnight, 1e18);
    if (l.max_loss_account > 0 && loss(mine) >= l.max_loss_account) {
      result = {LimitState::LossCapReached, "今日损耗 " + fixed(loss(mine), 3) + "U 已达账户日损耗上限 " +
                                                fixed(l.max_loss_account, 3) + "U"};
    } else if (l.volume_target > 0 && mine.volume >= l.volume_target) {
      result = {LimitState::TargetReached, "今日交易量 " + fixed(mine.volume, 2) + "U 已达账户日交易量目标 " +
                                               fixed(l.volume_target, 2) + "U"};
    } else if (l.max_loss_total > 0) {
      // The empty key covers all accounts; this second journal read happens only when neither
      // account limit has tripped.
      const Figures all = journal.figures("", midnight, 1e18);
      if (loss(all) >= l.max_loss_total)
        result = {LimitState::LossCapReached, "所有账户今日损耗 " + fixed(loss(all), 3) + "U 已达总日损耗上限 " +
                                                  fixed(l.max_loss_total, 3) + "U"};
    }
  }
  std::lock_guard lock(mutex_);
  // None is stored too, which clears an earlier pause.
  states_[eoa] = result.first;
  return result;
}

}  // namespace corvantis
