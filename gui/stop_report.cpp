#include "gui/stop_report.hpp"

#include "engine/log_text.hpp"
#include "gui/exit_codes.hpp"

namespace corvantis {

Leftovers read_leftovers(BotEngine& engine, bool from_snapshot) {
  Leftovers left;
  constexpr int kDust = 1000;  // base units a sell may leave: not a holding
  if (from_snapshot) {
    if (auto list = engine.holding_list())
      for (const Holding& h : *list)
        if (h.amount >= kDust) left.held.push_back(h);
    return left;
  }
  try {
    std::shared_ptr<OrderJournal> journal = engine.journal();
    if (!journal) {
      left.known = false;
      return left;
    }
    left.held = journal->holdings({}, kDust);
    left.unsettled = journal->unconfirmed();
    // Sent without an answer and not yet settled by the chain or the exchange: still open too.
    for (JournalOrder& o : journal->unknown_orders()) left.unsettled.push_back(std::move(o));
    // Answered and final, but not yet on the chain: the figures are not the wallet's yet.
    for (JournalOrder& o : engine.fills_awaiting_settlement()) left.unsettled.push_back(std::move(o));
  } catch (const std::exception&) {
    left.known = false;
  }
  return left;
}

std::vector<std::string> leftover_lines(const Leftovers& left, const std::vector<AccountView>& accounts) {
  auto note_of = [&](const std::string& key) {
    for (const AccountView& a : accounts)
      if (account_key(a.eoa_address) == key) return a.note;
    return key;
  };
  std::vector<std::string> lines;
  if (!left.known) lines.push_back("订单日志无法读取，持仓未知（下次启动时按订单日志处理）");
  for (const Holding& h : left.held)
    lines.push_back("仍持有: [" + note_of(h.account) + "] " + market_label(h.title, h.direction) + " token " + h.token_id +
                    " 数量 " + shares_text(h.amount));
  for (const JournalOrder& o : left.unsettled)
    lines.push_back(std::string(o.final ? "仍待链上结算: [" : "仍待确认: [") + note_of(o.account) + "] " +
                    (o.side == "BUY" ? "买入 " : "卖出 ") + market_label(o.title, o.direction) + " 订单 " +
                    (o.order_id.empty() ? "(无应答)" : o.order_id));
  return lines;
}

int exit_code_after_stop(const Leftovers& left) { return left.empty() ? kExitOk : kExitLeftHeld; }

void log_awaiting_settlement(BotEngine& engine, const Leftovers& left) {
  Leftovers final_only;
  for (const JournalOrder& o : left.unsettled)
    if (o.final) final_only.unsettled.push_back(o);
  for (const std::string& line : leftover_lines(final_only, engine.account_views()))
    engine.log("WARNING", "⚠️ 停止后" + line + "（下次启动时继续核对）");
}

}  // namespace corvantis
