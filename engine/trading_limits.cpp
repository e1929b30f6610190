// Daily loss caps and volume targets, counted from the order journal.
#include "engine/bot_engine.hpp"

namespace corvantis {

// Replaces the whole record under mutex_, so a concurrent limits() sees either the old set or the
// new one, never a mix.
void BotEngine::set_limits(const TradingLimits& limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
}

TradingLimits BotEngine::limits() const {
  std::lock_guard lock(mutex_);
  return limits_;
}

std::map<std::string, LimitState> BotEngine::limit_states() const {
  std::lock_guard lock(mutex_);
  return limit_states_;
}

std::pair<LimitState, std::string> BotEngine::check_limits(const std::string& eoa) {
  // limits() takes mutex_ and releases it before returning, so the journal reads below work on one
  // consistent copy without this lock held.
  const TradingLimits l = limits();
  std::pair<LimitState, std::string> result{LimitState::None, ""};
  // A limit of zero or less is off. With all three off, no journal is required and None is stored
  // for the account.
  if (l.max_loss_account > 0 || l.max_loss_total > 0 || l.volume_target > 0) {
    std::shared_ptr<OrderJournal> journal = require_journal();
    const double midnight = local_midnight(deps_.clock->wall_seconds());
    const Figures mine = journal->figures(account_key(eoa), midnight, 1e18);
    // The cases are ranked: account loss cap, then volume target, then total loss cap. Reaching a
    // limit exactly counts, so a loss of 5 against a cap of 5 gives LossCapReached.
    if (l.max_loss_account > 0 && mine.loss >= l.max_loss_account) {
      result = {LimitState::LossCapReached, "今日损耗 " + fixed(mine.loss, 3) + "U 已达账户日损耗上限 " +
                                                fixed(l.max_loss_account, 3) + "U"};
    } else if (l.volume_target > 0 && mine.volume >= l.volume_target) {
      result = {LimitState::TargetReached, "今日交易量 " + fixed(mine.volume, 2) + "U 已达账户日交易量目标 " +
                                               fixed(l.volume_target, 2) + "U"};
    } else if (l.max_loss_total > 0) {
      const Figures all = journal->figures("", midnight, 1e18);
      if (all.loss >= l.max_loss_total)
        result = {LimitState::LossCapReached, "所有账户今日损耗 " + fixed(all.loss, 3) + "U 已达总日损耗上限 " +
                                                  fixed(l.max_loss_total, 3) + "U"};
    }
  }
  std::lock_guard lock(mutex_);
  // None is stored too, so a state from an earlier check does not linger.
  limit_states_[eoa] = result.first;
  return result;
}

}  // namespace corvantis
