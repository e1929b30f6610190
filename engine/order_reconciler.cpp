#include "engine/order_reconciler.hpp"

#include "engine/fill_reading.hpp"
#include "engine/log_text.hpp"
#include "engine/order_answers.hpp"
#include "exchange/exchange_constants.hpp"
#include "journal/check_schedule.hpp"

namespace corvantis {

BigInt OrderReconciler::recheck_order(RegisteredAccount& account, const JournalOrder& order) {
  std::shared_ptr<OrderJournal> journal = journal_.require();
  auto [said, detail] = account.client->lookup_order(CHAIN_ID, order.order_id, order.token_id);
  const double now = clock_->wall_seconds();
  const std::optional<double> next = next_check_time(order.created_at, order.checks + 1, now);
  const std::string& note = account.config->note;
  FillReading reading;
  std::string odd;
  if (detail && json_truthy(*detail)) reading = read_checked_fill(*detail, fill_limit(order.side, order.maker_amount), odd);
  if (!odd.empty()) warn_odd_answer(note, order, odd);
  // An order whose answer was lost, asked by its digest: the exchange knows it, so it was placed.
  if (order.state == kOrderUnknown && detail && detail->is_object() &&
      (detail->contains("status") || detail->contains("executedQty") || detail->contains("orderId")))
    journal->order_found(order.id, now);
  if (!next && !reading.final)
    log_("WARNING", "[" + note + "] 订单 " + order.order_id + " 24小时内仍未确认，停止查询（保留在订单日志中）: " +
                        market_label(order.title, order.direction) + " token " + order.token_id);
  if (!reading.executed && !reading.final) {
    // An order whose answer was lost counts as asked only once the exchange has said something
    // of it: that it has it, or that it does not know it. A failed request said nothing.
    const bool counts = order.state != kOrderUnknown || said != TradingApi::Lookup::NoAnswer;
    journal->schedule(order.id, next, now, counts);
    return 0;
  }
  ObserveResult r = journal->observe(order.id, reading.executed.value_or(0), reading.final, now, next, true);
  if (r.increase <= 0) return 0;
  const std::string eoa = account.config->eoa_address.value_or("");
  for (const ClosedRound& c : r.closed) figures_.add(eoa, c.buy_amount_usdt, 0, 1);
  if (order.side == "BUY") {
    log_("SUCCESS", "[" + note + "] 迟到成交: 买入 " + market_label(order.title, order.direction) + " " +
                        shares_text(r.increase) + "，已计入持仓，将先卖出");
    if (r.first_buy_fill) figures_.add(eoa, r.buy_amount_usdt, r.predicted_loss, 0);
  } else {
    log_("SUCCESS", "[" + note + "] 迟到成交: 卖出 " + market_label(order.title, order.direction) + " " +
                        shares_text(r.increase) + " (剩: " + shares_text(journal->holding(account_key(eoa), order.token_id)) + ")");
  }
  return r.increase;
}

void OrderReconciler::warn_odd_answer(const std::string& note, const JournalOrder& order, const std::string& detail) {
  {
    // Workers and the reconciler thread both get here. The lock covers the insert alone and is
    // released before the log sink runs.
    std::lock_guard lock(mutex_);
    if (!odd_warned_.insert(order.id).second) return;
  }
  log_("WARNING", "[" + note + "] 订单 " + order.order_id + " 的成交数量无法读取或超出下单数量，保持待确认并继续查询: " +
                      market_label(order.title, order.direction) + " 回复 " + detail);
}

void OrderReconciler::recheck_account(RegisteredAccount& account, double since) {
  const std::string key = account_key(account.config->eoa_address.value_or(""));
  // The empty token and side leave those filters open, so buys and sells are both asked about.
  for (const JournalOrder& o : journal_.require()->unconfirmed(key, {}, {}, since)) recheck_order(account, o);
}

int OrderReconciler::reconcile_due() {
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) return 0;
  int asked = 0;
  for (const JournalOrder& o : journal->due(clock_->wall_seconds())) {
    // Checked before each order, since each one may cost a request; the rest stay due in the
    // journal.
    if (run_.closing()) break;
    auto account = registry_.by_key(o.account);
    if (!account) {
      // Not registered (any more): ask again later, when it may be.
      const double now = clock_->wall_seconds();
      // Tries again in 15 minutes if that still falls within the horizon; with only 10 minutes
      // left, no further query is set. The last argument is false here because the exchange was
      // not asked.
      journal->schedule(o.id, now + 900 <= o.created_at + kReconcileHorizonSeconds ? std::optional<double>(now + 900)
                                                                                    : std::nullopt,
                        now, false);
      continue;
    }
    recheck_order(*account, o);
    ++asked;
  }
  return asked;
}

void OrderReconciler::guard_journal_files() {
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) return;
  if (!journal->files_intact()) {
    if (!files_lost_logged_)
      log_("ERROR", "❌ 订单日志文件已被删除或替换（journal.sqlite 或 journal.sqlite-wal），停止交易：之后的记录无法保存。"
                    "请勿在运行中移动或删除订单日志；恢复文件后重新启动程序");
    files_lost_logged_ = true;
    // Only while trading runs: calling stop_trading again at each minute's check would keep
    // pushing the stop deadline back.
    if (run_.trading()) run_.stop_trading(clock_->steady_seconds());
    return;
  }
  journal->checkpoint();
}

void OrderReconciler::recheck_open_orders() {
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) return;
  // Of this run and of earlier ones: a stop waits for every order it can still learn about.
  std::vector<JournalOrder> open = journal->unconfirmed();
  for (const JournalOrder& o : journal->unknown_orders())
    if (!o.order_id.empty()) open.push_back(o);  // asked by its digest
  for (const JournalOrder& o : open) {
    if (run_.closing() || run_.trading()) break;
    if (auto account = registry_.by_key(o.account)) recheck_order(*account, o);
  }
}

void OrderReconciler::run_loop() {
  double guarded_at = clock_->steady_seconds();
  double stop_asked_at = -1e18;
  while (!run_.closing()) {
    try {
      if (clock_->steady_seconds() - guarded_at >= 60) {
        guarded_at = clock_->steady_seconds();
        guard_journal_files();
      }
      reconcile_due();
      // During a stop, every order no answer settled (of this run or an earlier one) is asked
      // about every few seconds, not on its backoff: the stop waits for it within its grace.
      if (!run_.trading() && run_.live_workers() > 0 && clock_->steady_seconds() - stop_asked_at >= 3) {
        stop_asked_at = clock_->steady_seconds();
        recheck_open_orders();
      }
      if (auto journal = journal_.get()) {
        auto list = std::make_shared<std::vector<Holding>>(journal->holdings({}, 1000));
        auto held = std::make_shared<std::map<std::string, BigInt>>();
        for (const Holding& h : *list) (*held)[h.account] += h.amount;
        holdings_.store(std::move(held));
        holding_list_.store(std::move(list));
      }
    } catch (const JournalError& e) {
      journal_.report_failure("对账", e);
      clock_->sleep(30);
    } catch (const std::exception& e) {
      log_("ERROR", std::string("对账错误: ") + e.what());
    }
    clock_->sleep(1);
  }
}

void OrderReconciler::log_leftovers() {
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) return;
  try {
    guard_journal_files();  // a file lost since the last minute's check is said at the stop too
    // Both lists are read before either is logged, so a journal failure here prints no partial
    // list.
    auto held = journal->holdings({}, 1000);
    auto pending = journal->unconfirmed();
    for (const Holding& h : held)
      log_("WARNING", "⚠️ 停止后仍持有: [" + registry_.note_of(h.account) + "] " + market_label(h.title, h.direction) +
                          " token " + h.token_id + " 数量 " + shares_text(h.amount) + "（保留在订单日志中，下次开始交易时先卖出）");
    for (const JournalOrder& o : pending)
      log_("WARNING", "⚠️ 停止后仍待确认: [" + registry_.note_of(o.account) + "] " + (o.side == "BUY" ? "买入 " : "卖出 ") +
                          market_label(o.title, o.direction) + " token " + o.token_id + " 订单 " + o.order_id + " 数量 " +
                          shares_text(o.maker_amount) + (o.side == "BUY" ? "U" : ""));
    journal->checkpoint();  // a copy of the main file alone is whole after a stop
    list_unknown_orders(*journal, log_, journal_.first_id_before_run(), [this](const std::string& key) { return registry_.note_of(key); });
    for (const SetAside& a : journal->set_aside_holdings())
      log_("WARNING", "⚠️ 停止后仍暂停卖出: [" + registry_.note_of(a.account) + "] token " + a.token_id + " 原因: " + a.reason);
  } catch (const JournalError& e) {
    journal_.report_failure("停止", e);
  }
}

}  // namespace corvantis
