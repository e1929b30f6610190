// The main window's log pane: lines posted from any thread, kept in a model, filtered and
// searched through a proxy (nothing is re-inserted), coloured by level as they are drawn, and saved.
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTimer>
#include <ctime>

#include "config/kept_files.hpp"
#include "gui/monitor_format.hpp"
#include "gui/standalone_gui.hpp"

namespace corvantis {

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
