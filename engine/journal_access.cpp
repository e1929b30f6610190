#include "engine/journal_access.hpp"

#include "engine/log_text.hpp"

namespace corvantis {

std::shared_ptr<OrderJournal> JournalAccess::get() {
  std::lock_guard lock(mutex_);
  if (journal_ || open_failed_) return journal_;
  try {
    journal_ = std::make_shared<OrderJournal>(path_());
    for (const JournalOrder& o : journal_->settle_interrupted(clock_->wall_seconds()))
      log_("WARNING", "上次运行中断时有订单已发出但未收到应答: " + o.side + " " + market_label(o.title, o.direction) + " token " +
                          o.token_id + " 数量 " + shares_text(o.maker_amount) + (o.side == "BUY" ? "U" : "") +
                          "（状态未知，保留在订单日志中）");
  } catch (const std::exception& e) {
    open_failed_ = true;
    log_("ERROR", std::string("❌ 订单日志无法打开，交易不会启动（请检查磁盘空间和文件权限）: ") + e.what());
  }
  return journal_;
}

std::shared_ptr<OrderJournal> JournalAccess::require() {
  auto j = get();
  if (!j) throw JournalError("订单日志不可用");
  return j;
}

void JournalAccess::report_failure(const std::string& note, const std::exception& e) {
  if (!failure_logged_.exchange(true))
    log_("ERROR", std::string("❌ 订单日志写入失败，受影响的账户已停止交易（请检查磁盘空间和文件权限）: ") + e.what());
  log_("WARNING", "[" + note + "] 订单日志不可用，该账户已停止交易");
}

}  // namespace corvantis
