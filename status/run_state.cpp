#include "status/run_state.hpp"

#include <cmath>

namespace corvantis {

std::string status_text(const RunPicture& run) {
  if (!run.trading) {
    if (run.live_workers > 0) return "正在停止: 卖出持仓中 (" + std::to_string(run.live_workers) + " 个账户)";
    return "市场扫描中 (交易暂停)";
  }
  // Without the enabled > 0 test, a run with no enabled account would pass as 0 >= 0 and read as
  // all paused. With 3 enabled, 3 paused and 1 at its target, the mixed text is chosen.
  if (run.enabled > 0 && run.paused >= run.enabled)
    return run.targets == 0 ? "全部账户已暂停 (已达上限)"
           : run.targets >= run.paused ? "全部账户已暂停 (已达目标)"
                                       : "全部账户已暂停 (已达上限或目标)";
  if (run.paused > 0)
    return "🔥 正在全力刷量中... (交易中 " + std::to_string(run.enabled - run.paused) + " / 已暂停 " +
           std::to_string(run.paused) + ")";
  return "🔥 正在全力刷量中...";
}

RunPicture run_picture(BotEngine& engine) {
  RunPicture run{engine.trading_running(), engine.live_workers(), 0, 0};
  std::shared_ptr<const StatusMap> status = engine.account_status_map();
  const auto limits = engine.daily_limits().states();
  for (const AccountView& view : engine.account_views()) {
    if (account_flag(*status, view.eoa_address) != AccountFlag::Enabled) continue;
    ++run.enabled;
    auto limit = limits.find(view.eoa_address);
    if (limit != limits.end() && limit->second != LimitState::None) ++run.paused;
    if (limit != limits.end() && limit->second == LimitState::TargetReached) ++run.targets;
  }
  return run;
}

std::string clock_note(const std::optional<double>& ahead) {
  if (!ahead || std::abs(*ahead) <= 5) return "";
  return std::string("（本机时钟") + (*ahead > 0 ? "偏快" : "偏慢") + "约 " + std::to_string(std::lround(std::abs(*ahead))) + " 秒）";
}

}  // namespace corvantis
