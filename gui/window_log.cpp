// The main window's log pane: lines posted from any thread, kept in a model, filtered and
// searched through a proxy (nothing is re-inserted), coloured by level as they are drawn, and saved.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

#include "config/kept_files.hpp"
#include "gui/corner_pin.hpp"
#include "gui/dialogs.hpp"
#include "gui/log_model.hpp"
#include "gui/monitor_format.hpp"
#include "gui/palette_colours.hpp"
#include "gui/save_paths.hpp"
#include "gui/standalone_gui.hpp"

namespace corvantis {

QGroupBox* StandaloneVolumeTradingGUI::_create_log_pane() {
  auto* log_box = new QGroupBox("运行日志");
  auto* log_layout = new QVBoxLayout(log_box);
  log_layout->setContentsMargins(5, 5, 5, 5);
  auto* log_tools = new QHBoxLayout;
  log_filter_var = new QComboBox;
  log_filter_var->addItems({"全部", "交易", "警告和错误"});
  log_search_var = new QLineEdit;
  log_search_var->setPlaceholderText("🔎 搜索日志");
  log_search_var->setClearButtonEnabled(true);
  save_log_btn = new QPushButton("保存日志");
  log_tools->addWidget(new QLabel("显示:"));
  log_tools->addWidget(log_filter_var);
  log_tools->addWidget(log_search_var, 1);
  // Where the log was saved, until it is saved again: the log's own line scrolls away as
  // lines arrive.
  log_saved_label = new QLabel;
  log_saved_label->setTextFormat(Qt::PlainText);
  keep_text_colour(log_saved_label, dim_text_colour);
  log_tools->addWidget(log_saved_label);
  log_tools->addWidget(save_log_btn);
  log_layout->addLayout(log_tools);
  connect(log_filter_var, &QComboBox::currentIndexChanged, this, [this] { rebuild_log(); });
  connect(log_search_var, &QLineEdit::textChanged, this, [this] { rebuild_log(); });
  connect(save_log_btn, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getSaveFileName(
        this, "保存日志", default_save_path("corvantis-log", "txt"),
        "文本文件 (*.txt)");
    if (file.isEmpty()) return;
    if (const std::string error = save_log(file); error.empty()) {
      _add_log("SUCCESS", "日志已保存到 " + file.toStdString());
      log_saved_label->setText("✅ " + QTime::currentTime().toString("HH:mm:ss") + " 已保存到 " + QFileInfo(file).fileName());
      log_saved_label->setToolTip(file);
    } else {
      options_.dialogs->error(this, "保存日志失败", QString::fromStdString(error));
    }
  });
  // Ctrl+F searches the log and Ctrl+S saves it, from any tab: the 文件 menu holds them.
  log_search_var->setToolTip("搜索日志 (Ctrl+F)");
  save_log_btn->setToolTip("保存日志 (Ctrl+S)");
  logs_view = new QListView;
  logs_view->setUniformItemSizes(true);  // one line each: adding a line never measures the others
  logs_view->setResizeMode(QListView::Adjust);
  logs_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  logs_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  logs_view->setTextElideMode(Qt::ElideRight);  // the whole line is its tooltip
  logs_view->setItemDelegate(new LogDelegate(log_line_height(logs_view), logs_view));
  logs_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  log_model_ = new LogModel(kKeptLogLines, logs_view, this);
  log_filter_ = new LogFilter(this);
  log_filter_->setSourceModel(log_model_);
  logs_view->setModel(log_filter_);
  logs_view->setMinimumHeight(log_pane_height(logs_view, 3));
  log_layout->addWidget(logs_view);
  // Ctrl+C copies the selected lines.
  auto* copy = new QShortcut(QKeySequence::Copy, logs_view, nullptr, nullptr, Qt::WidgetShortcut);
  connect(copy, &QShortcut::activated, this, [this] {
    QModelIndexList rows = logs_view->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    for (const QModelIndex& row : rows) lines << row.data().toString();
    QApplication::clipboard()->setText(lines.join('\n'));
  });
  // The hint floats over the pane's lower right corner: it takes no line from the pane.
  new_lines_below_ = new QPushButton("有新日志 ↓", logs_view);
  new_lines_below_->setToolTip("回到日志底部，继续跟随新日志");
  new_lines_below_->setCursor(Qt::PointingHandCursor);
  new_lines_below_->hide();
  new CornerPin(new_lines_below_, logs_view, CornerPin::BottomRight);
  connect(new_lines_below_, &QPushButton::clicked, this, [this] {
    log_following_ = true;
    logs_view->scrollToBottom();
    new_lines_below_->hide();
  });
  // The reader follows new lines while at the bottom: scrolled up by hand they stay where they
  // are; back at the bottom, the hint has said what it had to. A pane made shorter or taller
  // (the splitter, the window) keeps following if it did.
  QScrollBar* log_bar = logs_view->verticalScrollBar();
  connect(log_bar, &QScrollBar::valueChanged, this, [this, log_bar](int value) {
    log_following_ = value >= log_bar->maximum() - 2;
    if (log_following_) new_lines_below_->hide();
  });
  connect(log_bar, &QScrollBar::rangeChanged, this, [this, log_bar](int, int maximum) {
    if (log_following_ && log_bar->value() != maximum) log_bar->setValue(maximum);
  });
  return log_box;
}

void StandaloneVolumeTradingGUI::_gui_log_callback(const std::string& level, const std::string& message) {
  QMetaObject::invokeMethod(this, [this, level, message] { _add_log(level, message); }, Qt::QueuedConnection);
}

void StandaloneVolumeTradingGUI::_add_log(const std::string& level, const std::string& message) {
  // The view follows new lines only while it is at the bottom: a reader scrolled up stays where
  // they are, and a hint below says that lines arrived.
  // Following is done once per pass of the event loop, however many lines arrive in it: each
  // scroll lays the view out again.
  const bool at_bottom = follow_scheduled_ || log_following_;
  const int shown_before = log_filter_->rowCount();
  log_model_->add({level, message, std::time(nullptr)});
  if (at_bottom && !follow_scheduled_) {
    follow_scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
      follow_scheduled_ = false;
      logs_view->scrollToBottom();
    });
  } else if (!at_bottom && (log_filter_->rowCount() != shown_before || shown_before == static_cast<int>(kKeptLogLines))) {
    new_lines_below_->show();
  }
  notify_for(level, message);
  if (level == "ERROR" && !(isVisible() && isActiveWindow()) && !error_unseen_) {
    error_unseen_ = true;  // the tray shows it until the window is looked at
    if (tray) update_run_state();
  }
}

void StandaloneVolumeTradingGUI::rebuild_log() {
  log_filter_->set_filter(log_filter_var->currentIndex(), log_search_var->text());
  log_following_ = true;
  logs_view->scrollToBottom();
  new_lines_below_->hide();
}

QString StandaloneVolumeTradingGUI::shown_log_text() const {
  QStringList lines;
  for (int r = 0; r < log_filter_->rowCount(); ++r) lines << log_filter_->index(r, 0).data().toString();
  return lines.join('\n');
}

void StandaloneVolumeTradingGUI::clear_log() {
  log_model_->clear();
  log_following_ = true;
  new_lines_below_->hide();
}

std::string StandaloneVolumeTradingGUI::save_log(const QString& file) const {
  try {
    // Never onto the journal, config.json or a key, never through a symlink, never truncated in
    // place: written beside the target and renamed onto it.
    write_output_file(file.toStdString(), kept_files(bot->_get_config_path()), [&](std::ostream& out) {
      // A saved log is read on other days: every line carries its full date.
      for (const LogEntry& entry : log_model_->entries()) out << log_line(entry.level, entry.message, entry.at, true) << "\n";
    });
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace corvantis
