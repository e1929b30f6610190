// The monitor's refresh: the ranking and the accounts' figures from the engine's snapshots each
// second, and today's figures beside the limits read from the journal off the GUI thread.
#include <QTimer>
#include <chrono>

#include "gui/account_tab.hpp"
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
    QStringList tokens;
    for (std::size_t i = 0; i < cache->size() && i < 30; ++i) {
      QStringList cells;
      for (const std::string& cell : market_row((*cache)[i])) cells << q(cell);
      rows << cells;
      tokens << q((*cache)[i].token_id);
    }
    // A market picked stays picked as the ranking moves it, by its token.
    markets_table_->set_identities(tokens);
    markets_table_->show(rows, false);
  }
  std::shared_ptr<const StatusMap> status = bot->account_status_map();
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  QList<QStringList> rows;
  const auto held = bot->holdings_snapshot();
  const auto limits = bot->daily_limits().states();
  const auto balances = bot->chain().views();
  Figures total, all_total;
  const std::vector<AccountView> views = bot->account_views();
  for (AccountView view : views) {
    // Today's figures as the journal has them (those of earlier runs today included), once read;
    // until then this run's.
    std::optional<double> measured;
    if (today_by_account_) {
      auto today = today_by_account_->find(account_key(view.eoa_address));
      const Figures f = today == today_by_account_->end() ? Figures{} : today->second;
      view.stats.volume = f.volume, view.stats.trades = f.trades, view.stats.total_loss = f.loss, measured = f.measured_loss;
    }
    auto limit = limits.find(view.eoa_address);
    auto shares = held->find(account_key(view.eoa_address));
    QStringList cells;
    for (const std::string& cell : stats_row(view, account_flag(*status, view.eoa_address), now,
                                             limit == limits.end() ? LimitState::None : limit->second,
                                             shares == held->end() ? BigInt(0) : shares->second))
      cells << q(cell);
    cells.insert(4, measured ? q(fixed(*measured, 3)) : QString("-"));
    std::optional<Figures> today_figures, all_figures;
    if (measured) today_figures = Figures{view.stats.volume, 0, 0, *measured};
    if (all_time_by_account_) {
      auto all = all_time_by_account_->find(account_key(view.eoa_address));
      all_figures = all == all_time_by_account_->end() ? Figures{} : all->second;
      all_total.volume += all_figures->volume, all_total.measured_loss += all_figures->measured_loss;
    }
    cells.insert(5, q(loss_per_10k_cells(today_figures, all_figures)));
    auto balance = balances.find(account_key(view.eoa_address));
    cells << q(balance_cell(balance == balances.end() ? std::nullopt : std::optional<ChainView>(balance->second)));
    rows << cells;
    total.volume += view.stats.volume, total.trades += view.stats.trades, total.loss += view.stats.total_loss;
    total.measured_loss += measured.value_or(0);
  }
  // Every account of the file stays in view: a registered one that sends nothing says so, and
  // one not loaded (or whose credentials fail) has a row with its state and cause.
  const bool trading = bot->trading_running();
  const std::vector<AccountStanding> standings = bot->account_standings();
  for (std::size_t i = 0; i < standings.size(); ++i) {
    const AccountStanding& a = standings[i];
    if (a.state == AccountStanding::State::Blocked && i < static_cast<std::size_t>(rows.size()))
      rows[static_cast<qsizetype>(i)][6] = q(standing_text(a, trading));
    if (a.state == AccountStanding::State::NotLoaded || a.state == AccountStanding::State::CredentialsFailed)
      rows << QStringList{q(a.note), "-", "-", "-", "-", "-", q(standing_text(a, trading)), "", "-"};
  }
  if (!views.empty())
    rows << QStringList{"合计", q(fixed(total.volume, 2)), QString::number(total.trades), q(fixed(total.loss, 3)),
                        today_by_account_ ? q(fixed(total.measured_loss, 3)) : QString("-"),
                        q(loss_per_10k_cells(today_by_account_ ? std::optional<Figures>(total) : std::nullopt,
                                             all_time_by_account_ ? std::optional<Figures>(all_total) : std::nullopt)),
                        "", "", ""};
  stats_table_->show(rows, !views.empty());
  account_tab->show_standings(standings, trading);
}

void StandaloneVolumeTradingGUI::refresh_limit_figures() {
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (limit_job_.busy() || now - limit_figures_read_at_ < 2) return;
  limit_figures_read_at_ = now;
  auto by_account = std::make_shared<std::optional<std::map<std::string, Figures>>>();
  auto all_time = std::make_shared<std::optional<std::map<std::string, Figures>>>();
  limit_job_.start(
      this,
      [bot = bot, by_account, all_time] {
        const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        if (std::shared_ptr<OrderJournal> journal = bot->journal()) {
          *by_account = journal->figures_by_account(local_midnight(wall), 1e18);
          *all_time = journal->figures_by_account(0, 1e18);
        }
      },
      [this, by_account, all_time](const std::string& error) {
        if (!error.empty() || !*by_account) return;  // a journal that cannot be read says so in the log
        today_by_account_ = std::move(*by_account);
        all_time_by_account_ = std::move(*all_time);
        const LimitFigures figures = DailyLimits::sum(*today_by_account_);
        today_loss_account_label->setText(q("今日最高: " + fixed(figures.account_loss, 3)));
        today_loss_total_label->setText(q("今日: " + fixed(figures.total_loss, 3)));
        today_volume_label->setText(q("今日最高: " + fixed(figures.account_volume, 2)));
        today_volume_ = figures.total_volume;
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
