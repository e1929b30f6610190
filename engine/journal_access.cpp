#include "engine/journal_access.hpp"

#include "engine/log_text.hpp"

namespace corvantis {

std::shared_ptr<OrderJournal> JournalAccess::get() {
  std::lock_guard lock(mutex_);
  if (journal_ || open_failed_) return journal_;
  try {
    journal_ = std::make_shared<OrderJournal>(path_());
    if (!journal_->start_warning().empty()) log_("WARNING", journal_->start_warning());
    for (const JournalOrder& o : journal_->settle_interrupted(clock_->wall_seconds()))
      log_("WARNING", "上次运行中断时有订单已发出但未收到应答: " + o.side + " " + market_label(o.title, o.direction) + " token " +
                          o.token_id + " 数量 " + shares_text(o.maker_amount) + (o.side == "BUY" ? "U" : "") +
                          "（状态未知，保留在订单日志中）");
    first_id_before_run_ = journal_->last_order_id();
    const double now = clock_->wall_seconds();
    if (int n = journal_->requeue_unsettled(now); n > 0)
      log_("INFO", "订单日志中有 " + std::to_string(n) + " 笔未确认的订单，已重新加入对账");
    // Rounds that an older version left open with nothing held and nothing pending.
    if (const auto closed = journal_->close_finished_rounds(kWriteOffBaseUnits, now); !closed.empty())
      log_("INFO", "订单日志中有 " + std::to_string(closed.size()) + " 个已卖完但未结束的轮次，已按成交结算");
    list_unknown_orders(*journal_, log_);
    for (const SetAside& a : journal_->set_aside_holdings())
      log_("WARNING", "暂停卖出的持仓: [" + a.account + "] token " + a.token_id + " 原因: " + a.reason +
                          "（开始交易后重新尝试卖出）");
  } catch (const std::exception& e) {
    open_failed_ = true;
    // A fault the message names itself (a link, a file of the wrong kind) needs no guess beside it.
    const bool named = std::string_view(e.what()).find("不予使用") != std::string_view::npos;
    log_("ERROR", std::string("❌ 订单日志无法打开，交易不会启动") + (named ? "" : "（请检查磁盘空间和文件权限）") + ": " + e.what());
  }
  return journal_;
}

void list_unknown_orders(OrderJournal& journal, const LogSink& log, std::int64_t after,
                         const std::function<std::string(const std::string&)>& note_of) {
  constexpr std::size_t kListed = 20;
  std::vector<JournalOrder> unknown = journal.unknown_orders();
  std::erase_if(unknown, [after](const JournalOrder& o) { return o.id <= after; });
  // With 25 unknown orders this starts at index 5, logs 20 and leaves 5 for the count below. The
  // newest are kept only if unknown_orders() returns oldest first.
  for (std::size_t i = unknown.size() > kListed ? unknown.size() - kListed : 0; i < unknown.size(); ++i) {
    const JournalOrder& o = unknown[i];
    log("WARNING", "状态未知的订单: [" + (note_of ? note_of(o.account) : o.account) + "] " + (o.side == "BUY" ? "买入 " : "卖出 ") +
                       market_label(o.title, o.direction) + " token " + o.token_id + " 数量 " + shares_text(o.maker_amount) +
                       (o.side == "BUY" ? "U" : "") + "（请在交易所核对）");
  }
  if (unknown.size() > kListed)
    log("WARNING", "另有 " + std::to_string(unknown.size() - kListed) + " 笔更早的状态未知订单保留在订单日志中（可用 --export-csv 导出查看）");
}

std::shared_ptr<OrderJournal> JournalAccess::require() {
  auto j = get();
  if (!j) throw JournalError("订单日志不可用");
  return j;
}

void JournalAccess::report_failure(const std::string& note, const std::exception& e) {
  // exchange() returns the old value, so of several threads failing together just one writes the
  // ERROR line.
  if (!failure_logged_.exchange(true))
    log_("ERROR", std::string("❌ 订单日志写入失败，受影响的账户已停止交易（请检查磁盘空间和文件权限）: ") + e.what());
  log_("WARNING", "[" + note + "] 订单日志不可用，该账户已停止交易");
}

}  // namespace corvantis
