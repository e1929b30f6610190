#pragma once
// The history tab: each account's figures today and all time from the order journal, the newest
// rounds, a chart of cumulative volume and loss, and the CSV export. The journal is read off the
// GUI thread, at most once a second while the tab is shown.
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTreeWidget>
#include <QWidget>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "engine/bot_engine.hpp"
#include "gui/background_job.hpp"
#include "gui/dialogs.hpp"

namespace corvantis {

class RowTable;

class HistoryTab : public QWidget {
  Q_OBJECT
 public:
  using LogHook = std::function<void(const std::string& level, const std::string& message)>;
  HistoryTab(std::shared_ptr<BotEngine> engine, Dialogs* dialogs, LogHook add_log, QWidget* parent = nullptr);
  ~HistoryTab() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 public:

  // Starts a read of the journal off the GUI thread, unless one runs; its result is shown when
  // it arrives.
  void refresh();
  // Writes the orders of the local days [from, to] to `file` as CSV off the GUI thread; the
  // outcome goes to the log (and an error box).
  void export_range(const QString& file, QDate from, QDate to);
  // Makes each later export mark every row with `mark` in a first column "模式" (paper
  // trading: "模拟盘"; empty: no mark).
  void mark_exported_rows(std::string mark) { export_mark_ = std::move(mark); }
  // Returns true while a read or an export runs.
  bool busy() const { return job_.busy(); }
  // When the chart's trading began and ended, as the journal has them (seconds).
  struct ChartMoments {
    std::optional<double> first_trade;  // in the first span with trading
    std::optional<double> last_trade;   // read only when no round shown tells it
  };
  // Shows a snapshot of the history, the chart from `chart_from` (seconds) on (GUI thread).
  void show_snapshot(const HistorySnapshot& snapshot, double chart_from, const ChartMoments& moments = {});
  // Gives the chart the light or dark theme of `palette`, each line its colour.
  void apply_palette(const QPalette& palette);

  QTreeWidget* accounts_tree;
  QTreeWidget* rounds_tree;
  QComboBox* range_combo;    // "今天" / "最近7天"
  QComboBox* account_combo;  // "全部账户", then each account (data: its address)
  QPushButton* export_btn;
  QLabel* export_label;  // where the last export was written
  QChartView* chart_view;
  QSplitter* history_splitter;  // the rounds left, the chart right (below when narrow)
  static constexpr int kSideBySide = 1150;  // the narrowest tab that shows the rounds and the chart side by side
  QLineSeries* volume_series;
  QLineSeries* loss_series;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::string export_mark_;
  void ask_export();
  // Gives the time axis as many ticks as its labels take side by side.
  void fit_time_ticks();
  double chart_from() const;
  std::shared_ptr<BotEngine> engine_;
  Dialogs* dialogs_;
  LogHook add_log_;
  std::unique_ptr<RowTable> accounts_table_, rounds_table_;
  // The first trade of each chart's first span, once read: (account key, span) → when.
  std::map<std::pair<std::string, double>, double> first_trades_;
  int hidden_ticks_ = 0;     // refresh ticks while hidden
  bool drawn_once_ = false;  // drawn off screen while hidden
  QScrollArea* scroll_ = nullptr;  // the tab's parts, scrolled as a whole when short
  QWidget* content_ = nullptr;
  BackgroundJob job_;  // last member: its work ends before the rest goes
};

}  // namespace corvantis
