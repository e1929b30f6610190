#include "gui/row_table.hpp"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "gui/history_format.hpp"

namespace corvantis {

namespace {

QFont bold_of(QFont font) {
  font.setBold(true);
  return font;
}

}  // namespace

RowTable::RowTable(QTreeWidget* tree, std::vector<int> fixed)
    : tree_(tree), fixed_(std::move(fixed)), normal_(tree->font()), bold_(bold_of(tree->font())) {
  for (int c = 0; c < tree_->columnCount(); ++c) tree_->header()->setSectionResizeMode(c, QHeaderView::Interactive);
}

int RowTable::text_width(const QString& text, bool bold) const {
  return (bold ? bold_ : normal_).horizontalAdvance(text) + 16;
}

void RowTable::set_cell(SortableItem* item, int column, const QString& text) {
  item->setText(column, text);
  const std::optional<double> value = sort_value(text);
  // Numbers stand to the right, text to the left; the first column keeps its text.
  item->setTextAlignment(column, (value && column > 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  item->setData(column, Qt::UserRole, value ? QVariant(*value) : QVariant());
  item->setToolTip(column, plain_tooltip(text));
}

bool RowTable::update(SortableItem* item, const QStringList& cells, bool total) {
  bool changed = false;
  if (item->pinned != total) {
    item->pinned = total;
    QFont font = tree_->font();
    font.setBold(total);
    for (int c = 0; c < tree_->columnCount(); ++c) item->setFont(c, font), item->setText(c, QString());
  }
  for (int c = 0; c < tree_->columnCount(); ++c) {
    const QString text = c < cells.size() ? cells[c] : QString();
    if (item->text(c) == text) continue;
    set_cell(item, c, text);
    int& width = widths_[static_cast<std::size_t>(c)];
    width = std::max(width, text_width(text, total));
    changed = true;
  }
  return changed;
}

void RowTable::show(const QList<QStringList>& rows, bool totals_last, const std::vector<double>& keys,
                    const std::vector<qint64>& ids) {
  const int columns = tree_->columnCount();
  const bool keyed = !ids.empty();
  bool changed = false;
  if (widths_.empty()) {
    widths_.assign(static_cast<std::size_t>(columns), 0);
    for (int c = 0; c < columns; ++c) widths_[static_cast<std::size_t>(c)] = text_width(tree_->headerItem()->text(c), true);
  }
  if (keyed) {
    std::map<qint64, SortableItem*> kept;
    QList<QTreeWidgetItem*> made;
    items_.clear();
    for (int r = 0; r < rows.size(); ++r) {
      const qint64 id = ids[static_cast<std::size_t>(r)];
      auto old = by_id_.find(id);
      SortableItem* item = old == by_id_.end() ? new SortableItem : old->second;
      if (old == by_id_.end()) made << item;
      else by_id_.erase(old);
      kept[id] = item;
      items_.push_back(item);
    }
    for (auto& [id, gone] : by_id_) delete gone, changed = true;  // rows no longer given
    by_id_ = std::move(kept);
    if (!made.isEmpty()) tree_->addTopLevelItems(made), changed = true;
  } else if (static_cast<std::size_t>(rows.size()) != items_.size()) {
    const int scrolled = tree_->verticalScrollBar()->value();
    tree_->clear();
    items_.clear();
    QList<QTreeWidgetItem*> made;
    for (int r = 0; r < rows.size(); ++r) items_.push_back(new SortableItem), made << items_.back();
    tree_->addTopLevelItems(made);
    tree_->verticalScrollBar()->setValue(scrolled);
    changed = true;
  }
  for (int r = 0; r < rows.size(); ++r) {
    SortableItem* item = items_[static_cast<std::size_t>(r)];
    changed |= update(item, rows[r], totals_last && r == rows.size() - 1);
    if (static_cast<std::size_t>(r) < keys.size() && item->data(0, Qt::UserRole) != keys[static_cast<std::size_t>(r)])
      item->setData(0, Qt::UserRole, keys[static_cast<std::size_t>(r)]), changed = true;
  }
  if (!changed) return;
  for (int c = 0; c < columns; ++c)
    if (std::find(fixed_.begin(), fixed_.end(), c) == fixed_.end() &&
        tree_->columnWidth(c) != widths_[static_cast<std::size_t>(c)])
      tree_->setColumnWidth(c, widths_[static_cast<std::size_t>(c)]);
  resort(tree_);
}

}  // namespace corvantis
