#pragma once
// The window's log as a model and a view: the kept lines, a filter by level and search text
// that never re-inserts them, and each line's colour taken from its level and the view's
// palette when it is drawn (so old lines follow a palette change).
#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <ctime>
#include <deque>
#include <string>

namespace corvantis {

struct LogEntry {
  std::string level, message;
  std::time_t at = 0;
};

class LogModel : public QAbstractListModel {
 public:
  static constexpr int kLevelRole = Qt::UserRole + 1;
  // `palette_source`: whose palette the line colours are for (may be null: no colours).
  LogModel(std::size_t capacity, const QWidget* palette_source, QObject* parent = nullptr);

  // Keeps one line; the oldest goes beyond the capacity.
  void add(LogEntry entry);
  void clear();
  const std::deque<LogEntry>& entries() const { return entries_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  // Display: "[HH:MM:SS] [LEVEL] message", dated when not of today; ToolTip: the same;
  // Foreground: the level's colour on the palette now (none for plain levels); kLevelRole: the level.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  std::deque<LogEntry> entries_;
  std::size_t capacity_;
  const QWidget* palette_source_;
};

// Which lines are shown: 0 all, 1 trades (TRADE, SUCCESS), 2 warnings and errors; and those
// holding the search text (any case).
class LogFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void set_filter(int group, const QString& search);

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  int group_ = 0;
  QString search_;
};

// Draws log lines one text line high (a height measured for Chinese text and emoji) and as wide
// as the view shows: a longer line ends in "…", and its tooltip holds all of it.
// Returns the height of one log line as drawn in `view`'s font: Chinese text and emoji take
// taller lines than the Latin font's line spacing.
int log_line_height(const QWidget* view);
// Returns the height of a log pane that shows `lines` lines.
int log_pane_height(const QAbstractScrollArea* view, int lines);

class LogDelegate : public QStyledItemDelegate {
 public:
  LogDelegate(int line_height, QAbstractScrollArea* view)
      : QStyledItemDelegate(view), line_height_(line_height), view_(view) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int line_height_;
  QAbstractScrollArea* view_;
};

}  // namespace corvantis
