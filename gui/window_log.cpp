// The main window's log pane: lines posted from any thread, kept, filtered, searched, coloured
// by level, and saved.
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <ctime>
#include <fstream>

#include "gui/monitor_format.hpp"
#include "gui/palette_colours.hpp"
#include "gui/standalone_gui.hpp"
#include "gui/table_look.hpp"

namespace corvantis {

void StandaloneVolumeTradingGUI::_gui_log_callback(const std::string& level, const std::string& message) {
  QMetaObject::invokeMethod(this, [this, level, message] { _add_log(level, message); }, Qt::QueuedConnection);
}

void StandaloneVolumeTradingGUI::_add_log(const std::string& level, const std::string& message) {
  log_entries_.push_back({level, message, std::time(nullptr)});
  if (log_entries_.size() > kKeptLogLines) log_entries_.pop_front();
  const std::string line = shown_line(log_entries_.back());
  if (log_entry_shown(level, line)) show_log_line(level, line);
  notify_for(level, message);
}

std::string StandaloneVolumeTradingGUI::shown_line(const LogEntry& entry) const {
  const std::time_t now = std::time(nullptr);
  std::tm today{}, then{};
  localtime_r(&now, &today);
  localtime_r(&entry.at, &then);
  const bool other_day = today.tm_year != then.tm_year || today.tm_yday != then.tm_yday;
  return log_line(entry.level, entry.message, entry.at, other_day);
}

bool StandaloneVolumeTradingGUI::log_entry_shown(const std::string& level, const std::string& line) const {
  const int filter = log_filter_var->currentIndex();
  if (filter == 1 && level != "TRADE" && level != "SUCCESS") return false;
  if (filter == 2 && level != "WARNING" && level != "ERROR") return false;
  const QString search = log_search_var->text().trimmed();
  return search.isEmpty() || QString::fromStdString(line).contains(search, Qt::CaseInsensitive);
}

void StandaloneVolumeTradingGUI::show_log_line(const std::string& level, const std::string& line) {
  QTextCursor cursor(logs_text->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format;
  const QColor colour = level_colour(level, logs_text->palette());
  format.setForeground(colour.isValid() ? colour : logs_text->palette().color(QPalette::Text));
  // The view follows new lines only while it is at the bottom: a reader scrolled up stays where
  // they are, and a hint below says that lines arrived.
  QScrollBar* bar = logs_text->verticalScrollBar();
  const bool at_bottom = bar->value() >= bar->maximum() - 2;
  const int kept = bar->value();
  // Lines are joined, not ended, by breaks: no empty line at the bottom takes a row of the pane.
  if (!logs_text->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(QString::fromStdString(line), format);
  if (at_bottom) {
    bar->setValue(bar->maximum());
  } else {
    bar->setValue(kept);
    if (new_lines_below_) new_lines_below_->show();
  }
}

void StandaloneVolumeTradingGUI::rebuild_log() {
  logs_text->clear();
  for (const LogEntry& entry : log_entries_) {
    const std::string line = shown_line(entry);
    if (log_entry_shown(entry.level, line)) show_log_line(entry.level, line);
  }
  logs_text->verticalScrollBar()->setValue(logs_text->verticalScrollBar()->maximum());
  if (new_lines_below_) new_lines_below_->hide();
}

bool StandaloneVolumeTradingGUI::save_log(const QString& file) const {
  std::ofstream out(file.toStdString(), std::ios::binary | std::ios::trunc);
  // A saved log is read on other days: every line carries its full date.
  for (const LogEntry& entry : log_entries_) out << log_line(entry.level, entry.message, entry.at, true) << "\n";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace corvantis
