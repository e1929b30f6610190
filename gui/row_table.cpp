#include "gui/row_table.hpp"

#include <QTimer>

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <optional>

#include "gui/history_format.hpp"

namespace corvantis {

namespace {

QFont bold_of(QFont font) {
  font.setBold(true);
  return font;
}

}  // namespace

RowTable::RowTable(QTreeWidget* tree, std::vector<int> fixed)
    : normal_(tree->font()), bold_(bold_of(tree->font())), tree_(tree), fixed_(std::move(fixed)) {
  const int columns = tree_->columnCount();
  // A stretching column keeps filling what is left; the others take the width their text needs.
  for (int c = 0; c < columns; ++c) {
    if (tree_->header()->sectionResizeMode(c) == QHeaderView::Stretch) fixed_.push_back(c);
    else tree_->header()->setSectionResizeMode(c, QHeaderView::Interactive);
  }
  const QFontMetrics heading(tree_->header()->font());
  for (int c = 0; c < columns; ++c) {
    int widest = 0;  // a heading may take two lines
    for (const QString& line : tree_->headerItem()->text(c).split('\n')) widest = std::max(widest, heading.horizontalAdvance(line));
    header_widths_.push_back(widest + 16);
  }
  dragged_.assign(static_cast<std::size_t>(columns), false);
  // An empty table's headings are whole too.
  fit_columns(std::vector<int>(static_cast<std::size_t>(columns), 0));
  // A heading clicked to sort gets room for its arrow at once, not at the next rows.
  QObject::connect(tree_->header(), &QHeaderView::sortIndicatorChanged, tree_, [this] {
    QTimer::singleShot(0, tree_, [this] { fit_columns(last_needed_); });
  });
  QObject::connect(tree_->header(), &QHeaderView::sectionResized, tree_, [this](int column, int, int) {
    if (!resizing_ && column >= 0 && static_cast<std::size_t>(column) < dragged_.size()) dragged_[static_cast<std::size_t>(column)] = true;
  });
}

void RowTable::fit_columns(const std::vector<int>& needed) {
  last_needed_ = needed;
  // The heading the rows are sorted by needs room for the arrow beside its text.
  const QHeaderView* header = tree_->header();
  const int sorted = header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1;
  const int arrow = tree_->style()->pixelMetric(QStyle::PM_HeaderMarkSize) + 12;
  resizing_ = true;
  for (int c = 0; c < static_cast<int>(needed.size()); ++c) {
    if (dragged_[static_cast<std::size_t>(c)] || std::find(fixed_.begin(), fixed_.end(), c) != fixed_.end()) continue;
    const int want = std::max(needed[static_cast<std::size_t>(c)], header_widths_[static_cast<std::size_t>(c)] + (c == sorted ? arrow : 0));
    const int now = tree_->columnWidth(c);
    // Wider when the text no longer fits; narrower only when it has shrunk by a third.
    if (want > now || want < now * 2 / 3) tree_->setColumnWidth(c, want);
  }
  resizing_ = false;
}

void RowTable::keep_totals_in(QTreeWidget* totals) {
  totals_tree_ = totals;
  totals_tree_->setHeaderHidden(true);
  totals_tree_->setColumnCount(tree_->columnCount());
  totals_tree_->setFocusPolicy(Qt::NoFocus);
  totals_tree_->setSelectionMode(QAbstractItemView::NoSelection);
  totals_tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  totals_tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  totals_tree_->header()->setStretchLastSection(false);
  for (int c = 0; c < tree_->columnCount(); ++c) {
    totals_tree_->header()->setSectionResizeMode(c, QHeaderView::Fixed);
    totals_tree_->setColumnWidth(c, tree_->header()->sectionSize(c));
  }
  // (The widgets, not this, are captured: they may outlive it while the window goes.)
  QObject::connect(tree_->header(), &QHeaderView::sectionResized, totals_tree_,
                   [totals](int column, int, int size) { totals->setColumnWidth(column, size); });
  QObject::connect(tree_->header(), &QHeaderView::geometriesChanged, totals_tree_, [tree = tree_, totals] {
    for (int c = 0; c < tree->columnCount(); ++c) totals->setColumnWidth(c, tree->header()->sectionSize(c));
  });
  QObject::connect(tree_->horizontalScrollBar(), &QScrollBar::valueChanged, totals_tree_->horizontalScrollBar(),
                   &QScrollBar::setValue);
  // One row high, the frame included.
  totals_tree_->setFixedHeight(25 + 2 * totals_tree_->frameWidth());
  totals_item_ = new SortableItem;
  totals_tree_->addTopLevelItem(totals_item_);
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
    changed = true;
  }
  return changed;
}

void RowTable::show(const QList<QStringList>& given, bool totals_last, const std::vector<double>& keys,
                    const std::vector<qint64>& ids) {
  const int columns = tree_->columnCount();
  QList<QStringList> rows = given;
  bool changed = false;
  std::optional<QStringList> totals;
  if (totals_tree_) {
    // The totals below, in a table of their own; none when there are none.
    if (totals_last && !rows.isEmpty()) totals = rows.takeLast();
    changed |= update(totals_item_, totals.value_or(QStringList()), true);
    totals_last = false;
  }
  // What is selected, by identity, before the rows are rewritten; with nothing selected, what
  // was picked and has left the rows since is still the pick.
  if (!identities_.isEmpty()) {
    QStringList selected;
    for (const SortableItem* item : items_)
      if (item->isSelected()) selected << item->data(0, Qt::UserRole + 1).toString();
    const bool gone = !chosen_.isEmpty() && std::none_of(chosen_.begin(), chosen_.end(), [this](const QString& c) {
      return shown_identities_.contains(c);
    });
    if (!selected.isEmpty() || !gone) chosen_ = selected;
  }
  const bool keyed = !ids.empty();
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
    // Rows come and go at the end; the others (and what is selected among them) stay.
    const int scrolled = tree_->verticalScrollBar()->value();
    while (items_.size() > static_cast<std::size_t>(rows.size())) {
      delete items_.back();
      items_.pop_back();
    }
    QList<QTreeWidgetItem*> made;
    while (items_.size() < static_cast<std::size_t>(rows.size())) items_.push_back(new SortableItem), made << items_.back();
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
  if (!identities_.isEmpty()) {
    // The selection follows the rows' identities, not their places.
    QTreeWidgetItem* current = nullptr;
    for (int r = 0; r < rows.size(); ++r) {
      SortableItem* item = items_[static_cast<std::size_t>(r)];
      const QString identity = r < identities_.size() ? identities_[r] : QString();
      item->setData(0, Qt::UserRole + 1, identity);
      if (identity.isEmpty()) continue;  // a row without one keeps its place's selection
      const bool chosen = chosen_.contains(identity);
      if (item->isSelected() != chosen) item->setSelected(chosen);
      if (chosen && current == nullptr) current = item;
    }
    if (current != nullptr && tree_->currentItem() != current)
      tree_->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    shown_identities_ = identities_;
    identities_.clear();
  }
  if (!changed) return;
  std::vector<int> needed(static_cast<std::size_t>(columns), 0);
  for (int r = 0; r < rows.size(); ++r)
    for (int c = 0; c < columns && c < rows[r].size(); ++c) {
      int& width = needed[static_cast<std::size_t>(c)];
      width = std::max(width, text_width(rows[r][c], totals_last && r == rows.size() - 1));
    }
  if (totals)
    for (int c = 0; c < columns && c < totals->size(); ++c)
      needed[static_cast<std::size_t>(c)] = std::max(needed[static_cast<std::size_t>(c)], text_width((*totals)[c], true));
  fit_columns(needed);
  resort(tree_);
}

}  // namespace corvantis
