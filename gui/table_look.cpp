/*
 * Builds tables with a shared look and sorts their rows by heading clicks. The chosen column and
 * order are kept as dynamic properties on the tree, so a sort can be repeated after the rows
 * change. Qt's own sorting stays off, so rows move only when a sort is run here. The row
 * comparison reads the direction back from the header's indicator, so the indicator has to be set
 * before the items are sorted.
 */
#include "gui/table_look.hpp"

#include <QTextDocument>

#include <QFontDatabase>
#include <QHeaderView>
#include <QStyledItemDelegate>

namespace corvantis {
namespace {

// Rows of one height, set in the view and not by a style sheet (which would freeze the
// table's colours against a palette change).
class RowHeightDelegate : public QStyledItemDelegate {
 public:
  RowHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

}  // namespace

QFont heading_font() {
  QString family = QFontDatabase::families().contains("Arial") ? "Arial" : "Sans Serif";
  QFont f(family, 10);
  f.setBold(true);
  return f;
}

// `widths` needs an entry for every heading, as it is indexed without a check.
QTreeWidget* style_table(QTreeWidget* tree, const QStringList& headings, const std::vector<int>& widths,
                         int visible_rows, const std::vector<int>& stretch) {
  tree->setColumnCount(static_cast<int>(headings.size()));
  tree->setHeaderLabels(headings);
  tree->setRootIsDecorated(false);
  tree->setSortingEnabled(false);
  // Holds because the delegate below gives every row the same height; the view can then measure
  // one row for all.
  tree->setUniformRowHeights(true);
  tree->header()->setFont(heading_font());
  // The view doesn't own its delegate, so the tree is made its parent and deletes it.
  tree->setItemDelegate(new RowHeightDelegate(25, tree));
  tree->header()->setStretchLastSection(false);
  for (int c = 0; c < headings.size(); ++c) {
    tree->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
    tree->headerItem()->setTextAlignment(c, Qt::AlignCenter);
  }
  for (int c : stretch) tree->header()->setSectionResizeMode(c, QHeaderView::Stretch);
  // 25 px a row plus 30 px: 10 visible rows ask for 280 px.
  if (visible_rows > 0) tree->setMinimumHeight(visible_rows * 25 + 30);
  return tree;
}

QTreeWidget* make_table(const QStringList& headings, const std::vector<int>& widths, int visible_rows,
                        const std::vector<int>& stretch) {
  // The table has no parent yet; it belongs to the caller until a layout or widget takes it.
  return style_table(new QTreeWidget, headings, widths, visible_rows, stretch);
}

bool SortableItem::operator<(const QTreeWidgetItem& other) const {
  const QTreeWidget* tree = treeWidget();
  const bool ascending = tree == nullptr || tree->header()->sortIndicatorOrder() == Qt::AscendingOrder;
  const auto* that = dynamic_cast<const SortableItem*>(&other);
  // A descending sort swaps the operands, so a pinned row must claim to be the smaller one there
  // and the larger one when ascending to end up last both times.
  if (pinned) return !ascending;
  if (that != nullptr && that->pinned) return ascending;
  const int column = tree ? tree->sortColumn() : 0;
  const QVariant mine = data(column, Qt::UserRole), theirs = other.data(column, Qt::UserRole);
  if (mine.isValid() && theirs.isValid()) return mine.toDouble() < theirs.toDouble();
  if (mine.isValid() != theirs.isValid()) return mine.isValid();  // numbers before text
  return QString::localeAwareCompare(text(column), other.text(column)) < 0;
}

void make_sortable(QTreeWidget* tree) {
  QHeaderView* header = tree->header();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  // -1 means no heading clicked yet, which makes resort() leave the rows alone.
  tree->setProperty("sorted_column", -1);
  QObject::connect(header, &QHeaderView::sectionClicked, tree, [tree](int column) {
    // The order is kept here: the header flips its own indicator on a click as well.
    const bool same = tree->property("sorted_column").toInt() == column;
    // A newly chosen column starts descending; clicking column 2 three times gives descending,
    // ascending, descending.
    const Qt::SortOrder order = same && tree->property("sorted_order").toInt() == Qt::DescendingOrder
                                    ? Qt::AscendingOrder
                                    : Qt::DescendingOrder;
    sort_by(tree, column, order);
  });
}

void sort_by(QTreeWidget* tree, int column, Qt::SortOrder order) {
  tree->setProperty("sorted_column", column);
  tree->setProperty("sorted_order", static_cast<int>(order));
  tree->header()->setSortIndicatorShown(true);
  tree->header()->setSortIndicator(column, order);
  tree->sortItems(column, order);
}

// Needs make_sortable() first: an unset property reads as 0 and would sort by the first column.
void resort(QTreeWidget* tree) {
  const int column = tree->property("sorted_column").toInt();
  if (column < 0) return;
  const auto order = static_cast<Qt::SortOrder>(tree->property("sorted_order").toInt());
  tree->header()->setSortIndicator(column, order);
  tree->sortItems(column, order);
}

QString plain_tooltip(const QString& text) {
  // Text that doesn't look rich is returned unescaped, since Qt shows it literally and an escaped
  // ampersand would appear as its entity.
  return Qt::mightBeRichText(text) ? "<qt>" + text.toHtmlEscaped() + "</qt>" : text;
}

}  // namespace corvantis
