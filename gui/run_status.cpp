#include "gui/run_status.hpp"

#include "gui/monitor_format.hpp"

namespace corvantis {

std::string status_text(const RunPicture& run) {
  if (!run.trading) {
    if (run.live_workers > 0) return "正在停止: 卖出持仓中 (" + std::to_string(run.live_workers) + ")";
    return "市场扫描中 (交易暂停)";
  }
  if (run.enabled > 0 && run.paused >= run.enabled) return "全部账户已暂停 (已达上限)";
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
  }
  return run;
}

QString close_question(bool running, const std::vector<Holding>& held, const std::vector<AccountView>& accounts,
                       bool held_known, std::size_t max_lines) {
  QStringList text;
  if (running) text << "交易仍在运行。";
  if (!held_known) text << "订单日志暂时无法读取，持仓未知。";
  if (!held.empty()) {
    text << "仍有持仓:";
    for (std::size_t i = 0; i < held.size() && i < max_lines; ++i) {
      const Holding& h = held[i];
      std::string note = h.account;
      for (const AccountView& a : accounts)
        if (account_key(a.eoa_address) == h.account) note = a.note;
      std::string market = h.title.empty() ? "token " + h.token_id.substr(0, 12) : h.title;
      if (!h.direction.empty()) market += " (" + h.direction + ")";
      text << QString::fromStdString("  " + note + " · " + market + " · " + fixed(base_units_to_double(h.amount), 4) + " 份");
    }
    if (held.size() > max_lines) text << QString("  …… 另有 %1 项").arg(held.size() - max_lines);
  }
  text << "" << "停止交易并卖出持仓后退出（最多约 2 分钟），还是立即退出？";
  if (!held.empty()) text << "立即退出时，持仓留在订单日志中，下次启动时先卖出。";
  return text.join('\n');
}

}  // namespace corvantis
