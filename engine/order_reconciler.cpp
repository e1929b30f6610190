// The engine's side of the order journal: opening it, the reconciler that asks the exchange
// again about unconfirmed orders, the stop grace, and the reports drawn from the journal.
#include <ctime>

#include "config/account_document.hpp"
#include "engine/bot_engine.hpp"
#include "engine/log_text.hpp"
#include "engine/fill_reading.hpp"
#include "journal/check_schedule.hpp"

namespace corvantis {

std::shared_ptr<OrderJournal> BotEngine::journal() {
  std::lock_guard lock(journal_mutex_);
  if (journal_ || journal_open_failed_) return journal_;
  std::filesystem::path path = deps_.journal_path ? deps_.journal_path() : journal_path_for(_get_config_path());
  try {
    journal_ = std::make_shared<OrderJournal>(path);
    for (const JournalOrder& o : journal_->settle_interrupted(deps_.clock->wall_seconds()))
      log("WARNING", "上次运行中断时有订单已发出但未收到应答: " + o.side + " " + market_label(o.title, o.direction) + " token " +
                         o.token_id + " 数量 " + shares_text(o.maker_amount) + (o.side == "BUY" ? "U" : "") +
                         "（状态未知，保留在订单日志中）");
  } catch (const std::exception& e) {
    journal_open_failed_ = true;
    log("ERROR", std::string("❌ 订单日志无法打开，交易不会启动（请检查磁盘空间和文件权限）: ") + e.what());
  }
  return journal_;
}

std::shared_ptr<OrderJournal> BotEngine::require_journal() {
  auto j = journal();
  if (!j) throw JournalError("订单日志不可用");
  return j;
}

void BotEngine::report_journal_failure(const std::string& note, const std::exception& e) {
  if (!journal_failure_logged_.exchange(true))
    log("ERROR", std::string("❌ 订单日志写入失败，受影响的账户已停止交易（请检查磁盘空间和文件权限）: ") + e.what());
  log("WARNING", "[" + note + "] 订单日志不可用，该账户已停止交易");
}

bool BotEngine::is_disputed(const std::string& key, const std::string& token_id) const {
  std::lock_guard lock(mutex_);
  return disputed_.count(key + "|" + token_id) > 0;
}

double BotEngine::stop_deadline() {
  double deadline = stop_deadline_;
  if (deadline > 0) return deadline;
  const double fresh = deps_.clock->steady_seconds() + kStopGraceSeconds;
  return stop_deadline_.compare_exchange_strong(deadline, fresh) ? fresh : deadline;
}

std::shared_ptr<RegisteredAccount> BotEngine::account_by_key(const std::string& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& account : accounts_)
    if (account_key(account->config->eoa_address.value_or("")) == key) return account;
  return nullptr;
}

std::string BotEngine::note_of(const std::string& key) const {
  auto account = account_by_key(key);
  return account ? account->config->note : key;
}

BigInt BotEngine::recheck_order(RegisteredAccount& account, const JournalOrder& order) {
  std::shared_ptr<OrderJournal> journal = require_journal();
  std::optional<nlohmann::ordered_json> detail = account.client->get_order(CHAIN_ID, order.order_id, order.token_id);
  const double now = deps_.clock->wall_seconds();
  const std::optional<double> next = next_check_time(order.created_at, order.checks + 1, now);
  const std::string& note = account.config->note;
  FillReading reading;
  if (detail && json_truthy(*detail)) reading = read_fill(*detail);
  if (!next && !reading.final)
    log("WARNING", "[" + note + "] 订单 " + order.order_id + " 24小时内仍未确认，停止查询（保留在订单日志中）: " +
                       market_label(order.title, order.direction) + " token " + order.token_id);
  if (!reading.executed && !reading.final) {
    journal->schedule(order.id, next, now, true);
    return 0;
  }
  ObserveResult r = journal->observe(order.id, reading.executed.value_or(0), reading.final, now, next, true);
  if (r.increase <= 0) return 0;
  const std::string key = account_key(account.config->eoa_address.value_or(""));
  if (order.side == "BUY") {
    log("SUCCESS", "[" + note + "] 迟到成交: 买入 " + market_label(order.title, order.direction) + " " +
                       shares_text(r.increase) + "，已计入持仓，将先卖出");
    if (r.first_buy_fill) {
      add_to_stats(account.config->eoa_address.value_or(""), 0, r.predicted_loss, 0);
      add_to_stats(account.config->eoa_address.value_or(""), r.buy_amount_usdt, 0, 0);
    }
  } else {
    log("SUCCESS", "[" + note + "] 迟到成交: 卖出 " + market_label(order.title, order.direction) + " " +
                       shares_text(r.increase) + " (剩: " + shares_text(journal->holding(key, order.token_id)) + ")");
  }
  return r.increase;
}

void BotEngine::recheck_account(RegisteredAccount& account, double since) {
  const std::string key = account_key(account.config->eoa_address.value_or(""));
  for (const JournalOrder& o : require_journal()->unconfirmed(key, {}, {}, since)) recheck_order(account, o);
}

std::optional<Holding> BotEngine::next_holding(OrderJournal& journal, const std::string& key) const {
  for (Holding& h : journal.holdings(key, 1000))
    if (!is_disputed(key, h.token_id)) return std::move(h);
  return std::nullopt;
}

int BotEngine::reconcile_due() {
  std::shared_ptr<OrderJournal> journal = this->journal();
  if (!journal) return 0;
  int asked = 0;
  for (const JournalOrder& o : journal->due(deps_.clock->wall_seconds())) {
    if (closing_) break;
    auto account = account_by_key(o.account);
    if (!account) {
      // Not registered (any more): ask again later, when it may be.
      const double now = deps_.clock->wall_seconds();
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

void BotEngine::start_reconciler() {
  if (reconciler_running_.exchange(true)) return;
  spawn([this] { _reconcile_loop(); });
}

void BotEngine::_reconcile_loop() {
  while (!closing_) {
    try {
      reconcile_due();
      if (auto journal = this->journal()) {
        auto held = std::make_shared<std::map<std::string, BigInt>>();
        for (const Holding& h : journal->holdings({}, 1000)) (*held)[h.account] += h.amount;
        holdings_.store(std::move(held));
      }
    } catch (const JournalError& e) {
      report_journal_failure("对账", e);
      deps_.clock->sleep(30);
    } catch (const std::exception& e) {
      log("ERROR", std::string("对账错误: ") + e.what());
    }
    deps_.clock->sleep(1);
  }
}

void BotEngine::wind_down(RegisteredAccount& account, double since) {
  std::shared_ptr<OrderJournal> journal = require_journal();
  const std::string key = account_key(account.config->eoa_address.value_or(""));
  while (!trading_running_ && !closing_ && deps_.clock->steady_seconds() < stop_deadline()) {
    recheck_account(account, since);
    const AccountFlag flag = account_flag(*account_status_map(), account.config->eoa_address.value_or(""));
    // Pending orders first, holdings second: a fill confirmed by the reconciler in between is
    // committed with its holding, so an order no longer pending has its holding in view.
    const bool pending = !journal->unconfirmed(key, {}, {}, since).empty();
    if (flag != AccountFlag::Disabled) {
      if (std::optional<Holding> h = next_holding(*journal, key)) {
        sell_holding(account, {h->token_id, h->title, h->direction, 0, journal->open_round(key, h->token_id)}, false);
        continue;
      }
    }
    if (!pending) return;
    deps_.clock->sleep(2);
  }
}

void BotEngine::log_holdings_on_load(const AccountConfig& def) {
  std::shared_ptr<OrderJournal> journal = this->journal();
  if (!journal) return;
  const std::string key = account_key(def.eoa_address.value_or(""));
  try {
    for (const Holding& h : journal->holdings(key, 1000))
      log("WARNING", "[" + def.note + "] 上次运行留下的持仓: " + market_label(h.title, h.direction) + " token " + h.token_id +
                         " 数量 " + shares_text(h.amount) + "（开始交易后先卖出）");
    auto pending = journal->unconfirmed(key);
    if (!pending.empty())
      log("INFO", "[" + def.note + "] " + std::to_string(pending.size()) + " 笔未确认的订单已重新加入对账");
  } catch (const JournalError& e) {
    report_journal_failure(def.note, e);
  }
}

void BotEngine::log_leftovers() {
  std::shared_ptr<OrderJournal> journal = this->journal();
  if (!journal) return;
  try {
    auto held = journal->holdings({}, 1000);
    auto pending = journal->unconfirmed();
    for (const Holding& h : held)
      log("WARNING", "⚠️ 停止后仍持有: [" + note_of(h.account) + "] " + market_label(h.title, h.direction) + " token " +
                         h.token_id + " 数量 " + shares_text(h.amount) + "（保留在订单日志中，下次开始交易时先卖出）");
    for (const JournalOrder& o : pending)
      log("WARNING", "⚠️ 停止后仍待确认: [" + note_of(o.account) + "] " + (o.side == "BUY" ? "买入 " : "卖出 ") +
                         market_label(o.title, o.direction) + " token " + o.token_id + " 订单 " + o.order_id + " 数量 " +
                         shares_text(o.maker_amount) + (o.side == "BUY" ? "U" : ""));
  } catch (const JournalError& e) {
    report_journal_failure("停止", e);
  }
}

double BotEngine::local_midnight(double wall) const {
  std::time_t t = static_cast<std::time_t>(wall);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

}  // namespace corvantis
