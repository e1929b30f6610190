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
  std::string line = log_line(level, message, std::time(nullptr));
  log_entries_.push_back({level, line});
  if (log_entries_.size() > kKeptLogLines) log_entries_.pop_front();
  if (log_entry_shown(level, line)) show_log_line(level, line);
  notify_for(level, message);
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
  // Lines are joined, not ended, by breaks: no empty line at the bottom takes a row of the pane.
  if (!logs_text->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(QString::fromStdString(line), format);
  logs_text->verticalScrollBar()->setValue(logs_text->verticalScrollBar()->maximum());
}

void StandaloneVolumeTradingGUI::rebuild_log() {
  logs_text->clear();
  for (const auto& [level, line] : log_entries_)
    if (log_entry_shown(level, line)) show_log_line(level, line);
}

bool StandaloneVolumeTradingGUI::save_log(const QString& file) const {
  std::ofstream out(file.toStdString(), std::ios::binary | std::ios::trunc);
  for (const auto& [level, line] : log_entries_) out << line << "\n";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace corvantis
