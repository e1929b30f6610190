// The monitor's refresh: the ranking and the accounts' figures from the engine's snapshots each
// second, and today's figures beside the limits read from the journal off the GUI thread.
#include <QTimer>
#include <chrono>

#include "gui/monitor_format.hpp"
#include "gui/standalone_gui.hpp"

namespace corvantis {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void StandaloneVolumeTradingGUI::refresh_tables() {
  // Both tables are updated in place: the rows, the selection and the scroll position stay.
  std::shared_ptr<const MarketList> cache = bot->market_cache();
  if (!cache->empty()) {
    QList<QStringList> rows;
    for (std::size_t i = 0; i < cache->size() && i < 30; ++i) {
      QStringList cells;
      for (const std::string& cell : market_row((*cache)[i])) cells << q(cell);
      rows << cells;
    }
    markets_table_->show(rows, false);
  }
  std::shared_ptr<const StatusMap> status = bot->account_status_map();
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  QList<QStringList> rows;
  const auto held = bot->holdings_snapshot();
  const auto limits = bot->daily_limits().states();
  const auto balances = bot->chain().views();
  AccountStats total;
  const std::vector<AccountView> views = bot->account_views();
  for (const AccountView& view : views) {
    auto limit = limits.find(view.eoa_address);
    auto shares = held->find(account_key(view.eoa_address));
    QStringList cells;
    for (const std::string& cell : stats_row(view, account_flag(*status, view.eoa_address), now,
                                             limit == limits.end() ? LimitState::None : limit->second,
                                             shares == held->end() ? BigInt(0) : shares->second))
      cells << q(cell);
    auto balance = balances.find(account_key(view.eoa_address));
    cells << q(balance_cell(balance == balances.end() ? std::nullopt : std::optional<ChainView>(balance->second)));
    rows << cells;
    total.volume += view.stats.volume, total.trades += view.stats.trades, total.total_loss += view.stats.total_loss;
  }
  if (!views.empty())
    rows << QStringList{"合计", q(fixed(total.volume, 2)), QString::number(total.trades), q(fixed(total.total_loss, 3)), "", "", ""};
  stats_table_->show(rows, !views.empty());
}

void StandaloneVolumeTradingGUI::refresh_limit_figures() {
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (limit_job_.busy() || now - limit_figures_read_at_ < 5) return;
  limit_figures_read_at_ = now;
  auto figures = std::make_shared<std::optional<LimitFigures>>();
  limit_job_.start(
      this,
      [bot = bot, figures] {
        if (std::shared_ptr<OrderJournal> journal = bot->journal())
          *figures = DailyLimits::today(*journal, std::chrono::duration<double>(
                                                       std::chrono::system_clock::now().time_since_epoch()).count());
      },
      [this, figures](const std::string& error) {
        if (!error.empty() || !*figures) return;  // a journal that cannot be read says so in the log
        today_loss_account_label->setText(q("今日最高: " + fixed((*figures)->account_loss, 3)));
        today_loss_total_label->setText(q("今日: " + fixed((*figures)->total_loss, 3)));
        today_volume_label->setText(q("今日最高: " + fixed((*figures)->account_volume, 2)));
        today_volume_ = (*figures)->total_volume;
        if (tray) tray->setToolTip(tray_tooltip());
      });
}

void StandaloneVolumeTradingGUI::_update_ui_loop() {
  try {
    refresh_tables();
    update_run_state();
    refresh_limit_figures();
  } catch (const std::exception&) {
    // this pass ends; the next one is armed as usual
  }
  QTimer::singleShot(options_.refresh_ms, this, [this] { _update_ui_loop(); });
}

}  // namespace corvantis
