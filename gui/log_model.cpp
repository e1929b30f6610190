#include "gui/log_model.hpp"

#include <QAbstractScrollArea>
#include <QTextDocument>
#include <QWidget>

#include <cmath>

#include "gui/monitor_format.hpp"
#include "gui/palette_colours.hpp"

namespace corvantis {

LogModel::LogModel(std::size_t capacity, const QWidget* palette_source, QObject* parent)
    : QAbstractListModel(parent), capacity_(capacity), palette_source_(palette_source) {}

void LogModel::add(LogEntry entry) {
  // Removal and insertion are announced as two separate steps, each wrapped around its own change,
  // because views and the filter must see a row count that matches the announcement.
  if (entries_.size() >= capacity_) {
    beginRemoveRows({}, 0, 0);
    entries_.pop_front();
    endRemoveRows();
  }
  // Taken after the removal: with a capacity of 3 and 3 lines kept, the new line becomes row 2,
  // not 3.
  const int row = static_cast<int>(entries_.size());
  beginInsertRows({}, row, row);
  entries_.push_back(std::move(entry));
  endInsertRows();
}

void LogModel::clear() {
  beginResetModel();
  entries_.clear();
  endResetModel();
}

int LogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(entries_.size()); }

QVariant LogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= entries_.size()) return {};
  const LogEntry& entry = entries_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
      const std::time_t now = std::time(nullptr);
      std::tm today{}, then{};
      localtime_r(&now, &today);
      localtime_r(&entry.at, &then);
      // The day of the year alone would repeat each year, so the year is compared too. A line of
      // 23:59 gains its date when drawn after midnight.
      const bool other_day = today.tm_year != then.tm_year || today.tm_yday != then.tm_yday;
      return QString::fromStdString(log_line(entry.level, entry.message, entry.at, other_day));
    }
    case Qt::ForegroundRole: {
      if (!palette_source_) return {};
      const QColor colour = level_colour(entry.level, palette_source_->palette());
      return colour.isValid() ? QVariant(colour) : QVariant();
    }
    case kLevelRole:
      return QString::fromStdString(entry.level);
    default:
      return {};
  }
}

void LogFilter::set_filter(int group, const QString& search) {
  group_ = group;
  search_ = search.trimmed();
  invalidateFilter();
}

bool LogFilter::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
  const QModelIndex index = sourceModel()->index(source_row, 0, source_parent);
  if (group_ != 0) {
    const QString level = index.data(LogModel::kLevelRole).toString();
    // The raw level is compared, not the formatted line, so a message that mentions "ERROR" does
    // not pass as one.
    if (group_ == 1 && level != "TRADE" && level != "SUCCESS") return false;
    if (group_ == 2 && level != "WARNING" && level != "ERROR") return false;
  }
  // The search runs over the whole displayed line, so a time or a level can be searched for as
  // well.
  return search_.isEmpty() || index.data(Qt::DisplayRole).toString().contains(search_, Qt::CaseInsensitive);
}

int log_line_height(const QWidget* view) {
  QTextDocument sample;
  sample.setDefaultFont(view->font());
  sample.setDocumentMargin(0);
  sample.setPlainText("[00:00:00] [SUCCESS] ✅ 交易成功 买入 卖出 损耗");
  return static_cast<int>(std::ceil(sample.size().height())) + 2;
}

int log_pane_height(const QAbstractScrollArea* view, int lines) {
  return lines * log_line_height(view) + 2 * view->frameWidth();
}

QSize LogDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {std::max(1, view_->viewport()->width() - 2), line_height_};
}

}  // namespace corvantis
