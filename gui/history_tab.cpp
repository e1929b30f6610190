#include "gui/history_tab.hpp"

#include "gui/monitor_format.hpp"

#include <QApplication>
#include <QCalendarWidget>
#include <QLocale>
#include <QDateEdit>

#include "config/kept_files.hpp"
#include "engine/paper_export.hpp"
#include "gui/save_paths.hpp"
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "gui/corner_pin.hpp"
#include "gui/history_format.hpp"
#include "gui/palette_colours.hpp"
#include "gui/row_table.hpp"
#include "gui/table_look.hpp"

namespace corvantis {
namespace {

double seconds_now() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }

double start_of(QDate day) { return day.startOfDay().toMSecsSinceEpoch() / 1000.0; }

}  // namespace

HistoryTab::HistoryTab(std::shared_ptr<BotEngine> engine, Dialogs* dialogs, LogHook add_log, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), dialogs_(dialogs), add_log_(std::move(add_log)) {
  // Where the window is narrow and short (a laptop at scale factor 2), the rounds go above the
  // chart, each as wide as the tab, and the tab scrolls as a whole rather than pressing its
  // parts over each other.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  content_ = new QWidget;
  scroll_->setWidget(content_);
  outer->addWidget(scroll_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(5, 5, 5, 5);

  auto* accounts_box = new QGroupBox("📋 账户统计（来自订单日志）");
  auto* accounts_layout = new QVBoxLayout(accounts_box);
  // Headings on two lines: the figures, not their names, take the width.
  accounts_tree = make_table({"账户备注", "今日\n交易量(U)", "今日\n成交单数", "今日\n损耗(U)", "今日\n每百U损耗",
                              "累计\n交易量(U)", "累计\n成交单数", "累计\n损耗(U)", "累计\n每百U损耗", "持仓", "余额(U)"},
                             {110, 80, 70, 70, 80, 80, 70, 70, 80, 120, 110}, 0, {0, 9});
  accounts_layout->addWidget(accounts_tree);
  column->addWidget(accounts_box, 2);

  // The rounds and the chart share the width as the trader drags it; the rounds take five
  // sevenths to begin with, so that a laptop's screen shows their markets without a sideways scroll.
  auto* middle = new QSplitter(Qt::Horizontal);
  middle->setChildrenCollapsible(false);
  auto* rounds_box = new QGroupBox("🕘 最近成交轮次（最新 200 轮）");
  auto* rounds_layout = new QVBoxLayout(rounds_box);
  rounds_tree = make_table({"时间", "账户", "市场", "方向", "买价\n(×100)", "卖价\n(×100)", "数量", "损耗\n(U)", "滑点\n(U)", "耗时", "状态"},
                           {70, 80, 160, 45, 60, 60, 75, 55, 50, 60, 60}, 0, {2});
  rounds_layout->addWidget(rounds_tree);
  // Widths follow the content and the market takes what is left; a click on a heading sorts.
  accounts_table_ = std::make_unique<RowTable>(accounts_tree);
  rounds_table_ = std::make_unique<RowTable>(rounds_tree, std::vector<int>{2});
  for (QTreeWidget* tree : {accounts_tree, rounds_tree}) make_sortable(tree);
  sort_by(rounds_tree, 0, Qt::DescendingOrder);  // newest first
  middle->addWidget(rounds_box);

  auto* chart_box = new QGroupBox("📈 累计交易量与损耗");
  auto* chart_layout = new QVBoxLayout(chart_box);
  auto* controls = new QHBoxLayout;
  range_combo = new QComboBox;
  range_combo->addItems({"今天", "最近7天"});
  account_combo = new QComboBox;
  account_combo->addItem("全部账户", QString());
  export_btn = new QPushButton("导出 CSV");
  controls->addWidget(range_combo);
  controls->addWidget(account_combo, 1);
  controls->addWidget(export_btn);
  chart_layout->addLayout(controls);

  auto* chart = new QChart;
  chart->legend()->setAlignment(Qt::AlignBottom);
  volume_series = new QLineSeries;
  volume_series->setName("累计交易量(U)");
  volume_series->setPen(QPen(QColor("#1f77b4"), 2));
  loss_series = new QLineSeries;
  loss_series->setName("累计损耗(U)");
  loss_series->setPen(QPen(QColor("#d62728"), 2, Qt::DashLine));  // both show where they coincide
  chart->addSeries(volume_series);
  chart->addSeries(loss_series);
  auto* time_axis = new QDateTimeAxis;
  time_axis->setFormat("MM-dd HH:mm");
  time_axis->setTickCount(6);
  // Volume on the left, loss on the right, each on its own scale: the loss never hides the volume.
  // The legend names the lines and each axis takes its line's colour: no axis title is squeezed
  // to "⋮" in a short chart, and only the volume's axis draws a grid.
  auto* volume_axis = new QValueAxis;
  volume_axis->setLabelFormat("%.0f");
  auto* loss_axis = new QValueAxis;
  loss_axis->setLabelFormat("%.2f");
  loss_axis->setGridLineVisible(false);
  loss_axis->setMinorGridLineVisible(false);
  chart->addAxis(time_axis, Qt::AlignBottom);
  chart->addAxis(volume_axis, Qt::AlignLeft);
  chart->addAxis(loss_axis, Qt::AlignRight);
  volume_series->attachAxis(time_axis);
  volume_series->attachAxis(volume_axis);
  loss_series->attachAxis(time_axis);
  loss_series->attachAxis(loss_axis);
  chart_view = new QChartView(chart);
  chart_view->setRenderHint(QPainter::Antialiasing);
  chart_view->setMinimumSize(320, 240);
  // The splitter or the window made the chart narrower or wider: the times along it still fit.
  connect(chart, &QChart::plotAreaChanged, this, [this] { QTimer::singleShot(0, this, [this] { fit_time_ticks(); }); });
  apply_palette(palette());
  chart_layout->addWidget(chart_view, 1);
  // Where the last export went: over the chart's top for a while, never taking its height.
  export_label = new QLabel(chart_view);
  export_label->setTextFormat(Qt::PlainText);  // notes and outside texts are text, never markup
  export_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  export_label->setWordWrap(true);
  export_label->setAutoFillBackground(true);
  export_label->setFrameShape(QFrame::StyledPanel);
  export_label->setMargin(4);
  export_label->hide();
  new CornerPin(export_label, chart_view, CornerPin::AcrossTheTop);
  middle->addWidget(chart_box);
  middle->setStretchFactor(0, 5);
  middle->setStretchFactor(1, 2);
  middle->setSizes({5000, 2000});
  history_splitter = middle;
  column->addWidget(middle, 3);

  connect(range_combo, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
  connect(account_combo, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
  connect(export_btn, &QPushButton::clicked, this, [this] { ask_export(); });
  // Ctrl+E (the window's 文件 menu) exports from any tab.
  export_btn->setToolTip("导出 CSV (Ctrl+E)");
  auto* timer = new QTimer(this);
  // Hidden, the tab is kept warm every 30 s, so that showing it does not build every row at once.
  connect(timer, &QTimer::timeout, this, [this] {
    if (isVisible() || hidden_ticks_++ % 30 == 0) refresh();
  });
  timer->start(1000);
}

HistoryTab::~HistoryTab() = default;

void HistoryTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

double HistoryTab::chart_from() const {
  const QDate today = QDate::currentDate();
  return start_of(range_combo->currentIndex() == 1 ? today.addDays(-6) : today);
}

void HistoryTab::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool narrow = width() < kSideBySide;
  const Qt::Orientation wanted = narrow ? Qt::Vertical : Qt::Horizontal;
  if (history_splitter->orientation() != wanted) history_splitter->setOrientation(wanted);
  // One above the other: the accounts keep three rows in view, the rounds five and the chart its
  // height; what does not fit is reached by scrolling.
  const auto least = [narrow](QTreeWidget* tree, int rows) {
    const int height = narrow ? rows * 25 + tree->header()->sizeHint().height() + 2 * tree->frameWidth() : 0;
    if (tree->minimumHeight() != height) tree->setMinimumHeight(height);
  };
  least(accounts_tree, 3);
  least(rounds_tree, 5);
}

void HistoryTab::refresh() {
  const std::string account = account_combo->currentData().toString().toStdString();
  const std::string key = account.empty() ? std::string() : account_key(account);
  const double from = chart_from();
  auto snapshot = std::make_shared<HistorySnapshot>();
  auto moments = std::make_shared<ChartMoments>();
  std::shared_ptr<BotEngine> engine = engine_;
  auto known = std::make_shared<std::map<std::pair<std::string, double>, double>>(first_trades_);
  job_.start(this, [engine, account, key, from, snapshot, moments, known] {
    *snapshot = engine->reports().history(account, from);
    // Where the day's trading began and ended comes from the journal's figures: the newest
    // rounds shown may not reach back to the first (or, for one account, hold its last).
    std::shared_ptr<OrderJournal> journal = engine->journal();
    if (!journal) return;
    auto traded = [&journal, &key](double a, double b) {
      const Figures f = journal->figures(key, a, b);
      return f.volume > 0 || f.trades > 0;
    };
    const FigurePoint* first = nullptr;
    const FigurePoint* last = nullptr;
    for (const FigurePoint& p : snapshot->series)
      if (p.figures.volume > 0 || p.figures.trades > 0) {
        if (!first) first = &p;
        last = &p;
      }
    if (!first) return;
    auto kept = known->find({key, first->at});
    moments->first_trade = kept != known->end() ? std::optional<double>(kept->second) : first_trade_in(first->at, traded);
    const bool round_shown = std::any_of(snapshot->rounds.begin(), snapshot->rounds.end(),
                                         [&key](const RoundView& r) { return key.empty() || r.round.account == key; });
    if (!round_shown) moments->last_trade = last_trade_in(last->at, seconds_now(), traded);
  },
                    [this, snapshot, from, moments, key](const std::string& error) {
                      // A span's first trade stays its first: it is read once.
                      if (error.empty() && moments->first_trade)
                        for (const FigurePoint& p : snapshot->series)
                          if (p.figures.volume > 0 || p.figures.trades > 0) {
                            first_trades_[{key, p.at}] = *moments->first_trade;
                            break;
                          }
                      if (error.empty()) show_snapshot(*snapshot, from, *moments);
                      // Drawn once while hidden, so that its first showing (glyphs, emoji, the
                      // chart's scene) does not hold up a window that is trading.
                      if (error.empty() && !drawn_once_ && !isVisible()) {
                        drawn_once_ = true;
                        grab();
                      }
                    });
}

void HistoryTab::show_snapshot(const HistorySnapshot& snapshot, double from, const ChartMoments& moments) {
  const double now = seconds_now();
  QList<QStringList> account_rows;
  const auto balances = engine_->chain().views();
  for (const AccountJournalView& v : snapshot.accounts) {
    auto balance = balances.find(account_key(v.eoa_address));
    account_rows << (history_account_row(v) << QString::fromStdString(balance_cell(
                         balance == balances.end() ? std::nullopt : std::optional<ChainView>(balance->second))));
  }
  if (!snapshot.accounts.empty()) account_rows << (history_totals_row(snapshot.accounts) << QString());
  accounts_table_->show(account_rows, !snapshot.accounts.empty());

  QList<QStringList> round_rows;
  std::vector<double> started;
  std::vector<qint64> ids;
  for (const RoundView& r : snapshot.rounds) {
    round_rows << history_round_row(r, now);
    started.push_back(r.round.started_at);
    ids.push_back(r.round.id);
  }
  rounds_table_->show(round_rows, false, started, ids);

  // The account choice keeps its selection while accounts come and go; it is remade only when
  // they do.
  bool same = account_combo->count() == static_cast<int>(snapshot.accounts.size()) + 1;
  for (std::size_t i = 0; same && i < snapshot.accounts.size(); ++i)
    same = account_combo->itemText(static_cast<int>(i) + 1) == QString::fromStdString(snapshot.accounts[i].note) &&
           account_combo->itemData(static_cast<int>(i) + 1).toString() ==
               QString::fromStdString(snapshot.accounts[i].eoa_address);
  if (!same) {
    const QString chosen = account_combo->currentData().toString();
    QSignalBlocker quiet(account_combo);
    while (account_combo->count() > 1) account_combo->removeItem(1);
    for (const AccountJournalView& v : snapshot.accounts)
      account_combo->addItem(QString::fromStdString(v.note), QString::fromStdString(v.eoa_address));
    account_combo->setCurrentIndex(std::max(0, account_combo->findData(chosen)));
  }

  // The chart begins where trading in the range began, not at its midnight, and its lines end
  // at the last trade (the newest round of the account or of all): a stop leaves them level,
  // not rising to now.
  const QString chart_account = account_combo->currentData().toString();
  from = chart_start(snapshot.series, from, moments.first_trade);
  double last_trade = from;
  const std::string chart_key = chart_account.isEmpty() ? std::string() : account_key(chart_account.toStdString());
  bool told = false;
  for (const RoundView& r : snapshot.rounds)
    if (chart_key.empty() || r.round.account == chart_key)
      told = true, last_trade = std::max({last_trade, r.round.started_at, r.round.buy_filled_at, r.round.closed_at.value_or(0.0)});
  if (!told) last_trade = moments.last_trade.value_or(now);  // nothing shown to tell by: the journal, else the spans
  ChartLines lines = cumulative_lines(snapshot.series, from, now, last_trade);
  volume_series->replace(QList<QPointF>(lines.volume.begin(), lines.volume.end()));
  loss_series->replace(QList<QPointF>(lines.loss.begin(), lines.loss.end()));
  QChart* chart = chart_view->chart();
  auto* time_axis = static_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).first());
  const double until = std::max(now, from + 60);
  time_axis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(from * 1000)),
                      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(until * 1000)));
  time_axis->setFormat(until - from < 600 ? "HH:mm:ss" : until - from < 86400 ? "HH:mm" : "MM-dd HH:mm");
  fit_time_ticks();
  chart->setTitle(snapshot.series.empty() ? "暂无数据" : "");
  auto top = [](const std::vector<QPointF>& points) {
    double m = 0;
    for (const QPointF& p : points) m = std::max(m, p.y());
    return m > 0 ? m * 1.1 : 1.0;
  };
  const auto vertical = chart->axes(Qt::Vertical);
  for (int i = 0; i < 2; ++i) {
    auto* axis = static_cast<QValueAxis*>(vertical[i]);
    const double high = top(i == 0 ? lines.volume : lines.loss);
    axis->setRange(0, high);
    axis->applyNiceNumbers();
    // Enough decimals that no two ticks read the same ("0 0 0 1 1 1" on an empty chart).
    const double step = (axis->max() - axis->min()) / std::max(1, axis->tickCount() - 1);
    axis->setLabelFormat(step >= 1 ? "%.0f" : step >= 0.1 ? "%.1f" : step >= 0.01 ? "%.2f" : "%.3f");
  }
}

void HistoryTab::fit_time_ticks() {
  // As many times along the axis as fit whole beside each other (a narrow chart, a large font).
  QChart* chart = chart_view->chart();
  auto* time_axis = static_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).first());
  const int label = QFontMetrics(time_axis->labelsFont()).horizontalAdvance(QDateTime::currentDateTime().toString(time_axis->format()));
  const double room = chart->plotArea().width() > 0 ? chart->plotArea().width() : chart_view->width() - 120;
  const int ticks = std::clamp(static_cast<int>(room / (label + 24)) + 1, 2, 6);
  if (time_axis->tickCount() != ticks) time_axis->setTickCount(ticks);
}

void HistoryTab::apply_palette(const QPalette& palette) {
  const bool dark = is_dark(palette);
  QChart* chart = chart_view->chart();
  chart->setTheme(dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
  chart->setBackgroundBrush(palette.color(QPalette::Base));
  chart->setTitleBrush(palette.color(QPalette::Text));
  chart->legend()->setLabelColor(palette.color(QPalette::Text));
  // The theme resets the series' pens: each line keeps its colour, and its axis shows it.
  const QColor volume = dark ? QColor("#6cb4ee") : QColor("#1f77b4"), loss = dark ? QColor("#ff7b72") : QColor("#d62728");
  volume_series->setPen(QPen(volume, 2));
  loss_series->setPen(QPen(loss, 2, Qt::DashLine));
  const auto vertical = chart->axes(Qt::Vertical);
  for (int i = 0; i < vertical.size(); ++i) {
    vertical[i]->setLabelsColor(i == 0 ? volume : loss);
    vertical[i]->setGridLineVisible(i == 0);  // the theme turns grids back on
  }
  for (QAbstractAxis* axis : chart->axes(Qt::Horizontal)) axis->setLabelsColor(palette.color(QPalette::Text));
}

void HistoryTab::ask_export() {
  QDialog dialog(this);
  dialog.setWindowTitle("导出 CSV");
  auto* form = new QFormLayout(&dialog);
  auto* from = new QDateEdit(QDate::currentDate().addDays(-6));
  auto* to = new QDateEdit(QDate::currentDate());
  for (QDateEdit* edit : {from, to}) {
    edit->setCalendarPopup(true);
    edit->setMaximumDate(QDate::currentDate());  // nothing was traded tomorrow
    edit->setDisplayFormat("yyyy-MM-dd");
    edit->setLocale(QLocale(QLocale::Chinese, QLocale::China));  // month and day names in Chinese
    edit->calendarWidget()->setLocale(edit->locale());
  }
  form->addRow("开始日期:", from);
  form->addRow("结束日期:", to);
  auto* buttons = new QDialogButtonBox;
  buttons->addButton("确定", QDialogButtonBox::AcceptRole);
  buttons->addButton("取消", QDialogButtonBox::RejectRole);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return;
  const QString file = QFileDialog::getSaveFileName(
      this, "导出 CSV", default_save_path("corvantis-orders", "csv"),
      "CSV (*.csv)");
  if (!file.isEmpty()) export_range(file, from->date(), to->date());
}

void HistoryTab::export_range(const QString& file, QDate from, QDate to) {
  if (to < from) std::swap(from, to);
  const double begin = start_of(from), end = start_of(to.addDays(1));
  const std::filesystem::path path = file.toStdString();
  std::shared_ptr<BotEngine> engine = engine_;
  const bool started = job_.start(this,
                    [engine, path, begin, end, mark = export_mark_] {
                      engine->reports().export_csv(path, begin, end, kept_files(engine->_get_config_path()));
                      if (!mark.empty()) mark_csv_rows(path, "模式", mark);
                    },
                    [this, file, from, to](const std::string& error) {
                      export_btn->setEnabled(true);
                      const std::string range = from.toString("yyyy-MM-dd").toStdString() + " 至 " +
                                                to.toString("yyyy-MM-dd").toStdString() +
                                                (export_mark_.empty() ? "" : "（" + export_mark_ + "）");
                      if (error.empty()) {
                        add_log_("SUCCESS", "已导出 " + range + " 的订单到 " + file.toStdString());
                        const QString told = "✅ 已导出 " + QString::fromStdString(range) + " 的订单到 " + file;
                        export_label->setText(told);
                        export_label->setToolTip(told);
                        export_label->show();
                        // The log keeps the line; the chart is uncovered after a while.
                        QTimer::singleShot(20000, export_label, [label = export_label, told] {
                          if (label->text() == told) label->hide();
                        });
                      } else {
                        add_log_("ERROR", "导出失败: " + error);
                        dialogs_->error(this, "导出失败", QString::fromStdString(error));
                      }
                    });
  // A read of the journal still running: the export follows it rather than being dropped.
  if (!started) {
    QTimer::singleShot(100, this, [this, file, from, to] { export_range(file, from, to); });
    return;
  }
  export_btn->setEnabled(false);
}

}  // namespace corvantis
