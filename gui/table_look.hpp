#pragma once
// The look every table of the window shares: bold centred headings, rows 25 px high.
#include <QFont>
#include <QStringList>
#include <QTreeWidget>
#include <vector>

namespace corvantis {

// Returns the headings' font: Arial (or the sans-serif face) 10, bold.
QFont heading_font();
// Gives `tree` the shared look, its column headings and widths, and at least `visible_rows`
// rows of height (0: no minimum). Columns listed in `stretch` share the width left over; the
// others keep their widths. Returns `tree`.
QTreeWidget* style_table(QTreeWidget* tree, const QStringList& headings, const std::vector<int>& widths,
                         int visible_rows, const std::vector<int>& stretch);
// Returns a new table styled as above.
QTreeWidget* make_table(const QStringList& headings, const std::vector<int>& widths, int visible_rows,
                        const std::vector<int>& stretch);

// A row that sorts numbers by value (the number kept under Qt::UserRole) and text as text; a
// pinned row (a totals row) stays last in either order.
class SortableItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override;
  bool pinned = false;
};

// Lets a click on a heading of `tree` sort its rows by that column (a second click reverses);
// until the first click the rows keep the order they were given.
void make_sortable(QTreeWidget* tree);
// Sorts `tree` by `column` as a click on its heading would.
void sort_by(QTreeWidget* tree, int column, Qt::SortOrder order);
// Sorts `tree` again as its headings were last clicked (after its rows were replaced).
void resort(QTreeWidget* tree);

// Returns a tooltip that shows `text` as it is: Qt would render text that looks like HTML (a
// market title from the exchange, say) as rich text, so it is escaped inside an explicit one.
QString plain_tooltip(const QString& text);

}  // namespace corvantis
