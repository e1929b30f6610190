#pragma once
// Keeps a QTreeWidget showing rows of text that change a little at each refresh: cells are set
// in place where they changed (rows are remade only when their number changes), numbers stand
// right and sort by value, a totals row stays last and bold, and each column is as wide as its
// widest text. Much cheaper than rebuilding the rows and letting the header measure them.
#include <QList>
#include <QStringList>
#include <QTreeWidget>
#include <map>
#include <vector>
#include <QFontMetrics>

#include "gui/table_look.hpp"

namespace corvantis {

class RowTable {
 public:
  // `fixed` columns keep the width they have (the user may still drag them).
  RowTable(QTreeWidget* tree, std::vector<int> fixed = {});
  // Shows `rows` in their order (or sorted as the headings were clicked); the last is a bold
  // totals row when `totals_last`; `keys`, when given, are the first column's sort values.
  // With `ids`, a row keeps its line from one call to the next by its id (rows that move up as
  // new ones arrive are not rewritten), and the table is kept sorted as its headings say.
  void show(const QList<QStringList>& rows, bool totals_last, const std::vector<double>& keys = {},
            const std::vector<qint64>& ids = {});

 private:
  // Sets the cells of `item` that differ from `cells`; returns true when one did.
  bool update(SortableItem* item, const QStringList& cells, bool total);
  void set_cell(SortableItem* item, int column, const QString& text);
  int text_width(const QString& text, bool bold) const;
  QFontMetrics normal_, bold_;
  std::map<qint64, SortableItem*> by_id_;
  QTreeWidget* tree_;
  std::vector<int> fixed_;
  std::vector<SortableItem*> items_;  // in the order of the rows given
  std::vector<int> widths_;           // the widest text of each column so far
};

}  // namespace corvantis
