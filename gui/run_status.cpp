/*
 * Builds the closing question as a list of lines joined at the end: what is still going on, the
 * holdings, then the choice, whose wording depends on whether trading runs.
 */
#include "gui/run_status.hpp"

#include "gui/monitor_format.hpp"

namespace corvantis {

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
      // A holding whose account matches none of the accounts given keeps its raw key as its name.
      for (const AccountView& a : accounts)
        if (account_key(a.eoa_address) == h.account) note = a.note;
      std::string market = h.title.empty() ? "token " + h.token_id.substr(0, 12) : h.title;
      if (!h.direction.empty()) market += " (" + h.direction + ")";
      text << QString::fromStdString("  " + note + " · " + market + " · " + fixed(base_units_to_double(h.amount), 4) + " 份");
    }
    // With 15 holdings and max_lines 12, this line reports the other 3.
    if (held.size() > max_lines) text << QString("  …… 另有 %1 项").arg(held.size() - max_lines);
  }
  text << "" << (running ? "停止交易并卖出持仓后退出（最多约 2 分钟），还是立即退出？" : "卖出持仓后退出（最多约 2 分钟），还是立即退出？");
  if (!held.empty()) text << "立即退出时，持仓留在订单日志中，下次启动时先卖出。";
  return text.join('\n');
}

}  // namespace corvantis
